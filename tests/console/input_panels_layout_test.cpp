// The hidden analog-input panels: every frame and control in its place with its
// caption, entries, tooltip and font.
#include <cmath>
#include <memory>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "console/frmMain.h"
#include "serial/settings_store.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"

namespace
{

// Builds the main window on fake serial, clock and message-box services, runs its load step and
// compares the analog-input controls with tables of expected values. The fixture does the building
// afresh for each test. The layout test takes its rows from one table, finds each control by
// object name and checks class, parent, geometry, texts and font; two further tests cover list
// entries and frame caption colours. The expected texts are the Chinese ones, so no English texts
// may be in use when these tests run.
enum class Kind { Frame, Button, TextBox, List, EditList, Label };

// One expected control. The position counts from the parent's top left corner, as
// QWidget::geometry() does, so a control inside a frame has small numbers even though its frame
// lies far to the right in the window.
struct ControlCase {
    const char *name;
    Kind kind;
    const char *in;               // objectName of the parent
    int left, top, width, height; // twips
    const char *caption;          // caption or text; nullptr: not checked
    // Compared for every row, so it must not be nullptr; a control without a tooltip is expected
    // to return an empty one.
    const char *tooltip;          // "" for none
    double pt;                    // font size
};

constexpr double W = 14.25; // the window's font

// Converts a table measure to pixels at 1440 twips and 96 pixels to the inch, which makes 15 twips
// a pixel.
int Px(int twips)
{
    // Dividing by 15.0 keeps the fraction for lround, which goes to the nearest pixel: 100 twips
    // give 6.67 and so 7, where integer division would give 6.
    return int(std::lround(twips / 15.0));
}

// Each row is looked up by name, so the order is free; controls stand after their frame only for
// reading. The test walks this table and not the window, so a new control is checked only once it
// has a row. Frame3, for example, must have the pixel rectangle 984, 232, 193, 300, and CH1 inside
// it 8, 21, 65, 25.
const ControlCase Controls[] = {
    {"Frame3", Kind::Frame, "frmMain", 14760, 3480, 2895, 4500, "实时物理量", "", 10.5},
    {"CH1", Kind::TextBox, "Frame3", 120, 315, 975, 375, "", "", W},
    {"CH2", Kind::TextBox, "Frame3", 105, 765, 975, 375, "", "", W},
    {"CH3", Kind::TextBox, "Frame3", 105, 1215, 975, 375, "", "", W},
    {"CH4", Kind::TextBox, "Frame3", 105, 1665, 975, 375, "", "", W},
    {"CH5", Kind::TextBox, "Frame3", 105, 2115, 975, 375, "", "", W},
    {"CH6", Kind::TextBox, "Frame3", 90, 2565, 975, 375, "", "", W},
    {"CH7", Kind::TextBox, "Frame3", 90, 3015, 975, 375, "", "", W},
    {"CH8", Kind::TextBox, "Frame3", 90, 3465, 975, 375, "", "", W},
    {"Command8", Kind::Button, "Frame3", 1215, 315, 1335, 375, "读取CH1", "", W},
    {"Command9", Kind::Button, "Frame3", 1215, 765, 1335, 375, "读取CH2", "", W},
    {"Command10", Kind::Button, "Frame3", 1215, 1215, 1335, 375, "读取CH3", "", W},
    {"Command11", Kind::Button, "Frame3", 1215, 1680, 1335, 375, "读取CH4", "", W},
    {"Command31", Kind::Button, "Frame3", 1200, 2115, 1335, 375, "读取CH5", "", W},
    {"Command30", Kind::Button, "Frame3", 1200, 2565, 1335, 375, "读取CH6", "", W},
    {"Command29", Kind::Button, "Frame3", 1200, 3015, 1335, 375, "读取CH7", "", W},
    {"Command28", Kind::Button, "Frame3", 1200, 3480, 1335, 375, "读取CH8", "", W},
    {"Command12", Kind::Button, "Frame3", 405, 3960, 1665, 375, "读取所有", "", 10.5},

    {"Frame6", Kind::Frame, "frmMain", 10920, 11760, 3375, 735, "模块温度", "", 10.5},
    {"NtcTemp", Kind::TextBox, "Frame6", 240, 240, 2055, 375, "", "", W},
    {"Command25", Kind::Button, "Frame6", 2400, 240, 855, 375, "读取", "", W},

    {"Frame8", Kind::Frame, "frmMain", 10920, 10800, 2895, 855, "传感器输入类型", "", 10.5},
    {"Command26", Kind::Button, "Frame8", 120, 360, 735, 375, "设置", "", W},
    {"Array_type", Kind::EditList, "Frame8", 975, 360, 960, 330, nullptr, "", 10.5},
    {"Command27", Kind::Button, "Frame8", 2040, 360, 735, 375, "读取", "", W},

    {"Frame4", Kind::Frame, "frmMain", 14640, 9240, 3375, 825, "模拟量输入类型设置", "", 10.5},
    {"Command41", Kind::Button, "Frame4", 120, 375, 855, 375, "设置", "", W},
    {"Analog_type1", Kind::EditList, "Frame4", 1080, 375, 1215, 330, nullptr, "", 10.5},
    {"Command40", Kind::Button, "Frame4", 2400, 375, 855, 375, "读取", "", W},
    {"Command24", Kind::Button, "Frame4", 2160, 0, 1095, 285, "set all CH", "", 9},

    {"Frame16", Kind::Frame, "frmMain", 11040, 4320, 2895, 825, "显示模式", "", 10.5},
    {"Command35", Kind::Button, "Frame16", 120, 360, 735, 375, "设置", "", W},
    {"disp_m", Kind::EditList, "Frame16", 960, 375, 975, 330, nullptr, "", 10.5},
    {"Command34", Kind::Button, "Frame16", 2040, 375, 735, 375, "读取", "", W},
    {"Command33", Kind::Button, "Frame16", 1680, 0, 1095, 285, "set all CH", "", 9},

    {"Frame12", Kind::Frame, "frmMain", 14640, 11640, 3375, 825, "转换速率与使能", "", 10.5},
    {"Command42", Kind::Button, "Frame12", 120, 360, 855, 375, "设置", "", W},
    {"CV_EN", Kind::EditList, "Frame12", 1080, 375, 1215, 330, nullptr, "", 10.5},
    {"Command43", Kind::Button, "Frame12", 2400, 375, 855, 375, "读取", "", W},
    {"Command32", Kind::Button, "Frame12", 2160, 0, 1095, 285, "set all CH", "", 9},

    {"Frame13", Kind::Frame, "frmMain", 10920, 9840, 3375, 825, "传感器输入使能", "", 10.5},
    {"Command45", Kind::Button, "Frame13", 120, 375, 855, 375, "设置", "", W},
    {"Sensor_EN", Kind::EditList, "Frame13", 1080, 375, 1215, 330, nullptr, "", 10.5},
    {"Command44", Kind::Button, "Frame13", 2400, 375, 855, 375, "读取", "", W},

    {"Frame10", Kind::Frame, "frmMain", 10920, 5400, 1575, 810, "通道选择", "", 10.5},
    {"CHx", Kind::List, "Frame10", 120, 360, 1215, 330, nullptr, "先选择后操作", 10.5},

    {"Frame9", Kind::Frame, "frmMain", 14640, 10200, 3375, 1335, "物理量设置", "", 10.5},
    {"Command50", Kind::Button, "Frame9", 120, 360, 1095, 375, "上限设置", "", 10.5},
    {"Conversion_H", Kind::TextBox, "Frame9", 1320, 360, 855, 375, "", "-3276.8~32767", W},
    {"Command51", Kind::Button, "Frame9", 2280, 360, 975, 375, "上限读取", "", 10.5},
    {"Command48", Kind::Button, "Frame9", 120, 840, 1095, 375, "下限设置", "", 10.5},
    {"Conversion_L", Kind::TextBox, "Frame9", 1320, 840, 855, 375, "", "-3276.8~32767", W},
    {"Command49", Kind::Button, "Frame9", 2280, 840, 975, 375, "下限读取", "", 10.5},

    {"Frame2", Kind::Frame, "frmMain", 14640, 8265, 3375, 900, "满量程校准", "(-12.8-12.7)", 10.5},
    {"Command3", Kind::Button, "Frame2", 120, 360, 855, 375, "设置", "", W},
    {"just1", Kind::TextBox, "Frame2", 1080, 360, 1215, 375, "0", "设置范围为(-128~127)", W},
    {"Command2", Kind::Button, "Frame2", 2400, 360, 855, 375, "读取", "", W},

    {"Frame14", Kind::Frame, "frmMain", 10920, 6480, 2895, 810, "实时AD值（16Bit)协议1", "", 10.5},
    {"CH_data16Bit", Kind::TextBox, "Frame14", 105, 315, 1695, 375, "", "", W},
    {"Command47", Kind::Button, "Frame14", 1920, 315, 855, 375, "读取", "", W},
    {"Frame17", Kind::Frame, "frmMain", 10920, 7440, 2895, 810, "实时AD值（16Bit)协议2", "", 10.5},
    {"CH_data16BitX2", Kind::TextBox, "Frame17", 105, 315, 1695, 375, "", "", W},
    {"Command46", Kind::Button, "Frame17", 1920, 315, 855, 375, "读取", "", W},
    {"Frame19", Kind::Frame, "frmMain", 10920, 8880, 2895, 810, "实时AD值（16Bit)KESTRA协议", "",
     10.5},
    {"CH_data16BitKE", Kind::TextBox, "Frame19", 105, 315, 1695, 375, "", "", W},
    {"Command52", Kind::Button, "Frame19", 1920, 315, 855, 375, "读取", "", W},
    {"MAV", Kind::Label, "frmMain", 10920, 8280, 3135, 495, "0", "不显示时请先读取输入类型", 21.75},
};

class InputPanelsLayout : public ::testing::Test
{
protected:
    // The window is given the addresses of these three fakes. Members are destroyed in reverse
    // order, so w must stay declared last to go before the services it was given.
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    std::unique_ptr<frmMain> w;

    void SetUp() override
    {
        // Clears values left by an earlier test or run before the window is built, so that each
        // test starts from empty settings.
        OpenAppSettings()->clear();
        // One port is in place before the window is created and loaded, so the load step does not
        // run against an empty port list.
        serial.availablePorts = {1};
        w = std::make_unique<frmMain>(ConsoleServices{&serial, &clock, &boxes});
        // The tests call the load step themselves; the texts and selections they expect are those
        // after it, not just those after construction.
        w->Form_Load();
    }
};

// Reads the text that a row's caption stands for. The casts are unchecked, so kind has to match
// the widget's real class.
QString CaptionOf(QWidget *c, Kind kind)
{
    switch (kind) {
    case Kind::Frame: return static_cast<QGroupBox *>(c)->title();
    case Kind::Button: return static_cast<QPushButton *>(c)->text();
    case Kind::TextBox: return static_cast<QLineEdit *>(c)->text();
    case Kind::Label: return static_cast<QLabel *>(c)->text();
    // Both list kinds end here. Their rows have a nullptr caption, so the layout test never asks
    // for it; the text of an editable list is checked in that test's switch instead.
    default: return QString();
    }
}

TEST_F(InputPanelsLayout, EveryControlInItsPlace)
{
    for (const auto &c : Controls) {
        // Adds the row's name to any failure below, as the checks themselves are the same for
        // every row.
        SCOPED_TRACE(c.name);
        // findChild searches the whole tree below the window, so controls nested in a frame are
        // found by name alone; the parent is checked separately further down.
        QWidget *widget = w->findChild<QWidget *>(QString::fromLatin1(c.name));
        ASSERT_NE(widget, nullptr);
        switch (c.kind) {
        case Kind::Frame: EXPECT_NE(qobject_cast<QGroupBox *>(widget), nullptr); break;
        case Kind::Button: EXPECT_NE(qobject_cast<QPushButton *>(widget), nullptr); break;
        case Kind::TextBox: {
            auto *box = qobject_cast<QLineEdit *>(widget);
            ASSERT_NE(box, nullptr);
            // The mask drops the vertical flags, so only horizontal centring is required.
            EXPECT_EQ(box->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            break;
        }
        case Kind::List:
        case Kind::EditList: {
            auto *list = qobject_cast<QComboBox *>(widget);
            ASSERT_NE(list, nullptr);
            // The two list kinds differ only here: CHx is the one plain List, and the others have
            // an edit field.
            EXPECT_EQ(list->isEditable(), c.kind == Kind::EditList);
            // Nothing may be preselected after loading, so a setting counts as chosen only when
            // the user has picked an entry.
            EXPECT_EQ(list->currentIndex(), -1);
            if (c.kind == Kind::EditList) {
                // With no entry selected, the prompt can only be text in the edit field; it is not
                // an item of the list.
                EXPECT_EQ(list->currentText(), QStringLiteral("请选择"));
                // Without NoInsert, Qt would add text typed into the field to the list when Enter
                // is pressed, and the entries would no longer be the fixed set.
                EXPECT_EQ(list->insertPolicy(), QComboBox::NoInsert);
            }
            break;
        }
        case Kind::Label: {
            auto *label = qobject_cast<QLabel *>(widget);
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            break;
        }
        }
        // Stops the test before the parent is dereferenced in the next check.
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.in);
        EXPECT_EQ(widget->geometry(), QRect(Px(c.left), Px(c.top), Px(c.width), Px(c.height)));
        // An empty caption is still a check: a text box with "" must be empty after loading. Only
        // nullptr skips it.
        if (c.caption)
            EXPECT_EQ(CaptionOf(widget, c.kind).toStdString(), c.caption);
        EXPECT_EQ(widget->toolTip().toStdString(), c.tooltip);
        // pointSizeF() returns -1 for a font sized in pixels, so this also requires the size to be
        // set in points.
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), c.pt);
        // Only the frames and MAV sit directly on the window. Controls inside a frame are left
        // out, because their left is relative to the frame and they disappear with it.
        if (widget->parentWidget() == w.get()) {
            // isHidden() tells that the control itself was hidden. isVisible() would prove nothing
            // here, being false for every child of a window that is not shown.
            EXPECT_TRUE(widget->isHidden());
            // Right of the 6750-twip client area.
            EXPECT_GE(c.left, 10920);
        }
    }
}

// Comparing whole string lists fixes the number, wording and order of the entries. Order matters
// because code that selects by index depends on it: in Analog_type1, index 0 is 0~5V and index 5
// is 4~20mA.
TEST_F(InputPanelsLayout, ListsHoldTheirEntries)
{
    // Reads items only, so a prompt in the edit field does not appear; a prompt added as an item
    // would show up as an extra entry and shift the indexes after it.
    auto entries = [](QComboBox *list) {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->itemText(i);
        return out;
    };
    EXPECT_EQ(entries(w->Array_type),
              (QStringList{"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N"}));
    EXPECT_EQ(entries(w->Analog_type1),
              (QStringList{"0~5V", "1~5V", "0~10V", "2~10V", "0~20mA", "4~20mA"}));
    EXPECT_EQ(entries(w->disp_m), (QStringList{"AD值", "物理量"}));
    EXPECT_EQ(entries(w->CV_EN), (QStringList{"关闭", "8SPS", "16SPS", "32SPS", "64SPS", "128SPS",
                                              "250SPS", "475SPS", "860SPS"}));
    EXPECT_EQ(entries(w->Sensor_EN), (QStringList{"关闭", "开启"}));
    EXPECT_EQ(entries(w->CHx),
              (QStringList{"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"}));
}

// The two loops together name every frame in the Controls table; a new frame belongs in one of
// them.
TEST_F(InputPanelsLayout, HighlightedFramesDrawTheirCaptionInTheHighlightColour)
{
    for (QGroupBox *frame : {w->Frame4, w->Frame16, w->Frame12, w->Frame13, w->Frame10, w->Frame9,
                             w->Frame2, w->Frame14, w->Frame17, w->Frame19}) {
        // Compares two roles of the frame's own palette instead of a fixed colour, so the check
        // holds under any system theme.
        EXPECT_EQ(frame->palette().color(QPalette::WindowText),
                  frame->palette().color(QPalette::Highlight))
            << frame->objectName().toStdString();
    }
    // These frames keep a normal caption. The check also shows that the two roles really differ in
    // the palette, without which the first loop would pass for any frame.
    for (QGroupBox *frame : {w->Frame3, w->Frame6, w->Frame8}) {
        EXPECT_NE(frame->palette().color(QPalette::WindowText),
                  frame->palette().color(QPalette::Highlight))
            << frame->objectName().toStdString();
    }
}

} // namespace
