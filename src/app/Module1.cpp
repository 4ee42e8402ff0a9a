#include <QPixmapCache>

#include "app/Module1.h"

#include "console/frmMain.h"
#include "console/services.h"

namespace Module1
{

bool SplashEnabled = false;

void Main()
{
    Main(MainWindowWith(ConsoleServices::defaults()));
}

frmSplash *Main(frmSplash::MainWindowFactory showMainWindow, ShellOpener opener)
{
    SplashEnabled = true;
    // The style keeps no pixmaps of its own drawing: with pixmaps in Qt's cache
    // a timer trims it every 30 s, waking an idle console that has nothing else
    // to do. The windows draw the same, each control straight onto the window.
    QPixmapCache::setCacheLimit(0);
    auto *splash = new frmSplash(std::move(showMainWindow), std::move(opener));
    splash->Show();
    return splash;
}

frmSplash::MainWindowFactory MainWindowWith(const ConsoleServices &services)
{
    return [services]() -> QWidget * {
        auto *window = new frmMain(services);
        window->setAttribute(Qt::WA_DeleteOnClose, true);
        window->Show();
        return window;
    };
}

} // namespace Module1
