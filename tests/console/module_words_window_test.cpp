// The reset and restart words the window sends come from the settings file
// ([Module] ResetWord, RestartWord); a damaged value gives the default.
#include "commands_fixture.h"
#include "module/module_words.h"
#include "serial/settings_store.h"
#include "support/rtu_frame.h"

namespace
{

class WordsFromSettings : public CommandsTest
{
protected:
    void SetUpWith(const char *reset, const char *restart)
    {
        auto settings = OpenAppSettings();
        settings->clear();
        if (reset)
            settings->setValue("Module/ResetWord", reset);
        if (restart)
            settings->setValue("Module/RestartWord", restart);
        settings->sync();
        CommandsTest::SetUp();
    }
    void SetUp() override {}
    void TearDown() override { OpenAppSettings()->clear(); }

    static ByteArray Echo(const char *text) { return WithCrc(QString::fromLatin1(text)); }
};

TEST_F(WordsFromSettings, TheWindowSendsAndChecksTheConfiguredWords)
{
    SetUpWith("1234", "beef");
    button("Command22")->click();
    EXPECT_EQ(TakeSent(), GetHEXString(WithCrc("01 06 01 09 12 34")));
    button("Command59")->click();
    EXPECT_EQ(TakeSent(), GetHEXString(WithCrc("01 06 00 25 BE EF")));

    // The echo of the default word is not the success of this module's reset.
    button("Command22")->click();
    Deliver(Echo("01 06 01 09 5A A5"));
    EXPECT_TRUE(boxes.shown.empty());
    button("Command22")->click();
    Deliver(Echo("01 06 01 09 12 34"));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("复位成功"));
}

TEST_F(WordsFromSettings, DamagedWordsFallBackToTheDefaults)
{
    SetUpWith("12345", "0xA5");
    button("Command22")->click();
    EXPECT_EQ(TakeSent(), GetHEXString(WithCrc("01 06 01 09 5A A5")));
    button("Command59")->click();
    EXPECT_EQ(TakeSent(), GetHEXString(WithCrc("01 06 00 25 A5 5A")));
    EXPECT_TRUE(boxes.shown.empty());
}

} // namespace
