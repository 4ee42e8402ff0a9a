#pragma once

class QFileDevice;
class QString;

// What the command line needs of the operating system beyond Qt: whether
// standard error is a terminal, a file's data on the disk itself, and a module
// of the program's own loaded in a hurry. The system calls stay in this one
// file.
namespace tq08platform
{

// True when standard error is a terminal (a person watches it).
bool StandardErrorIsTerminal();

// Writes what the system holds of an open file's data to the disk (after
// QFile::flush); false when the system reports a failure. A special file (a
// terminal, a pipe), which has no disk to go to, counts as written.
bool SyncToDisk(QFileDevice &file);

// The file name a module of the program has on this system ("NAME.so",
// "NAME.dll").
QString ModuleFileName(const char *name);

// Loads the module at `path` and gives the address of its exported function
// `function`; nothing, with the system's reason in `why`, when either fails
// (a module without the function is unloaded again). A module that could not
// be opened for want of file descriptors has a reason that begins with
// OutOfDescriptors (serial/network_ports.h). A module that loads
// stays for the rest of the process. This is QLibrary's work without its
// first-use cost: QLibrary reads Qt's logging configuration files the first
// time it loads anything, about a millisecond of a command's whole run.
void *LoadModuleFunction(const QString &path, const char *function, QString &why);

} // namespace tq08platform
