#include "app/language.h"

#include <memory>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTranslator>

#include "serial/settings_store.h"

namespace
{

const QString English = QStringLiteral("en");

QString Known(const QString &value)
{
    return value.trimmed().compare(English, Qt::CaseInsensitive) == 0 ? English : QString();
}

std::unique_ptr<QTranslator> &Installed()
{
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

} // namespace

namespace Language
{

QString Chosen(const QStringList &arguments)
{
    // Only --lang is the console's own; Qt's options (-platform, ...) and anything
    // else on the line are left to others, so a parse error here is no error.
    QCommandLineParser parser;
    const QCommandLineOption lang(QStringLiteral("lang"), QString(), QStringLiteral("language"));
    parser.addOption(lang);
    parser.parse(arguments);
    if (parser.isSet(lang))
        return Known(parser.value(lang));
    const auto settings = OpenAppSettings();
    return Known(settings->value(QStringLiteral("Config/Language")).toString());
}

bool Use(const QString &language)
{
    if (auto &previous = Installed()) {
        QCoreApplication::removeTranslator(previous.get());
        previous.reset();
    }
    if (Known(language) != English)
        return false;
    auto translator = std::make_unique<QTranslator>();
    // Compiled from src/i18n at build time and linked into the program.
    if (!translator->load(QStringLiteral(":/i18n/tq08r_en.qm")))
        return false;
    if (!QCoreApplication::installTranslator(translator.get()))
        return false;
    Installed() = std::move(translator);
    return true;
}

bool UseChosen(const QStringList &arguments)
{
    return Use(Chosen(arguments));
}

} // namespace Language
