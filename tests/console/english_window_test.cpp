// The window in English: with the English texts in use every caption, text, list entry,
// tooltip and message box is English and fits its control; without them the window is the
// Chinese one, drawn pixel for pixel as the program always drew it.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QTest>
#include <QXmlStreamReader>

#include "app/language.h"
#include "commands_fixture.h"
#include "console/song_font.h"
#include "console/window_fixture.h"
#include "module/input_values.h"
#include "module/replies.h"
#include "module/requests.h"
#include "serial/settings_store.h"
#include "support/window_texts.h"
#include "support/rtu_frame.h"

namespace
{

// The program's face as the application's font, as the console's main() sets it.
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

// The English texts in use for one test, chosen as a technician chooses them for good:
// Language=en in the settings file, read as the program starts. The Chinese texts again
// afterwards.
class EnglishScope
{
public:
    EnglishScope()
    {
        OpenAppSettings()->setValue(QStringLiteral("Config/Language"), QStringLiteral("en"));
        inUse_ = Language::UseChosen({QStringLiteral("tq08r-console")});
    }
    ~EnglishScope()
    {
        Language::Use(QString());
        OpenAppSettings()->remove(QStringLiteral("Config/Language"));
    }
    EnglishScope(const EnglishScope &) = delete;
    EnglishScope &operator=(const EnglishScope &) = delete;
    bool inUse() const { return inUse_; }

private:
    bool inUse_ = false;
};

class EnglishWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        english = std::make_unique<EnglishScope>();
        ASSERT_TRUE(english->inUse());
    }
    void TearDown() override
    {
        w.reset();
        english.reset();
    }
    std::unique_ptr<EnglishScope> english;
};

} // namespace

TEST_F(EnglishWindowTest, NoChineseIsLeftOnAnyControl)
{
    loadAndOpen();
    // Every control, in every state its texts can take.
    EXPECT_EQ(Describe(ChineseTextsOf(w.get())), "");
    const size_t seen = TextsOf(w.get()).size();
    EXPECT_GT(seen, 150u); // the whole window was looked at, hidden panels too
    for (bool checked : {true, false}) {
        w->AD_OR_MA->setChecked(checked);
        w->V_OR_I->setChecked(checked);
        EXPECT_EQ(Describe(ChineseTextsOf(w.get())), "") << "checked " << checked;
    }

    // A request and its reply in the monitor; a reading shown as an error (hidden panel).
    w->Slaveaddr->setText(QStringLiteral("1"));
    w->Command8->click();
    arrive(WithCrc({0x01, 0x03, 0x02, 0xF8, 0x00}));
    w->Timer1_Timer();
    EXPECT_EQ(w->CH1->text(), QStringLiteral("Error"));
    EXPECT_TRUE(w->MonitorText().contains(QStringLiteral("Sent: \r\n01 03 00 28 00 01")))
        << w->MonitorText().toStdString();
    EXPECT_TRUE(w->MonitorText().contains(QStringLiteral("Received: \r\n01 03 02 F8 00")));
    EXPECT_EQ(Describe(ChineseTextsOf(w.get())), "");

    // Some of them, as a technician reads them.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("TQ08-R Console HTTP://WWW.CORVANE.COM/"));
    EXPECT_EQ(w->Label5->text(), QStringLiteral("TQ08-R Console"));
    EXPECT_EQ(w->Frame1->title(), QStringLiteral("Connection"));
    EXPECT_EQ(w->cmdOpenPort->text(), QStringLiteral("Open"));
    EXPECT_EQ(w->cmdClosePort->text(), QStringLiteral("Close"));
    EXPECT_EQ(w->Frame7->title(), QStringLiteral("Baud rate"));
    EXPECT_EQ(w->Command6->text(), QStringLiteral("Set"));
    EXPECT_EQ(w->Command7->text(), QStringLiteral("Read"));
    EXPECT_EQ(w->bt->itemText(0), QStringLiteral("N/A"));
    EXPECT_EQ(w->Command22->text(), QStringLiteral("Reset comms"));
    EXPECT_EQ(w->Command59->text(), QStringLiteral("Restart"));
    EXPECT_EQ(w->Frame21->title(), QStringLiteral("Analog output"));
    EXPECT_EQ(w->CV_EN->itemText(0), QStringLiteral("Off"));
    EXPECT_EQ(w->Command8->text(), QStringLiteral("Get CH1"));
    EXPECT_EQ(w->Array_type->currentText(), QStringLiteral("Pick"));
    w->AD_OR_MA->setChecked(true);
    w->V_OR_I->setChecked(true);
    EXPECT_EQ(w->AD_OR_MA->text(), QStringLiteral("V/mA value"));
    EXPECT_EQ(w->V_OR_I->text(), QStringLiteral("mA"));
}

TEST_F(EnglishWindowTest, TheMonitorStartsInEnglish)
{
    load({3});
    EXPECT_EQ(w->MonitorText(), QStringLiteral("This program does not support 43000 baud\r\n"));
}

TEST_F(EnglishWindowTest, EveryTextFitsItsControlInTheProgramsFace)
{
    const ProgramFontScope programFont;
    load({3});
    w->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    // The face the window draws with: a Song face with Simplified Chinese shapes.
    const QString family = QFontInfo(w->Command7->font()).family();
    EXPECT_TRUE(family.contains(QStringLiteral("SC")) || family.contains(QStringLiteral("CN")) ||
                family.contains(QStringLiteral("GB")) || family == QStringLiteral("SimSun"))
        << family.toStdString();

    // With TQ08R_SCREENSHOT_EN=<file.png> in the environment, a picture of the English
    // window (scripts/make-screenshot).
    const QByteArray target = qgetenv("TQ08R_SCREENSHOT_EN");
    if (!target.isEmpty()) {
        QTest::qWait(200);
        EXPECT_TRUE(w->grab().save(QString::fromLocal8Bit(target), "PNG"));
    }

    // The texts that are the same in both languages (numbers, "PT1000", "CLR", the ports)
    // are the window's own, not English: only the English texts are measured. (Some of the
    // window's own texts do not fit in Chinese either: "PT1000" and "请选择" in Array_type,
    // "设定值" in DACOUT_Type1, the caption of Frame19, all in panels never shown.)
    std::set<std::pair<QString, QString>> same;
    std::map<QString, int> chineseInk;
    {
        Language::Use(QString());
        frmMain chinese(ConsoleServices{&serial, &clock, &boxes});
        for (bool checked : {false, true}) {
            chinese.AD_OR_MA->setChecked(checked);
            chinese.V_OR_I->setChecked(checked);
            for (const ControlText &t : TextsOf(&chinese))
                same.insert({t.control, t.text});
        }
        // The window's own layout lets some Chinese frame captions reach a row or two into
        // the controls below them; an English caption may reach as far, no further.
        for (const Misfit &m : Misfits(&chinese))
            if (m.inkBottom >= 0)
                chineseInk[m.control] = std::max(chineseInk[m.control], m.inkBottom);
        ASSERT_TRUE(Language::Use(QStringLiteral("en")));
    }
    const auto englishMisfits = [&] {
        std::string all;
        for (const Misfit &m : Misfits(w.get()))
            if (!same.count({m.control, m.text}) &&
                !(m.inkBottom >= 0 && chineseInk.count(m.control) &&
                  m.inkBottom <= chineseInk[m.control]))
                all += m.detail + "\n";
        return all;
    };

    const QSize size = w->size();
    for (bool checked : {false, true}) {
        w->AD_OR_MA->setChecked(checked);
        w->V_OR_I->setChecked(checked);
        EXPECT_EQ(englishMisfits(), "") << "checked " << checked;
    }
    // Nothing was enlarged or moved for them.
    EXPECT_EQ(w->size(), size);
    EXPECT_EQ(w->Command22->geometry(), QRect(352, 56, 89, 33));
    EXPECT_EQ(w->V_OR_I->geometry(), QRect(344, 184, 57, 17));

    // The rule itself notices a caption too long for its button.
    w->Command7->setText(QStringLiteral("Read the baud rate"));
    const std::string misfit = englishMisfits();
    EXPECT_EQ(std::count(misfit.begin(), misfit.end(), '\n'), 1) << misfit;
    EXPECT_EQ(misfit.rfind("Command7 text \"Read the baud rate\"", 0), 0u) << misfit;
}

TEST_F(EnglishWindowTest, NoPortFoundIsAnEnglishWarning)
{
    load({});
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("No serial port found!"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(AppTitle(), QStringLiteral("TQ08-R Console"));
}

namespace
{

struct BoxCase {
    const char *name;
    std::function<void(frmMain &)> act;
    const char *text; // the whole text of the box
};

const BoxCase BoxCases[] = {
    {"port closed",
     [](frmMain &w) {
         w.cmdClosePort->click();
         w.Command7->click();
     },
     "The serial port is not open!"},
    {"station not a number",
     [](frmMain &w) {
         w.Slaveaddr->setText("abc");
         w.Command7->click();
     },
     "Invalid station address: type a whole number in the station box (0 to broadcast)!"},
    {"baud rate not chosen", [](frmMain &w) { w.Command6->click(); }, "Choose one first\r\n"},
    {"address not a number", [](frmMain &w) { w.Command21->click(); }, "Enter a number first\r\n"},
    {"address beyond 32 bits",
     [](frmMain &w) {
         w.fhGPRSaddr->setText("3000000000");
         w.Command21->click();
     },
     "Station address out of range (-2147483648~2147483647)"},
    {"output without channel", [](frmMain &w) { w.Command13->click(); },
     "Choose a channel first\r\n"},
    {"output not a number",
     [](frmMain &w) {
         w.DACch->setCurrentIndex(0);
         w.Command13->click();
     },
     "Enter a number first\r\n"},
    {"output beyond 32 bits",
     [](frmMain &w) {
         w.DACch->setCurrentIndex(0);
         w.DAC1->setText("3000000000");
         w.Command13->click();
     },
     "Value out of range"},
    {"output limit too large",
     [](frmMain &w) {
         w.DACch->setCurrentIndex(0);
         w.ADCOUT1_H->setText("5000");
         w.Command16->click();
     },
     "Value out of range (-3276~3276)"},
    {"input without channel", [](frmMain &w) { w.Command44->click(); }, "Choose a channel first"},
    {"sensor type not chosen", [](frmMain &w) { w.Command26->click(); }, "Choose one first\r\n"},
    {"input type not chosen", [](frmMain &w) { w.Command24->click(); }, "Choose a type first\r\n"},
    {"display mode not chosen",
     [](frmMain &w) {
         w.CHx->setCurrentIndex(0);
         w.Command35->click();
     },
     "Choose a mode first\r\n"},
    {"range not a number", [](frmMain &w) { w.Command50->click(); }, "Enter a number first\r\n"},
    {"range too large",
     [](frmMain &w) {
         w.Conversion_H->setText("5000");
         w.Command50->click();
     },
     "Value out of range (-3276~3276)"},
    {"calibration too large",
     [](frmMain &w) {
         w.just1->setText("99999");
         w.Command3->click();
     },
     "Value out of range (-32768~32767)"},
};

class EnglishBoxesTest : public CommandsTest
{
protected:
    void SetUp() override
    {
        english = std::make_unique<EnglishScope>();
        ASSERT_TRUE(english->inUse());
        CommandsTest::SetUp();
    }
    void TearDown() override
    {
        w.reset();
        english.reset();
    }
    std::unique_ptr<EnglishScope> english;
};

} // namespace

TEST_F(EnglishBoxesTest, EveryBoxSpeaksEnglish)
{
    for (const BoxCase &c : BoxCases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        c.act(*w);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, QString::fromUtf8(c.text));
        EXPECT_EQ(boxes.shown[0].title, QStringLiteral("TQ08-R Console"));
        // Back to a plain state for the next case.
        if (!w->oComm->PortOpen())
            w->cmdOpenPort->click();
        w->Slaveaddr->setText(QStringLiteral("1"));
        w->DACch->setCurrentIndex(-1);
        w->CHx->setCurrentIndex(-1);
    }
}

TEST_F(EnglishBoxesTest, TheResetIsConfirmedInEnglish)
{
    w->Command22->click();
    Deliver(WithCrc({0x01, 0x06, 0x01, 0x09, 0x5A, 0xA5}));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Reset done"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("TQ08-R Console"));
}

TEST(EnglishModuleTexts, MarksAndRecordsAreEnglish)
{
    const EnglishScope english;
    ASSERT_TRUE(english.inUse());
    EXPECT_EQ(PhysicalValueCaption(RawLayout::Kestra, 1, 0x7FF0), QStringLiteral("Open circuit"));
    EXPECT_EQ(PhysicalValueCaption(RawLayout::Kestra, 1, 0x7FFF), QStringLiteral("Over range"));
    EXPECT_EQ(PhysicalValueCaption(RawLayout::Kestra, 5, 0x7FFF), QStringLiteral("Short circuit"));
    EXPECT_EQ(tq08::TenthsText(-2048.0f, true), QStringLiteral("Error"));
    EXPECT_EQ(tq08::SentRecord({0x01, 0x02}), QStringLiteral("Sent: \r\n01 02"));
    EXPECT_EQ(tq08::ReceivedRecord({0x01, 0x02}), QStringLiteral("Received: \r\n01 02"));
}

// Every text of the translation file has its English, and the program carries them all.
TEST(EnglishTranslationFile, EveryTextHasItsEnglish)
{
    QFile file(QStringLiteral(TQ08R_SOURCE_DIR "/src/i18n/tq08r_en.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const EnglishScope english;
    ASSERT_TRUE(english.inUse());
    QXmlStreamReader xml(&file);
    QString context, source, comment;
    int messages = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("message")) {
            comment.clear();
        } else if (xml.name() == QLatin1String("source")) {
            source = xml.readElementText();
        } else if (xml.name() == QLatin1String("comment")) {
            comment = xml.readElementText();
        } else if (xml.name() == QLatin1String("translation")) {
            const bool unfinished =
                xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            const QString text = xml.readElementText();
            SCOPED_TRACE((context + QStringLiteral(": ") + source).toStdString());
            ++messages;
            EXPECT_FALSE(unfinished);
            EXPECT_FALSE(text.isEmpty());
            EXPECT_FALSE(HasChinese(text)) << text.toStdString();
            const QByteArray ctx = context.toUtf8(), src = source.toUtf8(), cmt = comment.toUtf8();
            EXPECT_EQ(QCoreApplication::translate(ctx.constData(), src.constData(),
                                                  comment.isEmpty() ? nullptr : cmt.constData()),
                      text);
        }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_GT(messages, 90);
}

// ---------------------------------------------------------------- Chinese, as always

namespace
{

QImage Drawn(frmMain &w)
{
    w.Show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(50);
    return w.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

using ChineseWindowTest = WindowTest;

// Whatever a start-up finds that is not English, the window is the Chinese one: the same
// texts and the same pixels as a window made with no translation ever installed, and as the
// picture of the window in docs/.
TEST_F(ChineseWindowTest, WithoutEnglishTheWindowDrawsPixelForPixelAsBefore)
{
    const ProgramFontScope programFont;
    Language::Use(QString());
    load({3});
    const QImage plain = Drawn(*w);
    const auto plainTexts = TextsOf(w.get());
    w.reset();

    const QImage picture(QStringLiteral(TQ08R_SOURCE_DIR "/docs/screenshot-main.png"));
    ASSERT_FALSE(picture.isNull());
    EXPECT_TRUE(plain == picture.convertToFormat(QImage::Format_RGB32))
        << "the Chinese window no longer draws as docs/screenshot-main.png";

    struct Start {
        QStringList arguments;
        const char *setting; // [Config] Language; nullptr: none
    };
    const Start starts[] = {
        {{"tq08r-console"}, nullptr},
        {{"tq08r-console"}, "zh"},
        {{"tq08r-console"}, "fr"},
        {{"tq08r-console"}, ""},
        {{"tq08r-console", "--lang", "de"}, "en"},
        {{"tq08r-console", "--lang=zh"}, "en"},
    };
    for (const Start &s : starts) {
        SCOPED_TRACE((s.arguments.join(' ') + " Language=" + (s.setting ? s.setting : "(none)"))
                         .toStdString());
        {
            auto settings = OpenAppSettings();
            settings->clear();
            if (s.setting)
                settings->setValue(QStringLiteral("Config/Language"), QString::fromUtf8(s.setting));
        }
        EXPECT_FALSE(Language::UseChosen(s.arguments));
        load({3});
        const auto texts = TextsOf(w.get());
        ASSERT_EQ(texts.size(), plainTexts.size());
        for (size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(texts[i].text, plainTexts[i].text) << texts[i].control.toStdString();
        EXPECT_TRUE(Drawn(*w) == plain);
        w.reset();
    }
    Language::Use(QString());
}
