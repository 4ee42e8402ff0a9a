// The title of the message boxes: a box that names no title of its own carries the
// product's name as the window shows it; nothing else takes that name.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "console/message_box.h"
#include "console/window_fixture.h"

namespace
{

const QString ProductName = QStringLiteral("TQ08-R 调试软件");

// Shows a real message box and returns the title it carried (closing it at once).
QString TitleOfRealBox(const QString &title)
{
    QString seen = QStringLiteral("(no box)");
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            seen = box->windowTitle();
            box->accept();
        } else if (++tries > 500) {
            poll.stop();
        }
    });
    poll.start(10);
    qtMessageBox().show(nullptr, QStringLiteral("串口未打开!"), title, MsgIcon::None);
    poll.stop();
    return seen;
}

} // namespace

using MessageTitleTest = WindowTest;

TEST_F(MessageTitleTest, ABoxWithoutATitleCarriesTheProductsName)
{
    EXPECT_EQ(AppTitle(), ProductName);

    // A request while the port is closed: the box names no title.
    load({3});
    boxes.shown.clear();
    w->Command7->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("串口未打开!"));
    EXPECT_EQ(boxes.shown[0].title, ProductName);

    // A box with a title of its own keeps it.
    boxes.shown.clear();
    load({});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("警告"));
}

TEST_F(MessageTitleTest, TheRealBoxCarriesTheProductsNameWhenGivenNoTitle)
{
    EXPECT_EQ(TitleOfRealBox(QString()), ProductName);
    EXPECT_EQ(TitleOfRealBox(QStringLiteral("警告")), QStringLiteral("警告"));
}

// The application keeps its own names: the settings file, Qt's application and display
// names (which Qt would append to window captions) and the main window's caption.
TEST_F(MessageTitleTest, NothingElseTakesTheProductsName)
{
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    EXPECT_EQ(AppSettingsName(), program);
    EXPECT_EQ(QFileInfo(OpenAppSettings()->fileName()).fileName(),
              program + QStringLiteral(".ini"));
    EXPECT_EQ(QFileInfo(OpenAppSettings()->fileName()).dir().dirName(), QStringLiteral("Corvane"));
    EXPECT_EQ(QCoreApplication::applicationName(), program);
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), program);
    load({3});
    EXPECT_EQ(w->windowTitle(), ProductName + QStringLiteral(" HTTP://WWW.CORVANE.COM/"));
}
