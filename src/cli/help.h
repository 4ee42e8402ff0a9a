#pragma once

#include <QString>

// The command line's help texts.
namespace tq08cli
{

// What the program does, its commands, exit statuses and examples.
extern const char *const GeneralHelp;

// The help of one command.
struct CommandHelp {
    const char *name;
    const char *arguments;
    const char *text;
};

// The help of `name`, or nullptr for no such command.
const CommandHelp *FindHelp(const QString &name);

} // namespace tq08cli
