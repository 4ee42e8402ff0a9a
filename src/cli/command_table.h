#pragma once

#include <vector>

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

// The commands of the command line, one entry each: adding a command is its
// function (commands/<name>.cpp, declared in commands/commands.h) and one
// entry in the table (command_table.cpp).
namespace tq08cli
{

class Session;

struct CommandEntry {
    const char *name;
    // Its arguments as the help shows them; empty: it takes none.
    const char *arguments;
    // It changes something in the module, so it needs --station.
    bool writes;
    // The options it has of its own, beside those every command takes;
    // nullptr: none.
    QList<QCommandLineOption> (*options)();
    const char *help;
    int (*run)(Session &session, const QStringList &arguments);
};

// Every command, in the order the help lists them.
const std::vector<CommandEntry> &Commands();
const CommandEntry *FindCommand(const QString &name);

// Every option that some commands have of their own, each once, in the
// table's order.
QList<QCommandLineOption> CommandOptions();
// Whether `entry` takes the option named `option` (one of CommandOptions()).
bool Takes(const CommandEntry &entry, const QString &option);
// The commands that take the option, as a refusal names them: "scan,
// inventory and doctor".
QString CommandsTaking(const QString &option);

} // namespace tq08cli
