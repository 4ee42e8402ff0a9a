// The frames of the main window draw their caption set into their top border line, and the
// look costs no style-sheet style on the window's other controls.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyleOptionGroupBox>
#include <QTest>

#include "console/frame_style.h"
#include "console/window_fixture.h"

namespace
{

// The caption and the border line of a frame, as its style lays them out.
struct FrameParts {
    QRect label;
    QRect border;
};

FrameParts PartsOf(QGroupBox *frame)
{
    QStyleOptionGroupBox option;
    option.initFrom(frame);
    option.text = frame->title();
    option.lineWidth = 1;
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    QStyle *style = frame->style();
    return {style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame),
            style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, frame)};
}

bool RunsUnderStyleSheetStyle(const QWidget *w)
{
    return qstrcmp(w->style()->metaObject()->className(), "QStyleSheetStyle") == 0;
}

} // namespace

using FrameStyleTest = WindowTest;

TEST_F(FrameStyleTest, EveryFrameSetsItsCaptionIntoItsTopBorderLine)
{
    load({3});
    w->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    const QList<QGroupBox *> frames = w->findChildren<QGroupBox *>();
    ASSERT_GE(frames.size(), 10);
    for (QGroupBox *frame : frames) {
        SCOPED_TRACE(frame->objectName().toStdString());
        const FrameParts parts = PartsOf(frame);
        // The border starts below the frame's top, and its top line runs through the caption.
        EXPECT_GT(parts.border.top(), 0);
        EXPECT_LT(parts.label.top(), parts.border.top());
        EXPECT_GT(parts.label.bottom(), parts.border.top());
        // The caption sits at the top left, inside the border's width.
        EXPECT_GE(parts.label.left(), parts.border.left() + 6);
        EXPECT_LT(parts.label.left(), parts.border.left() + 12);
        EXPECT_EQ(parts.border.width(), frame->width());
    }
}

TEST_F(FrameStyleTest, OnlyTheFramesTakeTheCaptionLook)
{
    load({3});
    w->Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));

    // The look is given to the frames alone: nothing else of the window is wrapped in the
    // style-sheet style, which would keep cached rules for each of its controls.
    EXPECT_TRUE(w->styleSheet().isEmpty());
    const std::initializer_list<QWidget *> controls = {w.get(),      w->Label5,    w->cmdOpenPort,
                                                       w->ComboPort, w->Slaveaddr, w->txtMonitor};
    for (QWidget *control : controls)
        EXPECT_FALSE(RunsUnderStyleSheetStyle(control)) << control->objectName().toStdString();
    for (QGroupBox *frame : w->findChildren<QGroupBox *>())
        EXPECT_NE(frame->style(), w->style()) << frame->objectName().toStdString();

    // A frame added later takes the same look.
    auto *extra = new QGroupBox(QStringLiteral("附加"), w.get());
    extra->setGeometry(10, 10, 120, 60);
    DrawCaptionInBorder(extra);
    EXPECT_EQ(extra->style(), w->Frame1->style());
}
