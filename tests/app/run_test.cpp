// The program's life as a whole, with the application's own event loop: it
// ends when no window is left.
#include <QTest>
#include <QTimer>

#include "app/splash_fixture.h"

namespace
{

// Runs the application's event loop until the program ends or the guard fires;
// returns the loop's exit code (-99 when the guard fired).
int RunProgram(int guardMs)
{
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(-99); });
    guard.start(guardMs);
    return QApplication::exec();
}

} // namespace

using RunTest = SplashTest;

TEST_F(RunTest, ClickOnThePictureBeforeTheHandOverEndsTheProgram)
{
    start();
    QTimer::singleShot(400, [this] {
        if (splash)
            QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(400, 300));
    });
    EXPECT_EQ(RunProgram(10000), 0);
    EXPECT_EQ(factoryCalls, 0);
    EXPECT_TRUE(visibleWindows().empty());
}

TEST_F(RunTest, ProgramRunsOnAfterTheSplashAndEndsWhenTheMainWindowCloses)
{
    start();
    QTimer watch;
    bool splashGoneWithMainOpen = false;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!splash && !mains.empty() && mains[0] && mains[0]->isVisible()) {
            splashGoneWithMainOpen = true;
            watch.stop();
            // The user closes the main window a moment later.
            QTimer::singleShot(300, mains[0].data(), &QWidget::close);
        }
    });
    watch.start(20);
    EXPECT_EQ(RunProgram(15000), 0);
    EXPECT_TRUE(splashGoneWithMainOpen);
    EXPECT_EQ(factoryCalls, 1);
    EXPECT_TRUE(visibleWindows().empty());
}

TEST_F(RunTest, ClosingTheMainWindowWhileTheSplashIsUpKeepsTheProgramUntilTheSplashCloses)
{
    start();
    bool splashStillUp = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!mains.empty() && mains[0]) {
            watch.stop();
            mains[0]->close();
            splashStillUp = splash && splash->isVisible();
            // It stays until clicked when its activation has stopped its timer.
            QTimer::singleShot(200, [this] {
                if (splash)
                    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(400, 300));
            });
        }
    });
    watch.start(20);
    EXPECT_EQ(RunProgram(15000), 0);
    EXPECT_TRUE(splashStillUp);
    // The program did not end while the splash screen was still open.
    EXPECT_TRUE(splash.isNull());
    EXPECT_TRUE(visibleWindows().empty());
}
