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
#define TQ08R_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ08R_LEAK_CHECK 1
#endif
#endif
#ifdef TQ08R_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The window's settings file: the same port numbers and module words.
    SetAppSettingsName(QStringLiteral("tq08r-console"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    int status = 0;
    // Every port the command opened is closed again, and every file it
    // wrote is closed, by the time it returns.
    try {
        status = tq08cli::Run(args, portLibrary(), out, err);
    } catch (const std::bad_alloc &) {
        err << "tq08r: the PC ran out of memory: ask fewer lines at once, or close other "
               "programs"
            << Qt::endl;
        status = tq08cli::ExitResources;
    }
    out.flush();
    err.flush();
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef TQ08R_LEAK_CHECK
    // The sanitizer builds look for leaks here, where the command's own
    // objects are all gone.
    __lsan_do_leak_check();
#endif
    // Nothing is left to do: the process ends here, before the application
    // object and the libraries' global objects are taken down one by one.
    // That would take longer than the command's own work on a network port,
    // and it waits for every name lookup the system still runs: one that a
    // name server never answers (given up at its bound, 3 s) would hold the
    // process until the system's resolver gives up too (10 s and more).
    std::_Exit(status);
}
