#pragma once

#include <QString>

// The command line's help texts.
namespace tq08cli
{

// What the program does, its commands, exit statuses and examples.
extern const char *const GeneralHelp;

} // namespace tq08cli
