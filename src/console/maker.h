#pragma once

// The maker's web address: shown (in capitals) in the main window's caption
// and on the splash screen, where a click opens it. A fixed constant, so
// nothing from outside can change what is opened.
inline constexpr char MakerUrl[] = "http://www.corvane.com/";
inline constexpr char ProductVersion[] = "V1.0";
