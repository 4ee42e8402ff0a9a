#pragma once

#include <QString>
#include <QStringList>

// The language of the windows. The program's own texts are Chinese; English is
// a translation loaded at start-up, before the first window is made.
namespace Language
{

// The language asked for: "--lang VALUE" (or "--lang=VALUE") among the program's
// arguments when given, otherwise "Language" in the settings' [Config] section.
// "en" (in any case) gives "en"; any other value, or none, gives "" (Chinese).
QString Chosen(const QStringList &arguments);

// Puts the texts of `language` in use for the windows made from now on: "en"
// installs the English translation, anything else leaves the Chinese texts.
// A translation installed by an earlier call is taken away first. Returns true
// when the English texts are in use.
bool Use(const QString &language);

// Chosen + Use, as the program starts.
bool UseChosen(const QStringList &arguments);

} // namespace Language
