/*
 * Each call to OpenAppSettings opens a new QSettings whose name is the override if one was set,
 * else the executable's base name, else a fixed fallback, so an override reaches only the stores
 * opened after it.
 */
#include "serial/settings_store.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace
{
QString &NameOverride()
{
    static QString name;
    return name;
}
} // namespace

void SetAppSettingsName(const QString &name)
{
    NameOverride() = name;
}

QString AppSettingsName()
{
    if (!NameOverride().isEmpty())
        return NameOverride();
    QString name;
    // Without an application object there is no executable path to ask for, and the fallback name
    // is used.
    if (QCoreApplication::instance())
        name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    return name.isEmpty() ? QStringLiteral("tq08r-console") : name;
}

std::unique_ptr<QSettings> OpenAppSettings()
{
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(
        QStringLiteral("HKEY_CURRENT_USER\\Software\\VB and VBA Program Settings\\") +
            AppSettingsName(),
        QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("Corvane"), AppSettingsName());
#endif
}
