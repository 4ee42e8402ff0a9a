// The reset and restart words: their text form and the settings that may
// replace the defaults.
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "module/word_settings.h"

namespace
{

// Surrounding spaces are dropped and either letter case is read, but a tab, a sign, a 0x prefix or
// a full-width digit refuses the text. "0000" is a real word, distinct from the empty optional of
// a refusal.
TEST(ModuleWords, OnlyFourHexDigitsAreAWord)
{
    EXPECT_EQ(ModuleWords::ParseWord("5AA5"), 0x5AA5);
    EXPECT_EQ(ModuleWords::ParseWord(" a55a "), 0xA55A);
    EXPECT_EQ(ModuleWords::ParseWord("0000"), 0);
    for (const char *bad :
         {"", "5AA", "5AA55", "0x5A", "-5A5", "+5A5", "5A A5", "5AG5", "５AA5", "\t5AA5", "1,23"})
        EXPECT_FALSE(ModuleWords::ParseWord(bad).has_value()) << bad;
    EXPECT_EQ(ModuleWords::WordText(0x0A5F), "0A5F");
}

class WordSettings : public ::testing::Test
{
protected:
    // Must stay declared before settings, which takes its path from it. Members are destroyed in
    // reverse, so QSettings writes its pending changes while the directory still exists.
    QTemporaryDir dir;
    QSettings settings{dir.filePath("words.ini"), QSettings::IniFormat};
};

TEST_F(WordSettings, AbsentWordsAreTheDefaults)
{
    QStringList problems;
    EXPECT_EQ(ModuleWords::Read(settings, &problems), ModuleWords::Words{});
    EXPECT_TRUE(problems.isEmpty());
}

TEST_F(WordSettings, WordsFromTheModuleSection)
{
    settings.setValue("Module/ResetWord", "1234");
    settings.setValue("Module/RestartWord", "beef");
    const auto words = ModuleWords::Read(settings);
    EXPECT_EQ(words.reset, 0x1234);
    EXPECT_EQ(words.restart, 0xBEEF);
}

TEST_F(WordSettings, ABadWordFallsBackWholeAndIsReported)
{
    struct Case {
        const char *line;
    } cases[] = {{"ResetWord=12345"}, {"ResetWord=0x12"}, {"ResetWord=12 34"},
                 {"ResetWord=12,34"}, {"ResetWord="},     {"ResetWord=-1"}};
    for (const auto &c : cases) {
        // The file is written by hand because setValue would quote a text with a comma, whereas an
        // unquoted 12,34 is read by QSettings as a list.
        QFile file(dir.filePath("bad.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("[Module]\n") + c.line + "\nRestartWord=1111\n");
        file.close();
        QSettings bad(file.fileName(), QSettings::IniFormat);
        QStringList problems;
        const auto words = ModuleWords::Read(bad, &problems);
        EXPECT_EQ(words.reset, ModuleWords::ResetWord) << c.line;
        EXPECT_EQ(words.restart, 0x1111) << c.line;
        // One report per file: the good RestartWord neither adds a problem nor loses its value.
        EXPECT_EQ(problems.size(), 1) << c.line;
    }
}

} // namespace
