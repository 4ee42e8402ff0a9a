#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

namespace tq08cli
{

// The options that go with watch only.
QList<QCommandLineOption> WatchOptions();
// The first of them given ("--pcap"), or an empty text.
QString WatchOptionGiven(const QCommandLineParser &parser);

} // namespace tq08cli
