#pragma once

class QFileDevice;
class QString;

// What the command line needs of the operating system beyond Qt: whether
// standard error is a terminal, a file's data on the disk itself, whether two
// paths are one file, and a module of the program's own loaded in a hurry.
// The system calls stay in this one file.
namespace tq08platform
{

// True when standard error is a terminal (a person watches it).
bool StandardErrorIsTerminal();

// Writes what the system holds of an open file's data to the disk (after
// QFile::flush); false when the system reports a failure. A special file (a
// terminal, a pipe), which has no disk to go to, counts as written.
bool SyncToDisk(QFileDevice &file);

// True when `a` and `b` name one file that exists, however each is spelled
// or linked to: the same device and inode on Unix (a hard link too), the same
// canonical path elsewhere. False when either is not there.
bool SameFile(const QString &a, const QString &b);

// True when a call that has just failed with the system's error number
// `error` (0 where the call keeps none, as dlopen) failed for want of a file
// descriptor: the number says so, or the process can open no file now.
bool FailedForWantOfDescriptors(int error);

// The file name a module of the program has on this system ("NAME.so",
// "NAME.dll").
QString ModuleFileName(const char *name);

// Loads the module at `path` and gives the address of its exported function
// `function`; nothing, with the system's reason in `why`, when either fails
// (a module without the function is unloaded again), and with
// `outOfDescriptors` set when the module's file found no descriptor left for
// it. A module that loads stays for the rest of the process. This is QLibrary's work without its
// first-use cost: QLibrary reads Qt's logging configuration files the first
// time it loads anything, about a millisecond of a command's whole run.
void *LoadModuleFunction(const QString &path, const char *function, QString &why,
                         bool *outOfDescriptors = nullptr);

} // namespace tq08platform
