// ShellOpen hands the address to the desktop's opener (Qt's desktop services
// on this platform); a click on the splash screen's address goes the same way.
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QObject>
#include <QTest>
#include <QUrl>

#include "app/ModOpenFile.h"
#include "app/splash_fixture.h"
#include "console/maker.h"

#ifndef Q_OS_WIN

namespace
{

// Stands in for the desktop's handler of a URL scheme.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

    // QDesktopServices finds this method by the name given to setUrlHandler, so it must stay
    // invokable, keep its name and take a single QUrl.
    Q_INVOKABLE void open(const QUrl &url) { urls.push_back(url); }
};

class ShellOpenTest : public SplashTest
{
protected:
    void SetUp() override
    {
        SplashTest::SetUp();
        // With these schemes caught, no test here starts a real browser or viewer.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    }
    void TearDown() override
    {
        // The handlers are registered for the whole process, so they are taken back before the
        // catcher goes away with the fixture.
        for (const char *scheme : {"http", "https", "file"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
        SplashTest::TearDown();
    }
    UrlCatcher catcher;
};

} // namespace

TEST_F(ShellOpenTest, HandsTheAddressToTheDesktopAndGivesAnEmptyResult)
{
    const QVariant result = ModOpenFile::ShellOpen(QString::fromLatin1(MakerUrl), QString(),
                                                   ModOpenFile::ShowNoActivate);
    // An invalid QVariant is the empty result.
    EXPECT_FALSE(result.isValid());
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl(QStringLiteral("http://www.corvane.com/")));
}

TEST_F(ShellOpenTest, RelativeFileIsTakenFromTheDirectory)
{
    // The file does not have to exist, since the catcher only records the address: the directory
    // and "manual.pdf" must come out joined as one file URL.
    ModOpenFile::ShellOpen(QStringLiteral("manual.pdf"), QStringLiteral("/opt/tq08r/doc"), 1);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QStringLiteral("/opt/tq08r/doc/manual.pdf")));
}

TEST_F(ShellOpenTest, NothingToOpenOpensNothing)
{
    EXPECT_FALSE(ModOpenFile::ShellOpen(QString(), QString(), 4).isValid());
    // An empty name must not even reach the desktop as an empty URL.
    EXPECT_TRUE(catcher.urls.empty());
}

TEST_F(ShellOpenTest, ClickOnTheSplashAddressReachesTheDesktopOpener)
{
    // Main is bypassed because start() would pass the recording opener, so the flag that Main sets
    // is set by hand.
    Module1::SplashEnabled = true;
    splash = new frmSplash(fakeMain()); // the program's own opener
    splash->Show();
    QTest::mouseClick(splash->labURL, Qt::LeftButton, {}, splash->labURL->rect().center());
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0], QUrl(QString::fromLatin1(MakerUrl)));
    // Opening the address must not count as the click that closes the splash screen.
    EXPECT_TRUE(splash->isVisible());
}

#include "open_file_test.moc"

#endif
