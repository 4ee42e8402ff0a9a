/*
 * Reads two words from one settings group, with each value judged by itself, so a bad one falls
 * back alone and leaves the other as configured.
 */
#include "module/word_settings.h"

#include <QSettings>

namespace ModuleWords
{

namespace
{
uint16_t ReadOne(QSettings &settings, const char *key, uint16_t fallback, QStringList *problems)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return fallback;
    // A list (a value with a comma in an INI file) is no word either.
    std::optional<uint16_t> word;
    if (value.typeId() == QMetaType::QString)
        word = ParseWord(value.toString().toStdString());
    if (word)
        return *word;
    // The fallback is used with or without a list; a null list just means that nobody hears of the
    // bad value.
    if (problems)
        problems->append(QStringLiteral("[%1] %2 is not four hexadecimal digits; using %3")
                             .arg(QLatin1String(SettingsSection), QLatin1String(key),
                                  QString::fromStdString(WordText(fallback))));
    return fallback;
}
} // namespace

Words Read(QSettings &settings, QStringList *problems)
{
    Words words;
    // Paired with endGroup(), so the caller's own group prefix is back in force on return.
    settings.beginGroup(QLatin1String(SettingsSection));
    words.reset = ReadOne(settings, ResetKey, ResetWord, problems);
    words.restart = ReadOne(settings, RestartKey, RestartWord, problems);
    settings.endGroup();
    return words;
}

} // namespace ModuleWords
