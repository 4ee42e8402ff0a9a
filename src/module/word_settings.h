#pragma once

#include <QStringList>

#include "module/module_words.h"

class QSettings;

namespace ModuleWords
{
inline constexpr const char *SettingsSection = "Module";
inline constexpr const char *ResetKey = "ResetWord";
inline constexpr const char *RestartKey = "RestartWord";

// The two words from [Module] of the settings. An absent value gives the
// default; a bad one gives the default too and adds a line to `problems`,
// so that nothing half-parsed is ever sent.
Words Read(QSettings &settings, QStringList *problems = nullptr);
} // namespace ModuleWords
