// The panels for the family's analog-input modules: live values of eight
// channels, module temperature, sensor and analog input types, display mode,
// conversion rate and enable, sensor enable, physical limits, full-scale
// calibration, and the raw 16-bit readings of three register layouts with
// their physical value. The panels are created hidden; their commands work
// all the same.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "console/frmMain.h"
#include "module/input_values.h"
#include "module/number_text.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

using namespace tq08;

namespace
{

const QString CrLf = QStringLiteral("\r\n");

// The input channel chosen in CHx (0 for CH1 ... 7 for CH8), or std::nullopt after
// telling the user to choose one.
std::optional<int> InputChannel(frmMain &w)
{
    const int ch = w.CHx->currentIndex();
    if (ch < 0) {
        w.MsgBox(frmMain::tr("请先选择通道") + LastErrorText());
        return std::nullopt;
    }
    return ch;
}

// True when `list` has an entry chosen; otherwise tells the user with `prompt`.
bool ListChosen(frmMain &w, const QComboBox *list, const QString &prompt)
{
    if (list->currentIndex() >= 0)
        return true;
    w.MsgBox(prompt + LastErrorText());
    return false;
}

// Station prefix + pieces, handed to the engine; nothing goes out without a station.
void Send(frmMain &w, const QString &pieces)
{
    const auto prefix = w.StationPrefix();
    if (!prefix)
        return;
    w.SendHexCommand(*prefix + pieces);
}

// A function-16 write of the same list position to the eight channel registers
// from `first`.
QString SetAllPieces(uint16_t first, int value)
{
    return WriteManyPieces(first, std::vector<uint16_t>(8, static_cast<uint16_t>(value & 0xFF)));
}

} // namespace

// ---------------------------------------------------------------- live values

void frmMain::Command8_Click()
{
    PendingCmd = 2;
    CH1->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue));
}

void frmMain::Command9_Click()
{
    PendingCmd = 3;
    CH2->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue + 1));
}

void frmMain::Command10_Click()
{
    PendingCmd = 4;
    CH3->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue + 2));
}

void frmMain::Command11_Click()
{
    PendingCmd = 5;
    CH4->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue + 3));
}

void frmMain::Command31_Click()
{
    PendingCmd = 11;
    CH5->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue + 4));
}

void frmMain::Command30_Click()
{
    PendingCmd = 12;
    CH6->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue + 5));
}

void frmMain::Command29_Click()
{
    PendingCmd = 13;
    CH7->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue + 6));
}

void frmMain::Command28_Click()
{
    PendingCmd = 14;
    CH8->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue + 7));
}

void frmMain::Command12_Click()
{
    PendingCmd = 6;
    for (QLineEdit *box : {CH1, CH2, CH3, CH4, CH5, CH6, CH7, CH8})
        box->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::LiveValue, InputChannels));
}

// ---------------------------------------------------------------- temperature

void frmMain::Command25_Click()
{
    PendingCmd = 8;
    Send(*this, ReadPieces(Reg::Temperature));
}

// ---------------------------------------------------------------- sensor input type

void frmMain::Command26_Click()
{
    if (!ListChosen(*this, Array_type, tr("请先选择") + CrLf))
        return;
    PendingCmd = 0;
    uint8_t code = 0;
    ListIndex_to_type(static_cast<uint8_t>(Array_type->currentIndex()), code);
    Send(*this, WriteFieldPieces(Reg::SensorType, 0, code));
}

void frmMain::Command27_Click()
{
    PendingCmd = 20;
    Send(*this, ReadPieces(Reg::SensorType));
}

// ---------------------------------------------------------------- analog input type

void frmMain::Command41_Click()
{
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    if (!ListChosen(*this, Analog_type1, tr("请先选择") + CrLf))
        return;
    PendingCmd = 0;
    uint8_t code = 0;
    Analog_ListIndex_to_type(static_cast<uint8_t>(Analog_type1->currentIndex()), code);
    Send(*this, WriteFieldPieces(Reg::AnalogType + *ch, 0, code));
}

void frmMain::Command40_Click()
{
    PendingCmd = 21;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Analog_type1->setCurrentIndex(-1);
    Send(*this, ReadPieces(Reg::AnalogType + *ch));
}

void frmMain::Command24_Click()
{
    PendingCmd = 0;
    if (!ListChosen(*this, Analog_type1, tr("请先选择类型") + CrLf))
        return;
    uint8_t code = 0;
    Analog_ListIndex_to_type(static_cast<uint8_t>(Analog_type1->currentIndex()), code);
    Send(*this, SetAllPieces(Reg::AnalogType, code));
}

// ---------------------------------------------------------------- display mode

void frmMain::Command35_Click()
{
    PendingCmd = 0;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    if (!ListChosen(*this, disp_m, tr("请先选择模式") + CrLf))
        return;
    Send(*this, WriteFieldPieces(Reg::DisplayMode + *ch, 0, disp_m->currentIndex()));
}

void frmMain::Command34_Click()
{
    // The only read that stores its code once the channel is known.
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    PendingCmd = 22;
    disp_m->setCurrentIndex(-1);
    Send(*this, ReadPieces(Reg::DisplayMode + *ch));
}

void frmMain::Command33_Click()
{
    PendingCmd = 0;
    if (!ListChosen(*this, disp_m, tr("请先选择类型") + CrLf))
        return;
    Send(*this, SetAllPieces(Reg::DisplayMode, disp_m->currentIndex()));
}

// ---------------------------------------------------------------- conversion rate and enable

void frmMain::Command42_Click()
{
    PendingCmd = 0;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    // No rate chosen goes out as FF: the list itself is not checked.
    Send(*this, WriteFieldPieces(Reg::ConvRate + *ch, 0, CV_EN->currentIndex()));
}

void frmMain::Command43_Click()
{
    PendingCmd = 56;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    CV_EN->setCurrentIndex(-1);
    Send(*this, ReadPieces(Reg::ConvRate + *ch));
}

void frmMain::Command32_Click()
{
    PendingCmd = 0;
    if (!ListChosen(*this, CV_EN, tr("请先选择类型") + CrLf))
        return;
    Send(*this, SetAllPieces(Reg::ConvRate, CV_EN->currentIndex()));
}

// ---------------------------------------------------------------- sensor input enable
// Same register as the conversion rate: "关闭" writes 0, "开启" writes 1.

void frmMain::Command45_Click()
{
    PendingCmd = 0;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Send(*this, WriteFieldPieces(Reg::ConvRate + *ch, 0, Sensor_EN->currentIndex()));
}

void frmMain::Command44_Click()
{
    PendingCmd = 57;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Send(*this, ReadPieces(Reg::ConvRate + *ch));
}

// ---------------------------------------------------------------- physical limits

namespace
{

// A limit or calibration write: the word from the box's text first (a text that
// cannot be sent is refused with its reason), then the channel.
void SendEntryWord(frmMain &w, const EntryWord &entry, uint32_t reg)
{
    if (!entry.word) {
        w.MsgBox(entry.refusal + LastErrorText());
        return;
    }
    if (!InputChannel(w))
        return;
    Send(w, WritePieces(reg, *entry.word));
}

} // namespace

void frmMain::Command50_Click()
{
    PendingCmd = 0;
    const int ch = CHx->currentIndex();
    SendEntryWord(*this, LimitEntryWord(Conversion_H->text()), Reg::InUpper + ch);
}

void frmMain::Command51_Click()
{
    PendingCmd = 54;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Conversion_H->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::InUpper + *ch));
}

void frmMain::Command48_Click()
{
    PendingCmd = 0;
    const int ch = CHx->currentIndex();
    SendEntryWord(*this, LimitEntryWord(Conversion_L->text()), Reg::InLower + ch);
}

void frmMain::Command49_Click()
{
    PendingCmd = 55;
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Conversion_L->setText(QStringLiteral(" "));
    Send(*this, ReadPieces(Reg::InLower + *ch));
}

// ---------------------------------------------------------------- full-scale calibration
// One register for the module, yet both buttons want a channel chosen.

void frmMain::Command3_Click()
{
    PendingCmd = 0;
    SendEntryWord(*this, CalibrationEntryWord(just1->text()), Reg::Calibration);
}

void frmMain::Command2_Click()
{
    PendingCmd = 31;
    just1->setText(QStringLiteral(" "));
    if (!InputChannel(*this))
        return;
    just1->setText(QString());
    Send(*this, ReadPieces(Reg::Calibration));
}

// ---------------------------------------------------------------- raw readings

void frmMain::Command47_Click()
{
    PendingCmd = 60;
    CH_data16Bit->setText(QStringLiteral(" "));
    MAV->setText(QStringLiteral("---"));
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Send(*this, ReadPieces(Reg::RawLayout1 + *ch));
}

void frmMain::Command46_Click()
{
    PendingCmd = 61;
    CH_data16BitX2->setText(QStringLiteral(" "));
    MAV->setText(QStringLiteral("---"));
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Send(*this, ReadInputPieces(Reg::RawLayout1 + *ch));
}

void frmMain::Command52_Click()
{
    PendingCmd = 62;
    CH_data16BitKE->setText(QStringLiteral(" "));
    MAV->setText(QStringLiteral("---"));
    const auto ch = InputChannel(*this);
    if (!ch)
        return;
    Send(*this, ReadPieces(Reg::RawKestra + *ch));
}

// ---------------------------------------------------------------- decodes

namespace
{

// Selects position `index` of `list` when the list has it; leaves the list alone otherwise.
void SelectIfPresent(QComboBox *list, int index)
{
    if (index >= 0 && index < list->count())
        list->setCurrentIndex(index);
}

} // namespace

void frmMain::SetupInputCommands()
{
    const std::pair<QPushButton *, void (frmMain::*)()> handlers[] = {
        {Command8, &frmMain::Command8_Click},   {Command9, &frmMain::Command9_Click},
        {Command10, &frmMain::Command10_Click}, {Command11, &frmMain::Command11_Click},
        {Command31, &frmMain::Command31_Click}, {Command30, &frmMain::Command30_Click},
        {Command29, &frmMain::Command29_Click}, {Command28, &frmMain::Command28_Click},
        {Command12, &frmMain::Command12_Click}, {Command25, &frmMain::Command25_Click},
        {Command26, &frmMain::Command26_Click}, {Command27, &frmMain::Command27_Click},
        {Command41, &frmMain::Command41_Click}, {Command40, &frmMain::Command40_Click},
        {Command24, &frmMain::Command24_Click}, {Command35, &frmMain::Command35_Click},
        {Command34, &frmMain::Command34_Click}, {Command33, &frmMain::Command33_Click},
        {Command42, &frmMain::Command42_Click}, {Command43, &frmMain::Command43_Click},
        {Command32, &frmMain::Command32_Click}, {Command45, &frmMain::Command45_Click},
        {Command44, &frmMain::Command44_Click}, {Command50, &frmMain::Command50_Click},
        {Command51, &frmMain::Command51_Click}, {Command48, &frmMain::Command48_Click},
        {Command49, &frmMain::Command49_Click}, {Command3, &frmMain::Command3_Click},
        {Command2, &frmMain::Command2_Click},   {Command47, &frmMain::Command47_Click},
        {Command46, &frmMain::Command46_Click}, {Command52, &frmMain::Command52_Click},
    };
    for (const auto &[button, handler] : handlers)
        connect(button, &QPushButton::clicked, this, handler);

    // A signed value from reply bytes i and i + 1 into RegValue; false when the reply
    // is too short for them.
    auto signedAt = [this](int i) {
        const auto high = RxByte(i);
        const auto low = RxByte(i + 1);
        if (!high || !low)
            return false;
        byte_to_Integer(RegValue, *high, *low);
        return true;
    };

    // Live values, one channel each.
    const std::pair<int32_t, QLineEdit *> single[] = {{2, CH1},  {3, CH2},  {4, CH3},  {5, CH4},
                                                      {11, CH5}, {12, CH6}, {13, CH7}, {14, CH8}};
    for (const auto &[code, box] : single) {
        QLineEdit *target = box;
        RegisterDecode(code, [this, signedAt, target] {
            if (signedAt(3))
                target->setText(FormatTenths());
        });
    }
    // All eight: each channel whose two bytes arrived.
    RegisterDecode(6, [this, signedAt] {
        QLineEdit *boxes[] = {CH1, CH2, CH3, CH4, CH5, CH6, CH7, CH8};
        for (int i = 0; i < 8; ++i) {
            if (signedAt(3 + 2 * i))
                boxes[i]->setText(FormatTenths());
        }
    });
    RegisterDecode(8, [this, signedAt] {
        if (signedAt(3))
            NtcTemp->setText(FormatTenths());
    });

    // Types, mode, rate and enable: the register's low byte.
    RegisterDecode(20, [this] {
        if (const auto code = RxByte(4)) {
            uint8_t index = 0; // an unknown code stays at PT100
            type_to_ListIndex(*code, index);
            SelectIfPresent(Array_type, index);
        }
    });
    RegisterDecode(21, [this] {
        if (const auto code = RxByte(4)) {
            int16_t index = -1;
            Analog_type_to_ListIndex(*code, index);
            // An unknown code leaves the list without a selection.
            if (index < 0)
                Analog_type1->setCurrentIndex(-1);
            else
                SelectIfPresent(Analog_type1, index);
        }
    });
    RegisterDecode(22, [this] {
        if (const auto index = RxByte(4))
            SelectIfPresent(disp_m, *index);
    });
    RegisterDecode(56, [this] {
        if (const auto index = RxByte(4))
            SelectIfPresent(CV_EN, *index);
    });
    RegisterDecode(57, [this] {
        if (const auto index = RxByte(4))
            SelectIfPresent(Sensor_EN, *index);
    });

    // Calibration in whole units, limits in tenths (no error mark).
    RegisterDecode(31, [this, signedAt] {
        if (signedAt(3))
            just1->setText(FormatSingleShort(RegValue));
    });
    RegisterDecode(54, [this, signedAt] {
        if (signedAt(3))
            Conversion_H->setText(FormatTenthsPlain());
    });
    RegisterDecode(55, [this, signedAt] {
        if (signedAt(3))
            Conversion_L->setText(FormatTenthsPlain());
    });

    // Raw readings: the unsigned value, and its physical value by the analog input type
    // selected now (none selected leaves the caption as it is).
    const std::tuple<int32_t, QLineEdit *, RawLayout> raw[] = {
        {60, CH_data16Bit, RawLayout::Protocol1},
        {61, CH_data16BitX2, RawLayout::Protocol2},
        {62, CH_data16BitKE, RawLayout::Kestra},
    };
    for (const auto &[code, box, layout] : raw) {
        QLineEdit *target = box;
        const RawLayout which = layout;
        RegisterDecode(code, [this, target, which] {
            const auto high = RxByte(3);
            const auto low = RxByte(4);
            if (!high || !low)
                return;
            RawValue = *high * 256 + *low;
            target->setText(QString::number(RawValue));
            const auto caption = PhysicalValueCaption(which, Analog_type1->currentIndex(),
                                                      static_cast<uint16_t>(RawValue));
            if (caption)
                MAV->setText(*caption);
        });
    }
}
