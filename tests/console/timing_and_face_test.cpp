// The response timer keeps its 300 ms to the millisecond, and the editable lists draw their
// text in the window's Song face.
#include <QElapsedTimer>
#include <QFontInfo>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

#include "console/song_font.h"
#include "window_fixture.h"

namespace
{

using TimingAndFace = WindowTest;

// A coarse Qt timer may fire 5 % (15 ms) off its interval; the response timer must not.
TEST_F(TimingAndFace, ResponseTimerIsPrecise)
{
    load();
    EXPECT_EQ(w->Timer1->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(w->Timer1->interval(), 300);
}

TEST_F(TimingAndFace, ResponseTimerNeverFiresEarly)
{
    load();
    QElapsedTimer clockOnTheWall;
    qint64 firedAfter = -1;
    QObject::connect(w->Timer1, &QTimer::timeout, w.get(),
                     [&] { firedAfter = clockOnTheWall.elapsed(); });
    clockOnTheWall.start();
    w->oComm_OnComm(); // restarts Timer1
    ASSERT_TRUE(QTest::qWaitFor([&] { return firedAfter >= 0; }, 2000)) << "firedAfter >= 0";
    // Never early (a coarse timer may fire up to 15 ms before its time); how late depends
    // on the machine.
    EXPECT_GE(firedAfter, 300);
}

TEST_F(TimingAndFace, EditableListsShowTheirTextInTheSongFace)
{
    load();
    const char *lists[] = {"Array_type", "Analog_type1", "disp_m", "CV_EN", "Sensor_EN"};
    for (const char *name : lists) {
        SCOPED_TRACE(name);
        auto *list = w->findChild<QComboBox *>(QLatin1String(name));
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isEditable());
        ASSERT_NE(list->lineEdit(), nullptr);
        EXPECT_EQ(list->lineEdit()->text(), QStringLiteral("请选择"));
        EXPECT_EQ(list->lineEdit()->font(), list->font());
        EXPECT_EQ(QFontInfo(list->lineEdit()->font()).family(), QFontInfo(SongFont(10.5)).family());
    }
}

// Message boxes and tooltips have no font of their own; the program's face makes their Chinese
// the same Song as the windows', not the desktop's sans face with a fallback for the glyphs.
TEST(ProgramFont, MessageBoxesAndTooltipsShowTheSongFace)
{
    const QFont before = QApplication::font();
    InstallProgramFont();
    QMessageBox box(QMessageBox::Information, QStringLiteral("TQ08-R"),
                    QStringLiteral("未发现串口!"));
    const QFontInfo shown(box.font());
    QApplication::setFont(before);
    EXPECT_EQ(shown.family(), QFontInfo(SongFont(9)).family());
    EXPECT_NE(shown.family(), QFontInfo(before).family());
    EXPECT_EQ(shown.pointSize(), 9);
}

} // namespace
