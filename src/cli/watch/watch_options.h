#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

namespace tq08cli
{

// The options that go with watch only.
QList<QCommandLineOption> WatchOptions();

} // namespace tq08cli
