// tq08r: the command line for commissioning and checking TQ08-R modules.
#include <cstdio>
#include <cstdlib>
#include <new>

#include <QCoreApplication>
#include <QTextStream>

#include "cli/cli.h"
#include "serial/port_library.h"
#include "serial/settings_store.h"

#if defined(__SANITIZE_ADDRESS__)
#define TQ08R_ORDINARY_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ08R_ORDINARY_EXIT 1
#endif
#endif

int main(int argc, char **argv)
{
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        // The window's settings file: the same port numbers and module words.
        SetAppSettingsName(QStringLiteral("tq08r-console"));
        QTextStream out(stdout);
        QTextStream err(stderr);
        QStringList args = QCoreApplication::arguments();
        args.removeFirst();
        // Every port the command opened is closed again, and every file it
        // wrote is closed, by the time it returns; the streams flush as they
        // go out of scope.
        try {
            status = tq08cli::Run(args, portLibrary(), out, err);
        } catch (const std::bad_alloc &) {
            err << "tq08r: the PC ran out of memory: ask fewer lines at once, or close other "
                   "programs"
                << Qt::endl;
            status = tq08cli::ExitResources;
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
#ifndef TQ08R_ORDINARY_EXIT
    // Nothing is left to do: end without taking down the libraries' global
    // objects one by one, which takes longer than the command's own work on a
    // network port. (The sanitizer builds end as usual, to check for leaks.)
    std::_Exit(status);
#endif
    return status;
}
