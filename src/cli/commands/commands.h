#pragma once

#include <QStringList>

// The commands of the command line, one free function each, in
// commands/<name>.cpp; the table (command_table.cpp) names them. Each gets the
// session (the common options checked, its own table entry's options, the
// port) and its arguments, and answers the exit status.
namespace tq08cli
{

class Session;

int Ports(Session &session, const QStringList &arguments);
int Get(Session &session, const QStringList &arguments);
int Set(Session &session, const QStringList &arguments);
int Restart(Session &session, const QStringList &arguments);
int Reset(Session &session, const QStringList &arguments);
int Scan(Session &session, const QStringList &arguments);
int Show(Session &session, const QStringList &arguments);
int Inventory(Session &session, const QStringList &arguments);
int Apply(Session &session, const QStringList &arguments);
int LoopCheck(Session &session, const QStringList &arguments);
int Campaign(Session &session, const QStringList &arguments);
int Meter(Session &session, const QStringList &arguments);
int Watch(Session &session, const QStringList &arguments);
int Doctor(Session &session, const QStringList &arguments);
int BookCommand(Session &session, const QStringList &arguments);

} // namespace tq08cli
