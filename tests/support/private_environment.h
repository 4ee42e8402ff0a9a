#pragma once

#include <QString>
#include <QTemporaryDir>

// For the test and benchmark programs: Qt runs headless unless the caller chose a platform,
// and the settings store lives in a private temporary folder for the object's lifetime, so
// nothing of the user's settings is read or written. Create it before the application object.
class PrivateEnvironment
{
public:
    PrivateEnvironment()
    {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        if (configHome_.isValid())
            qputenv("XDG_CONFIG_HOME", configHome_.path().toLocal8Bit());
    }

    bool ok() const { return configHome_.isValid(); }
    QString configHome() const { return configHome_.path(); }

private:
    QTemporaryDir configHome_;
};
