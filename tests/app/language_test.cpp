// Choosing the language at start-up: "--lang" on the command line, else [Config] Language in
// the settings; "en" gives the English texts, anything else the Chinese ones. The splash
// screen and, end to end, the whole program in English.
#include <optional>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/language.h"
#include "app/program_on_sim_fixture.h"
#include "app/splash_fixture.h"
#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/sim_harness.h"
#include "support/window_texts.h"

namespace
{

// Checks the choice of language at three depths. A table of command lines and stored settings goes
// through Language::Chosen, then Language::Use and Language::UseChosen switch the texts on and
// off, and last the splash screen and the running program are searched for Chinese left in their
// widgets. The language in use belongs to the whole application and outlasts a test, so every
// fixture here resets it in TearDown. Where windows are involved, the language has to be set
// before they are built and reset after they are gone.
struct ChoiceCase {
    QStringList arguments;
    // nullopt leaves the key absent from the cleared settings; a held value is written as it
    // stands, spaces and case included.
    std::optional<QString> setting; // [Config] Language
    const char *chosen;
};

// Stands as argument 0 in each row. It has to be defined above ChoiceCases, which copies it during
// start-up initialisation, and that runs in order of definition within a source file.
const QString Program = QStringLiteral("tq08r-console");

// The value is matched whole, apart from case and surrounding spaces: "EN" and " en " choose
// English, "english" does not.
const ChoiceCase ChoiceCases[] = {
    {{Program}, std::nullopt, ""},
    {{Program}, QStringLiteral("en"), "en"},
    {{Program}, QStringLiteral("EN"), "en"},
    {{Program}, QStringLiteral(" en "), "en"},
    {{Program}, QStringLiteral("zh"), ""},
    {{Program}, QStringLiteral("fr"), ""},
    {{Program}, QStringLiteral("english"), ""},
    {{Program}, QStringLiteral(""), ""},
    {{Program, QStringLiteral("--lang"), QStringLiteral("en")}, std::nullopt, "en"},
    {{Program, QStringLiteral("--lang=en")}, std::nullopt, "en"},
    {{Program, QStringLiteral("--lang"), QStringLiteral("En")}, QStringLiteral("zh"), "en"},
    // The command line wins over the settings, also with a value it does not know.
    {{Program, QStringLiteral("--lang"), QStringLiteral("zh")}, QStringLiteral("en"), ""},
    {{Program, QStringLiteral("--lang"), QStringLiteral("de")}, QStringLiteral("en"), ""},
    {{Program, QStringLiteral("--lang"), QStringLiteral("")}, QStringLiteral("en"), ""},
    // Other options on the line (Qt's own, or unknown ones) are left alone.
    {{Program, QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--lang"),
      QStringLiteral("en")},
     std::nullopt,
     "en"},
    {{Program, QStringLiteral("--nonsense"), QStringLiteral("--lang"), QStringLiteral("en")},
     std::nullopt,
     "en"},
    {{Program, QStringLiteral("--nonsense")}, QStringLiteral("en"), "en"},
};

class LanguageTest : public ::testing::Test
{
protected:
    void SetUp() override { OpenAppSettings()->clear(); }
    void TearDown() override
    {
        Language::Use(QString());
        OpenAppSettings()->clear();
    }
};

} // namespace

TEST_F(LanguageTest, TheCommandLineWinsThenTheSettingsThenChinese)
{
    for (const ChoiceCase &c : ChoiceCases) {
        // Names the row in a failure, as all rows fail at the same source line.
        SCOPED_TRACE((c.arguments.join(QLatin1Char(' ')) + QStringLiteral(" | Language=") +
                      c.setting.value_or(QStringLiteral("(none)")))
                         .toStdString());
        {
            auto settings = OpenAppSettings();
            // Without this, the "en" stored by one row would still be there for the "-platform"
            // row after it, which has no setting, and would hide a "--lang" that was not found.
            settings->clear();
            if (c.setting)
                settings->setValue(QStringLiteral("Config/Language"), *c.setting);
        }
        EXPECT_EQ(Language::Chosen(c.arguments), QString::fromLatin1(c.chosen));
    }
}

TEST_F(LanguageTest, EnglishIsInstalledOnceAndTakenAwayAgain)
{
    // Looks the text up afresh at each call. Qt returns the source text when no translation is
    // installed, so Chinese here means that English is off.
    const auto translated = [] { return QCoreApplication::translate("frmMain", "读取"); };
    ASSERT_EQ(translated(), QStringLiteral("读取"));

    EXPECT_TRUE(Language::Use(QStringLiteral("en")));
    EXPECT_EQ(translated(), QStringLiteral("Read"));
    EXPECT_TRUE(Language::Use(QStringLiteral("en")));
    EXPECT_EQ(translated(), QStringLiteral("Read"));

    // An unknown language gives false and also removes the English. Had the repeated call above
    // installed a second translator, removing one would still leave "Read" here.
    EXPECT_FALSE(Language::Use(QStringLiteral("xx")));
    EXPECT_EQ(translated(), QStringLiteral("读取"));

    OpenAppSettings()->setValue(QStringLiteral("Config/Language"), QStringLiteral("en"));
    EXPECT_TRUE(Language::UseChosen({Program}));
    EXPECT_EQ(translated(), QStringLiteral("Read"));
    // False means that no translation is in use, not that something failed: "zh" on the command
    // line overrides the "en" stored above.
    EXPECT_FALSE(Language::UseChosen({Program, QStringLiteral("--lang"), QStringLiteral("zh")}));
    EXPECT_EQ(translated(), QStringLiteral("读取"));
}

namespace
{
class EnglishSplashTest : public SplashTest
{
protected:
    void SetUp() override
    {
        SplashTest::SetUp();
        ASSERT_TRUE(Language::Use(QStringLiteral("en")));
    }
    void TearDown() override
    {
        // Windows go first, since removing a translator sends language change events to those
        // still open.
        SplashTest::TearDown();
        Language::Use(QString());
    }
};
} // namespace

TEST_F(EnglishSplashTest, TheSplashScreenSpeaksEnglishAndItsTextsFit)
{
    start();
    ASSERT_TRUE(splash);
    EXPECT_EQ(splash->Frame1->title(), QStringLiteral("Copyright"));
    EXPECT_EQ(splash->Label1->text(),
              QStringLiteral("TQ08-R Analog Output Module Console Corvane V1.0"));
    EXPECT_EQ(splash->labURL->text(), QStringLiteral("http://www.corvane.com/"));
    EXPECT_EQ(Describe(ChineseTextsOf(splash)), "");
    // Gathers every misfit, so that one failure lists them all.
    std::string misfits;
    for (const Misfit &m : Misfits(splash))
        misfits += m.detail + "\n";
    EXPECT_EQ(misfits, "");
}

namespace
{

// Sets no language in SetUp: the test chooses it from a command line, before StartTheProgram
// builds the splash screen.
class EnglishEndToEnd : public ProgramOnSimTest
{
protected:
    void TearDown() override
    {
        ProgramOnSimTest::TearDown();
        Language::Use(QString());
    }
};

} // namespace

// The program started as "tq08r-console --lang en": the splash screen and the window in
// English on the real serial layer, the simulated module answering on a pseudo-terminal.
TEST_F(EnglishEndToEnd, StartedWithLangEnTheWholeProgramIsEnglish)
{
    ASSERT_TRUE(Language::UseChosen({Program, QStringLiteral("--lang"), QStringLiteral("en")}));
    StartTheProgram();
    ASSERT_TRUE(splash);
    EXPECT_EQ(splash->Frame1->title(), QStringLiteral("Copyright"));
    EXPECT_EQ(Describe(ChineseTextsOf(splash)), "");

    // The splash screen makes the main window from the event loop, which qWaitFor keeps running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return mains.size() == size_t(1); }, 5000)) << "mains.size()";
    auto *w = qobject_cast<frmMain *>(mains[0].data());
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return splash.isNull(); }, 5000)) << "splash.isNull()";
    EXPECT_EQ(w->windowTitle(), QStringLiteral("TQ08-R Console HTTP://WWW.CORVANE.COM/"));
    EXPECT_EQ(Describe(ChineseTextsOf(w)), "");
    // The fixture's settings preselect this port, the only one with the simulator behind it.
    ASSERT_EQ(w->ComboPort->currentText(), QStringLiteral("COM99"));

    w->cmdOpenPort->click();
    ASSERT_TRUE(w->oComm->PortOpen()) << sim.stderrText().toStdString();
    w->Slaveaddr->setText(QStringLiteral("1"));
    w->Command7->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return w->MonitorText().contains(QStringLiteral("Received: ")); }, 5000)) << "w->MonitorText().contains(QStringLiteral(\"Received: \"))";
    EXPECT_EQ(w->bt->currentText(), QStringLiteral("9600"));
    // Compares only the beginning; the address 1 entered above is the request's first byte, 01.
    EXPECT_TRUE(w->MonitorText().startsWith(
        QStringLiteral("This program does not support 43000 baud\r\nSent: \r\n01 03 00 1F")))
        << w->MonitorText().toStdString();
    // Searched again because the exchange has added texts that did not exist when the window
    // opened.
    EXPECT_EQ(Describe(ChineseTextsOf(w)), "");

    // A request with the port closed: the box is English too.
    w->cmdClosePort->click();
    w->Command7->click();
    // One box in total also shows that opening the port and reading raised none.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("The serial port is not open!"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("TQ08-R Console"));

    w->close();
    // The event loop is not running here, so deferred deletions have to be carried out by hand.
    flushDeletes();
    EXPECT_TRUE(visibleWindows().empty());
}
