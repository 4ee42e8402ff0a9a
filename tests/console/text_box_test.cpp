// What the text boxes show of the values the program writes into them: the text from its
// start, and whole at the boxes' designed sizes and font size. With
// TQ08R_TEXT_BOX_PICTURES=<folder> in the environment the program also saves pictures of the
// longest values in each box, before and after (scripts/make-screenshot, docs/text-boxes.md).
#include <QCheckBox>
#include <QDir>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>

#include "commands_fixture.h"
#include "console/text_box.h"
#include "support/rtu_frame.h"

namespace
{

ByteArray Register(int value)
{
    return WithCrc({0x01, 0x03, 0x02, static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value & 0xFF)});
}

enum class Mode { Raw, Volts, Milliamps };

struct ReadCase {
    const char *box;    // the text box the decode fills
    const char *button; // the read button
    Mode mode;          // the output commands' value mode
    int raw;            // the register's value in the reply
    const char *shown;  // what the box holds afterwards
};

// The longest texts each visible box is given by a decode, and some shorter ones.
const ReadCase ReadCases[] = {
    {"init_data", "Command36", Mode::Milliamps, 16000, "20.0000"},
    {"init_data", "Command36", Mode::Volts, 65535, "40.9594"},
    {"init_data", "Command36", Mode::Milliamps, 65535, "81.9188"},
    {"init_data", "Command36", Mode::Volts, 8000, "5.0000"},
    {"init_data", "Command36", Mode::Raw, 65535, "65535"},
    {"DAC1", "Command14", Mode::Milliamps, 16000, "20.0000"},
    {"DAC1", "Command14", Mode::Volts, 65535, "40.9594"},
    {"DAC1", "Command14", Mode::Volts, 8000, "5.0000"},
    {"DAC1", "Command14", Mode::Raw, 65535, "65535"},
    {"fhGPRSaddr", "Command20", Mode::Raw, 65535, "65535"},
    {"fhGPRSaddr", "Command20", Mode::Raw, 16000, "16000"},
    {"random_ID", "Command58", Mode::Raw, 65535, "65535"},
};

// Texts of the widths the boxes must take whole, decoded or not.
const char *const LongTexts[] = {"20.0000", "-10.0000", "16000", "65535", "40.9594", "81.9188"};

const char *const ValueBoxes[] = {"DAC1", "init_data", "fhGPRSaddr", "random_ID"};

class TextBoxTest : public CommandsTest
{
protected:
    ConsoleTextBox *box(const char *name)
    {
        auto *b = dynamic_cast<ConsoleTextBox *>(w->findChild<QLineEdit *>(QLatin1String(name)));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    void setMode(Mode mode)
    {
        w->DACch->setCurrentIndex(0);
        w->AD_OR_MA->setChecked(mode != Mode::Raw);
        w->V_OR_I->setChecked(mode == Mode::Milliamps);
    }

    // Whether the box shows its whole text: drawn with the cursor at the text's start and
    // at its end (moved there as the user would, with the End key), the box looks the
    // same, so the box did not scroll. The box is not focused, so no cursor is drawn.
    static bool ShowsWhole(QLineEdit *b)
    {
        const int keep = b->cursorPosition();
        QTest::keyClick(b, Qt::Key_Home);
        const QImage atStart = b->grab().toImage();
        QTest::keyClick(b, Qt::Key_End);
        const QImage atEnd = b->grab().toImage();
        b->setCursorPosition(keep);
        return atStart == atEnd;
    }

    // A plain QLineEdit as the window made its text boxes before, over the given box.
    static std::unique_ptr<QLineEdit> PlainBoxOver(QLineEdit *b)
    {
        auto plain = std::make_unique<QLineEdit>(b->parentWidget());
        plain->setGeometry(b->geometry());
        QFont full = b->font();
        full.setStretch(QFont::AnyStretch);
        plain->setFont(full);
        plain->setAlignment(b->alignment());
        plain->show();
        plain->raise();
        return plain;
    }
};

} // namespace

// A decode fills the box; the box shows the value from its first digit, whole, in the
// window's face at 14.25 pt, and stays where the layout put it.
TEST_F(TextBoxTest, DecodedValuesShowWholeFromTheirStart)
{
    w->show();
    for (const auto &c : ReadCases) {
        SCOPED_TRACE(std::string(c.box) + " " + c.shown);
        ConsoleTextBox *b = box(c.box);
        ASSERT_NE(b, nullptr);
        const QRect placed = b->geometry();
        setMode(c.mode);
        b->setText(QStringLiteral("1234567890")); // something else, to see it replaced
        button(c.button)->click();
        // The read empties the box first.
        EXPECT_EQ(b->text(), QStringLiteral(" "));
        EXPECT_EQ(b->cursorPosition(), 0);
        Deliver(Register(c.raw));
        ASSERT_EQ(b->text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(b->cursorPosition(), 0);
        EXPECT_TRUE(ShowsWhole(b));
        EXPECT_EQ(b->geometry(), placed);
        EXPECT_EQ(b->font().pointSizeF(), 14.25);
        EXPECT_TRUE(b->font().stretch() == QFont::AnyStretch ||
                    b->font().stretch() >= ConsoleTextBox::CondensedFloor)
            << b->font().stretch();
    }
}

// By the face's metrics: each long text fits each visible value box, at the face's full
// width where the box's room allows it, otherwise condensed no more than needed.
TEST_F(TextBoxTest, LongTextsFitEveryValueBoxByTheFacesMetrics)
{
    for (const char *name : ValueBoxes) {
        ConsoleTextBox *b = box(name);
        ASSERT_NE(b, nullptr);
        // The inner margins take back QLineEdit's padding: the text has the whole width
        // inside the frame.
        QStyleOptionFrame option;
        option.initFrom(b);
        option.lineWidth = b->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, b);
        option.rect = b->rect();
        const int inside =
            b->style()->subElementRect(QStyle::SE_LineEditContents, &option, b).width();
        EXPECT_EQ(b->TextRoom(), inside) << name;
        for (const char *t : LongTexts) {
            SCOPED_TRACE(std::string(name) + " " + t);
            const QString text = QString::fromLatin1(t);
            QFont full = b->font();
            full.setStretch(QFont::AnyStretch);
            b->setText(text);
            EXPECT_TRUE(ShowsWhole(b));
            EXPECT_EQ(b->font().pointSizeF(), 14.25);
            // The text's advance beside a one-pixel cursor, against the room inside
            // the frame; within a pixel of the edge either way is right.
            const qreal fullWidth = QFontMetricsF(full).horizontalAdvance(text) + 1;
            const int stretch = b->font().stretch();
            if (fullWidth <= inside - 1) {
                EXPECT_EQ(stretch, QFont::AnyStretch);
            } else if (fullWidth > inside + 1) {
                // Condensed, and the widest that fits: one per cent wider would
                // reach the edge.
                EXPECT_GE(stretch, ConsoleTextBox::CondensedFloor);
                EXPECT_LT(stretch, 100);
                EXPECT_LE(QFontMetricsF(b->font()).horizontalAdvance(text) + 1, inside + 0.5);
                QFont wider = b->font();
                wider.setStretch(stretch + 1);
                EXPECT_GT(QFontMetricsF(wider).horizontalAdvance(text) + 1, inside - 1);
            }
        }
        // Emptied, the box draws at the face's full width again.
        b->setText(QStringLiteral(" "));
        EXPECT_EQ(b->font().stretch(), QFont::AnyStretch) << name;
        EXPECT_EQ(b->cursorPosition(), 0);
    }
}

// The same box as a plain QLineEdit (as the window had it) scrolls to the end of a long
// value and hides its first digits: the check above tells the two apart.
TEST_F(TextBoxTest, APlainBoxOfTheSameSizeHidesTheFirstDigits)
{
    w->show();
    ConsoleTextBox *b = box("init_data");
    ASSERT_NE(b, nullptr);
    auto plain = PlainBoxOver(b);
    plain->setText(QStringLiteral("20.0000"));
    EXPECT_EQ(plain->cursorPosition(), 7);
    EXPECT_FALSE(ShowsWhole(plain.get()));
    b->setText(QStringLiteral("20.0000"));
    EXPECT_TRUE(ShowsWhole(b));
}

// What the user types, clicks or moves stays as the user leaves it; the user's text is
// drawn at the face's full width.
TEST_F(TextBoxTest, TheUsersEditingIsLeftAlone)
{
    w->show();
    ConsoleTextBox *b = box("init_data");
    ASSERT_NE(b, nullptr);
    b->setText(QStringLiteral("20.0000"));
    ASSERT_NE(b->font().stretch(), QFont::AnyStretch) << "20.0000 is drawn condensed here";

    // Moving the cursor changes nothing else.
    QTest::keyClick(b, Qt::Key_End);
    EXPECT_EQ(b->cursorPosition(), 7);
    EXPECT_NE(b->font().stretch(), QFont::AnyStretch);

    // Typing: the cursor follows the typing, the face is at its full width.
    QTest::keyClick(b, Qt::Key_Backspace);
    EXPECT_EQ(b->text(), QStringLiteral("20.000"));
    EXPECT_EQ(b->cursorPosition(), 6);
    EXPECT_EQ(b->font().stretch(), QFont::AnyStretch);
    b->clear();
    QTest::keyClicks(b, QStringLiteral("123456789012"));
    EXPECT_EQ(b->text(), QStringLiteral("123456789012"));
    EXPECT_EQ(b->cursorPosition(), 12);
    QTest::keyClick(b, Qt::Key_Left);
    EXPECT_EQ(b->cursorPosition(), 11);

    // The program's next text shows from its start again, also the same text once more
    // (which QLineEdit takes as a move of the cursor to the end, without a change of text).
    b->setText(QStringLiteral("16000"));
    EXPECT_EQ(b->cursorPosition(), 0);
    QTest::keyClick(b, Qt::Key_Right);
    QTest::keyClick(b, Qt::Key_Right);
    ASSERT_EQ(b->cursorPosition(), 2);
    b->setText(QStringLiteral("16000"));
    EXPECT_EQ(b->cursorPosition(), 0);
}

// The pictures for docs/text-boxes.md, made by scripts/make-screenshot: each visible value
// box with its longest values, drawn as a plain QLineEdit draws it (before) and as the
// window draws it now (after). A tool, not a check: it exists only in a run with
// TQ08R_TEXT_BOX_PICTURES=<folder> in the environment.
namespace
{
class TextBoxPictures : public TextBoxTest
{
    void TestBody() override
    {
        const QString folder = qEnvironmentVariable("TQ08R_TEXT_BOX_PICTURES");
        ASSERT_TRUE(QDir().mkpath(folder));
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        struct Picture {
            const char *box;
            const char *text;
        };
        const Picture pictures[] = {
            {"init_data", "20.0000"}, {"init_data", "40.9594"}, {"init_data", "65535"},
            {"DAC1", "20.0000"},      {"DAC1", "5.0000"},       {"DAC1", "-10.0000"},
            {"fhGPRSaddr", "65535"},  {"random_ID", "65535"},
        };
        for (const auto &p : pictures) {
            ConsoleTextBox *b = box(p.box);
            ASSERT_NE(b, nullptr);
            const QString text = QString::fromLatin1(p.text);
            const QString stem = folder + QLatin1Char('/') + QLatin1String(p.box) +
                                 QLatin1Char('-') +
                                 QString(text).replace(QLatin1Char('.'), QLatin1Char('_'));
            // A frame of the box's frame, with its caption and buttons.
            QWidget *frame = b->parentWidget();
            b->setText(QStringLiteral(" "));
            {
                auto plain = PlainBoxOver(b);
                plain->setText(text);
                QTest::qWait(50);
                EXPECT_TRUE(frame->grab().save(stem + QStringLiteral("-before.png"), "PNG"));
            }
            b->setText(text);
            QTest::qWait(50);
            EXPECT_TRUE(frame->grab().save(stem + QStringLiteral("-after.png"), "PNG"));
            EXPECT_TRUE(ShowsWhole(b));
        }
    }
};

const bool PicturesRegistered = [] {
    if (qEnvironmentVariableIsEmpty("TQ08R_TEXT_BOX_PICTURES"))
        return false;
    ::testing::RegisterTest("TextBoxTest", "Pictures", nullptr, nullptr, __FILE__, __LINE__,
                            []() -> TextBoxTest * { return new TextBoxPictures; });
    return true;
}();
} // namespace
