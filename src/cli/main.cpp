// tq08r: the command line for commissioning and checking TQ08-R modules.
#include <cstdio>

#include <QCoreApplication>
#include <QTextStream>

#include "cli/cli.h"
#include "serial/clock.h"
#include "serial/port_library.h"
#include "serial/settings_store.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The window's settings file: the same port numbers and module words.
    SetAppSettingsName(QStringLiteral("tq08r-console"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return tq08cli::Run(args, portLibrary(), systemClock(), out, err);
}
