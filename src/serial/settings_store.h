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

