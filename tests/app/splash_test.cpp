// The splash screen: its looks, its timer's hand-over to the main window, the
// click rules and the address line.
#include <cstdlib>

#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "app/splash_fixture.h"
#include "console/frmMain.h"
#include "console/maker.h"

namespace
{

const QColor Blue(0, 0, 255);
const QColor Black(0, 0, 0);

// The address's text colour as #rrggbb.
std::string AddressColour(const frmSplash *s)
{
    // WindowText is the palette role a QLabel paints plain text with, and name() leaves out alpha,
    // so colours are compared by their red, green and blue alone.
    return s->labURL->palette().color(QPalette::WindowText).name().toStdString();
}

std::string Name(const QColor &c)
{
    return c.name().toStdString();
}

// Whether the address as drawn has pixels of the colour (its text, not the background).
bool AddressDrawnIn(frmSplash *s, const QColor &c)
{
    // grab() renders the label into a pixmap, so this sees what is really painted, where the
    // palette only tells what should be.
    const QImage image = s->labURL->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            // Smoothed letter edges blend with the background, so each channel may be off by up to
            // 39: (30, 30, 230) still passes as blue, with differences of 30, 30 and 25. Blue and
            // black cannot be confused, since their blue channels lie 255 apart.
            if (std::abs(p.red() - c.red()) < 40 && std::abs(p.green() - c.green()) < 40 &&
                std::abs(p.blue() - c.blue()) < 40)
                return true;
        }
    return false;
}

// A point of the picture area, well away from the strip.
const QPoint OnPicture(400, 300);

} // namespace

TEST_F(SplashTest, IsABorderlessCentredPictureWindowWithTheProductStrip)
{
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash));

    const Qt::WindowFlags flags = splash->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(splash->windowType() == Qt::SplashScreen || splash->windowType() == Qt::Tool);
    EXPECT_EQ(splash->size(), QSize(801, 712));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(splash->minimumSize(), splash->maximumSize());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres are whole pixels, so halving an odd or even size can shift each axis by one; a sum
    // of 2 over both axes is still centred.
    EXPECT_LE((splash->geometry().center() - area.center()).manhattanLength(), 2);

    // The picture: 800 x 641, drawn unscaled from the top left corner.
    ASSERT_FALSE(splash->Picture().isNull());
    EXPECT_EQ(splash->Picture().size(), QSize(800, 641));
    const QImage shown = splash->grab().toImage();
    const QImage picture = splash->Picture();
    // (799, 640) is the last pixel of an 800 x 641 picture, so together with (0, 0) it catches a
    // picture that is shifted, cut or scaled.
    for (const QPoint p : {QPoint(0, 0), QPoint(120, 80), QPoint(600, 400), QPoint(799, 640)})
        EXPECT_EQ(shown.pixelColor(p), picture.pixelColor(p)) << p.x() << "," << p.y();

    EXPECT_EQ(splash->Frame1->title(), QStringLiteral("版权信息"));
    // The strip starts at row 642, below the picture's last row 640, and ends at 642 + 67 = 709,
    // inside the window's height of 712. It is one pixel wider than the window.
    EXPECT_EQ(splash->Frame1->geometry(), QRect(0, 642, 802, 67));
    EXPECT_EQ(splash->Label1->geometry(), QRect(9, 18, 484, 19));
    EXPECT_EQ(splash->Label1->text(), QStringLiteral("TQ08-R 模拟量输出模块调试软件 Corvane V1.0"));
    EXPECT_EQ(splash->labURL->text(), QStringLiteral("http://www.corvane.com/"));
    // The literal above and the constant are both compared, so changing MakerUrl alone fails here.
    EXPECT_EQ(splash->labURL->text(), QString::fromLatin1(MakerUrl));
    EXPECT_EQ(splash->labURL->pos(), QPoint(346, 36));
    EXPECT_TRUE(splash->labURL->alignment().testFlag(Qt::AlignRight));
    // Sized to its text: the whole address is visible.
    EXPECT_GE(splash->labURL->width(),
              QFontMetrics(splash->labURL->font()).horizontalAdvance(splash->labURL->text()));
    EXPECT_EQ(splash->labURL->font().pointSizeF(), 9.0);
    EXPECT_EQ(splash->Label1->font().pointSizeF(), 9.0);
    // findChild looks up the object name, not the C++ member, so each of these children must have
    // its name set.
    for (const char *name : {"Timer1", "Frame1", "Label1", "labURL"})
        EXPECT_NE(splash->findChild<QObject *>(QString::fromLatin1(name)), nullptr) << name;
}

// The window does not keep the decoded picture between paintings: a later painting of part of
// the picture must draw it again, and a painting of the strip alone must leave it as it was.
TEST_F(SplashTest, PictureIsDrawnAgainWhenPartOfItIsRepainted)
{
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash));
    // Lets the pending first painting finish, so that the repaints below are truly later ones.
    QCoreApplication::processEvents();
    const QImage picture = splash->Picture();
    ASSERT_EQ(picture.size(), QSize(800, 641));

    const QRect part(100, 100, 300, 200);
    // repaint() paints at once and only the given area, unlike update(), which may merge requests.
    // The two calls therefore stay separate paintings: one inside the picture, one of the strip
    // only.
    splash->repaint(part);
    splash->repaint(QRect(splash->Frame1->geometry()));
    // What the window shows is what its backing store holds, not a fresh rendering.
    const QImage shown = splash->screen()->grabWindow(splash->winId()).toImage();
    // A failed screen grab gives an empty image; stopping here keeps the pixel reads below within
    // range.
    ASSERT_GE(shown.width(), 800);
    ASSERT_GE(shown.height(), 641);
    // The first three points lie in the repainted part, whose bottom right is (399, 299), and must
    // have been drawn again. The other three lie outside it and must have survived both paintings.
    for (const QPoint p : {part.topLeft(), part.center(), part.bottomRight(), QPoint(0, 0),
                           QPoint(700, 50), QPoint(799, 640)})
        EXPECT_EQ(shown.pixelColor(p), picture.pixelColor(p)) << p.x() << "," << p.y();
}

TEST_F(SplashTest, TimerIsCreatedStoppedAndStartsWhenTheSplashScreenIsShown)
{
    // Built directly instead of through start(), so the state the constructor leaves can be seen
    // before anything is shown.
    auto *s = new frmSplash(fakeMain(), recorder());
    splash = s;
    EXPECT_EQ(s->Timer1->interval(), 100);
    EXPECT_FALSE(s->Timer1->isActive());
    EXPECT_TRUE(s->Label1->text().isEmpty()); // set when it loads

    // Must come before Show(): the timer takes its running state from this flag when the window is
    // activated.
    Module1::SplashEnabled = true;
    s->Show();
    EXPECT_TRUE(s->Timer1->isActive());
    EXPECT_EQ(s->Label1->text(), QStringLiteral("TQ08-R 模拟量输出模块调试软件 Corvane V1.0"));
}

TEST_F(SplashTest, ActivationCopiesTheFlagIntoTheTimer)
{
    // Main sets the flag before showing; a splash shown without it stays still.
    auto *s = new frmSplash(fakeMain(), recorder());
    splash = s;
    // Relies on SplashEnabled being false when the test begins.
    s->Show();
    EXPECT_FALSE(s->Timer1->isActive());
    Module1::SplashEnabled = true;
    // Called directly, so the copy is checked in both directions without depending on the window
    // system to activate the window.
    s->Form_Activate();
    EXPECT_TRUE(s->Timer1->isActive());
    Module1::SplashEnabled = false;
    s->Form_Activate();
    EXPECT_FALSE(s->Timer1->isActive());
}

TEST_F(SplashTest, MainSetsTheFlagAndShowsTheSplashScreenWithoutWaiting)
{
    start();
    EXPECT_TRUE(Module1::SplashEnabled);
    ASSERT_TRUE(splash);
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1->isActive());
    EXPECT_FALSE(splash->isModal());
    EXPECT_EQ(factoryCalls, 0);
}

TEST_F(SplashTest, MainWindowAtTick15AndSplashClosedAtTick20)
{
    start();
    tick(14);
    EXPECT_EQ(factoryCalls, 0);
    EXPECT_TRUE(Module1::SplashEnabled);
    EXPECT_EQ(splash->SplashTicks, 14);

    tick(1);
    EXPECT_EQ(factoryCalls, 1);
    // The hand-over clears the flag but does not touch the timer, which must run on for the five
    // ticks up to the closing. The timer follows the flag only at the next activation.
    EXPECT_FALSE(Module1::SplashEnabled);
    ASSERT_EQ(mains.size(), 1u);
    EXPECT_EQ(splash->MainWindow(), mains[0].data());
    EXPECT_TRUE(mains[0]->isVisible());
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1->isActive());

    tick(4);
    EXPECT_EQ(splash->SplashTicks, 19);
    EXPECT_TRUE(splash->isVisible());

    // A plain pointer for looking at the closed window; it is valid only until flushDeletes()
    // carries out the deferred deletion.
    frmSplash *s = splash;
    tick(1);
    // Unloaded: hidden at once, deleted afterwards; its counter is back at 0.
    EXPECT_FALSE(s->isVisible());
    EXPECT_FALSE(s->Timer1->isActive());
    EXPECT_EQ(s->SplashTicks, 0);
    flushDeletes();
    EXPECT_TRUE(splash.isNull());
    EXPECT_EQ(factoryCalls, 1);
    ASSERT_TRUE(mains[0]);
    EXPECT_EQ(visibleWindows(), std::vector<QWidget *>{mains[0].data()});
}

TEST_F(SplashTest, TheRealTimerHandsOverAfterOneAndAHalfSeconds)
{
    QElapsedTimer clock;
    // Started before the splash screen, so the time measured can only be longer than the timer's
    // own run, not shorter.
    clock.start();
    start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return factoryCalls == 1; }, 5000)) << "factoryCalls";
    const qint64 handOver = clock.elapsed();
    // 15 ticks of 100 ms make 1500 ms; the bound leaves 100 ms for ticks that fire a little early.
    // The 5000 ms above only limits how long a failing test hangs.
    EXPECT_GE(handOver, 1400);
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, 5000)) << "splash.isNull()";
    // Five more ticks make 500 ms. The hand-over is noticed by polling, possibly a little late,
    // which shortens this span, hence the lower bound.
    EXPECT_GE(clock.elapsed() - handOver, 400);
    EXPECT_EQ(factoryCalls, 1);
    ASSERT_TRUE(mains[0]);
    EXPECT_TRUE(mains[0]->isVisible());
}

TEST_F(SplashTest, TheMainWindowLoadsCompletelyInsideTheFifteenthTick)
{
    serial.availablePorts = {3, 7};
    // Uses the real window factory on the fake services, so factoryCalls plays no part in this
    // test.
    splash = Module1::Main(Module1::MainWindowWith(services), recorder());
    tick(14);
    EXPECT_TRUE(serial.calls.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // topLevelWidgets() lists hidden windows too, so this also rules out a main window built early
    // and merely not shown yet.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<frmMain *>(w), nullptr);

    tick(1);
    auto *main = qobject_cast<frmMain *>(splash->MainWindow());
    ASSERT_NE(main, nullptr);
    mains.emplace_back(main);
    EXPECT_TRUE(main->isVisible());
    ASSERT_NE(main->oComm, nullptr);
    EXPECT_EQ(serial.callsNamed("sio_open").size(), 100u); // ports 1 to 100 probed
    // Of the ports probed, only those that opened are listed, in ascending order.
    ASSERT_EQ(main->ComboPort->count(), 2);
    EXPECT_EQ(main->ComboPort->itemText(0), QStringLiteral("COM3"));
    EXPECT_EQ(main->ComboPort->itemText(1), QStringLiteral("COM7"));
    EXPECT_TRUE(boxes.shown.empty());

    tick(5);
    flushDeletes();
    EXPECT_TRUE(splash.isNull());
    EXPECT_TRUE(main->isVisible());
    // With this attribute Qt deletes the window once its close is accepted, so it does not depend
    // on the splash screen, which is already gone.
    EXPECT_TRUE(main->testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(SplashTest, NoPortMessageComesUpInsideTheFifteenthTick)
{
    // No port opens.
    splash = Module1::Main(Module1::MainWindowWith(services), recorder());
    tick(14);
    EXPECT_TRUE(boxes.shown.empty());
    tick(1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("未发现串口!"));
    mains.emplace_back(splash->MainWindow());
    // The message does not keep the main window from coming up.
    EXPECT_TRUE(splash->MainWindow()->isVisible());
}

TEST_F(SplashTest, ClickOnThePictureBeforeTick15LeavesNoWindow)
{
    start();
    tick(7);
    QTest::mouseClick(splash, Qt::LeftButton, {}, OnPicture);
    flushDeletes();
    EXPECT_TRUE(splash.isNull());
    EXPECT_EQ(factoryCalls, 0);
    EXPECT_TRUE(visibleWindows().empty());
    // Nothing is left to tick: the main window never comes.
    QTest::qWait(1700);
    // The 1700 ms waited exceed the full 1500 ms to the hand-over, so even a count begun again
    // from 0 would have shown itself.
    EXPECT_EQ(factoryCalls, 0);
    // Closing by click leaves the flag set; it is the hand-over that clears it.
    EXPECT_TRUE(Module1::SplashEnabled);
}

TEST_F(SplashTest, ClickOnThePictureAfterTick15LeavesTheMainWindow)
{
    start();
    // Four ticks short of the closing at tick 20, so it is the click that closes the splash
    // screen.
    tick(16);
    ASSERT_EQ(factoryCalls, 1);
    QTest::mouseClick(splash, Qt::LeftButton, {}, OnPicture);
    flushDeletes();
    EXPECT_TRUE(splash.isNull());
    ASSERT_TRUE(mains[0]);
    EXPECT_EQ(visibleWindows(), std::vector<QWidget *>{mains[0].data()});
}

TEST_F(SplashTest, ClicksOnTheStripDoNotCloseTheSplashScreen)
{
    start();
    tick(3);
    // The strip itself, its product line, and a bare corner below the picture that is
    // still inside the strip.
    QTest::mouseClick(splash->Frame1, Qt::LeftButton, {}, QPoint(780, 40));
    QTest::mouseClick(splash->Label1, Qt::LeftButton, {}, QPoint(5, 5));
    // Sent to the window itself, not to a child, so the window has to tell strip from picture by
    // position: row 680 lies within the strip's rows 642 to 708.
    QTest::mouseClick(splash, Qt::LeftButton, {}, QPoint(700, 680));
    flushDeletes();
    ASSERT_FALSE(splash.isNull());
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1->isActive());
    EXPECT_TRUE(opened.empty());
}

TEST_F(SplashTest, ReactivationAfterTick15StopsTheTimerAndTheSplashStaysUntilClicked)
{
    start();
    tick(3);
    splash->activateWindow();
    // activateWindow() is only a request that the window system may delay or refuse, so the event
    // is also sent by hand to make the activation certain.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(splash, &activate);
    EXPECT_TRUE(splash->Timer1->isActive()); // before the hand-over it runs on

    tick(12);
    ASSERT_EQ(factoryCalls, 1);
    EXPECT_TRUE(splash->Timer1->isActive());
    // The flag has been false since tick 15, and this activation copies it into the timer.
    QApplication::sendEvent(splash, &activate);
    EXPECT_FALSE(splash->Timer1->isActive());

    QTest::qWait(800); // longer than the five ticks left
    ASSERT_FALSE(splash.isNull());
    EXPECT_TRUE(splash->isVisible());
    // The count stands at 15 and cannot reach 20, so only a click can close the window now.
    EXPECT_EQ(splash->SplashTicks, 15);

    QTest::mouseClick(splash, Qt::LeftButton, {}, OnPicture);
    flushDeletes();
    EXPECT_TRUE(splash.isNull());
    EXPECT_EQ(visibleWindows(), std::vector<QWidget *>{mains[0].data()});
}

TEST_F(SplashTest, AddressTurnsBlueOverTheAddressAndBlackOverTheStrip)
{
    start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(splash));
    const QColor initial = splash->labURL->palette().color(QPalette::WindowText);
    EXPECT_EQ(Name(initial),
              Name(QApplication::palette(splash->labURL).color(QPalette::WindowText)));

    struct Move {
        const char *where;
        QWidget *widget;
        QPoint pos;
        QColor expected;
    };
    const QPoint urlMiddle = splash->labURL->rect().center();
    // The order matters, because the colour is kept between moves: the address sets blue, the
    // strip sets black, and the picture and product line change nothing. So the picture is crossed
    // with blue after the address, but with black after the strip.
    const std::vector<Move> moves = {
        {"picture first", splash, OnPicture, initial},
        {"address", splash->labURL, urlMiddle, Blue},
        {"picture", splash, OnPicture, Blue},
        {"product line", splash->Label1, QPoint(5, 5), Blue},
        {"strip", splash->Frame1, QPoint(780, 40), Black},
        {"picture again", splash, QPoint(20, 20), Black},
        {"address again", splash->labURL, urlMiddle, Blue},
        {"strip again", splash->Frame1, QPoint(5, 60), Black},
    };
    for (const Move &m : moves) {
        SCOPED_TRACE(m.where);
        QTest::mouseMove(m.widget, m.pos);
        QCoreApplication::processEvents();
        EXPECT_EQ(AddressColour(splash), Name(m.expected));
        // Pixels are looked for only when blue or black is expected; any other initial palette
        // colour is compared by name alone.
        if (m.expected == Blue) {
            EXPECT_TRUE(AddressDrawnIn(splash, Blue));
        } else if (m.expected == Black) {
            EXPECT_TRUE(AddressDrawnIn(splash, Black));
            EXPECT_FALSE(AddressDrawnIn(splash, Blue));
        }
    }
}

TEST_F(SplashTest, PointerHandlersIgnoreButtonsAndPosition)
{
    start();
    // Called directly with a button, a modifier and arbitrary coordinates; the outcome must equal
    // that of a plain move.
    splash->labURL_MouseMove(Qt::LeftButton, Qt::ShiftModifier, 3.0f, 4.0f);
    EXPECT_EQ(AddressColour(splash), Name(Blue));
    splash->Frame1_MouseMove(Qt::RightButton, Qt::ControlModifier, 100.0f, 2.0f);
    EXPECT_EQ(AddressColour(splash), Name(Black));
}

TEST_F(SplashTest, ClickOnTheAddressOpensItWithoutActivation)
{
    start();
    tick(4);
    QTest::mouseClick(splash->labURL, Qt::LeftButton, {}, splash->labURL->rect().center());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].file, QStringLiteral("http://www.corvane.com/"));
    EXPECT_TRUE(opened[0].directory.isEmpty());
    EXPECT_EQ(opened[0].showCommand, 4);
    // Checked against the number as well as the name, so the constant's value is pinned too.
    EXPECT_EQ(opened[0].showCommand, ModOpenFile::ShowNoActivate);
    // The splash screen goes on as before.
    ASSERT_FALSE(splash.isNull());
    EXPECT_TRUE(splash->isVisible());
    EXPECT_TRUE(splash->Timer1->isActive());

    // A press that leaves the address before it is let go is no click.
    QTest::mousePress(splash->labURL, Qt::LeftButton, {}, QPoint(2, 2));
    // Negative x lies left of the label, yet the label still gets the release, as a widget does
    // while it holds the mouse after a press. It must therefore check the position itself.
    QTest::mouseRelease(splash->labURL, Qt::LeftButton, {}, QPoint(-30, 2));
    EXPECT_EQ(opened.size(), 1u);
}
