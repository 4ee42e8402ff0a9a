// How the window draws its Chinese texts. With TQ08R_SCREENSHOT=<file.png> in the
// environment the test also saves a picture of the window (scripts/make-screenshot).
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTest>

#include "console/song_font.h"
#include "console/window_fixture.h"

using AppearanceTest = WindowTest;

// The program's face as the application's font while a test runs, as the
// console's main() sets it: frame borders and message boxes follow it.
class ProgramFontScope
{
public:
    ProgramFontScope() { InstallProgramFont(); }
    ~ProgramFontScope() { QApplication::setFont(before_); }
    ProgramFontScope(const ProgramFontScope &) = delete;
    ProgramFontScope &operator=(const ProgramFontScope &) = delete;

private:
    const QFont before_ = QApplication::font();
};

TEST_F(AppearanceTest, ChineseTextIsDrawnInASongFaceWithSimplifiedShapes)
{
    const ProgramFontScope programFont;
    load({3});
    w->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    const QString sample =
        QStringLiteral("调试软件通迅口站地址波特率校验停止位读取设置复位重启模块");
    for (QWidget *c : std::initializer_list<QWidget *>{w->Label5, w->Frame1, w->Command22,
                                                       w->Command6, w->txtMonitor}) {
        SCOPED_TRACE(c->objectName().toStdString());
        const QFontInfo info(c->font());
        // A Simplified Chinese Song (serif) face stands in for "宋体".
        EXPECT_TRUE(info.family().contains(QStringLiteral("SC")) ||
                    info.family().contains(QStringLiteral("GB")) ||
                    info.family().contains(QStringLiteral("CN")) ||
                    info.family() == QStringLiteral("宋体") ||
                    info.family() == QStringLiteral("SimSun"))
            << info.family().toStdString();
        const QFontMetrics fm(c->font());
        for (QChar ch : sample)
            EXPECT_TRUE(fm.inFont(ch)) << QString(ch).toStdString();
    }
    EXPECT_EQ(QFontInfo(SongFont(10.5)).family(), QFontInfo(SongFont(27.75, true)).family());

    const QByteArray target = qgetenv("TQ08R_SCREENSHOT");
    if (!target.isEmpty()) {
        QTest::qWait(200);
        const QPixmap picture = w->grab();
        EXPECT_EQ(picture.size() / picture.devicePixelRatio(), QSize(450, 551));
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(target), "PNG"));
    }
}
