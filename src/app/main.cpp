// The console's executable: the application object and the start-up module.
#include <QApplication>

#include "app/Module1.h"
#include "app/language.h"
#include "console/song_font.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Ties the windows to the installed desktop entry (its name and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("tq08r-console"));
    InstallProgramFont();
    // Chinese unless English is asked for (--lang en, or [Config] Language=en).
    Language::UseChosen(QCoreApplication::arguments());
    Module1::Main();
    return app.exec();
}
