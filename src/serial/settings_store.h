#pragma once

#include <memory>

#include <QSettings>
#include <QString>

// The per-user settings store of the program, keyed by the executable's file
// name without its extension. Sections: "Config" (the window's port and
// baud-rate choice) and "Ports" (COM<n> = device path overrides on Linux).
//
// Windows: HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<app>.
// Elsewhere: an INI file, $XDG_CONFIG_HOME/Corvane/<app>.ini.
QString AppSettingsName();
// Makes another program of the family (the command line) use the window's
// settings file: the same port numbers and module words.
void SetAppSettingsName(const QString &name);
std::unique_ptr<QSettings> OpenAppSettings();

// A device on a port number for this process only, taken before the
// settings' [Ports] entry (the command line's --port PATH). An empty device
// takes it away. Nothing is written to the settings.
void SetProcessPortDevice(int port, const QString &device);
// The device set for `port` in this process; empty when none is.
QString ProcessPortDevice(int port);
