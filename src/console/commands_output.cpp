// The four analog outputs: the channel choice, the value modes, the present
// value and the power-up value of a channel, and the channel's input source,
// upper limit and lower limit (these three pairs are never shown).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/frmMain.h"
#include "module/number_text.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

using namespace tq08;

namespace
{
// The module keeps a limit in tenths in a signed 16-bit register.
constexpr int LimitMax = 3276;

// The unit the value boxes are in, by the two value-mode check boxes.
Unit ValueUnit(const QCheckBox *valueMode, const QCheckBox *currentMode)
{
    if (!valueMode->isChecked())
        return Unit::Raw;
    return currentMode->isChecked() ? Unit::Milliamps : Unit::Volts;
}
} // namespace

void frmMain::SetupOutputCommands()
{
    // A check box raises its Click also when its value is set from code.
    connect(AD_OR_MA, &QCheckBox::toggled, this, [this] { AD_OR_MA_Click(); });
    connect(V_OR_I, &QCheckBox::toggled, this, [this] { V_OR_I_Click(); });
    connect(Command13, &QPushButton::clicked, this, &frmMain::Command13_Click);
    connect(Command14, &QPushButton::clicked, this, &frmMain::Command14_Click);
    connect(Command37, &QPushButton::clicked, this, &frmMain::Command37_Click);
    connect(Command36, &QPushButton::clicked, this, &frmMain::Command36_Click);
    connect(Command18, &QPushButton::clicked, this, &frmMain::Command18_Click);
    connect(Command19, &QPushButton::clicked, this, &frmMain::Command19_Click);
    connect(Command16, &QPushButton::clicked, this, &frmMain::Command16_Click);
    connect(Command17, &QPushButton::clicked, this, &frmMain::Command17_Click);
    connect(Command53, &QPushButton::clicked, this, &frmMain::Command53_Click);
    connect(Command15, &QPushButton::clicked, this, &frmMain::Command15_Click);

    RegisterDecode(16, [this] { ShowOutputValue(DAC1); });
    RegisterDecode(17, [this] { ShowOutputValue(init_data); });
    RegisterDecode(28, [this] { SelectFromReply(DACOUT_Type1); });
    RegisterDecode(32, [this] { ShowLimit(ADCOUT1_H); });
    RegisterDecode(33, [this] { ShowLimit(ADCOUT1_L); });
}

void frmMain::AD_OR_MA_Click()
{
    AD_OR_MA->setText(AD_OR_MA->isChecked() ? tr("电压电流值") : tr("AD值"));
}

void frmMain::V_OR_I_Click()
{
    V_OR_I->setText(V_OR_I->isChecked() ? tr("电流") : tr("电压"));
}

bool frmMain::RefuseWithoutChannel()
{
    if (DACch->currentIndex() >= 0)
        return false;
    MsgBox(tr("请先选择通道") + QStringLiteral("\r\n") + LastErrorText());
    return true;
}

void frmMain::SetOutputValue(QLineEdit *box, uint16_t firstRegister)
{
    // A refused set still replaces the code of an outstanding read.
    PendingCmd = 0;
    if (RefuseWithoutChannel())
        return;
    const auto number = ParseNumber(box->text());
    if (!number) {
        box->setText(QString());
        MsgBox(tr("请先输入数值") + QStringLiteral("\r\n") + LastErrorText());
        return;
    }
    const Unit unit = ValueUnit(AD_OR_MA, V_OR_I);
    const auto value = RawOfValue(*number, unit);
    if (!value) {
        MsgBox(tr("数值超出范围"));
        return;
    }
    const auto fields = OutputWriteFields(*value, unit);
    SendToStation(WriteFieldPieces(firstRegister + DACch->currentIndex(), fields.high, fields.low));
}

void frmMain::SetLimitWord(QLineEdit *box, uint16_t firstRegister)
{
    if (RefuseWithoutChannel())
        return;
    const auto number = ParseNumber(box->text());
    if (!number) {
        MsgBox(tr("请先输入数值") + QStringLiteral("\r\n") + LastErrorText());
        return;
    }
    // Tenths in the text are rounded away; the module keeps the value times 10.
    const auto whole = RoundToInt16(*number);
    if (!whole || *whole < -LimitMax || *whole > LimitMax) {
        MsgBox(tr("数值超出范围（-3276~3276）"));
        return;
    }
    const auto word = static_cast<uint16_t>(static_cast<int16_t>(*whole * 10));
    SendToStation(WritePieces(firstRegister + DACch->currentIndex(), word), 0);
}

void frmMain::ShowOutputValue(QLineEdit *box)
{
    if (const auto raw = ReplyWord(RxFrame))
        box->setText(OutputValueText(*raw, ValueUnit(AD_OR_MA, V_OR_I)));
}

void frmMain::ShowLimit(QLineEdit *box)
{
    const auto high = ReplyByte(RxFrame, 3);
    const auto low = ReplyByte(RxFrame, 4);
    if (!high || !low)
        return;
    byte_to_Integer(RegValue, *high, *low);
    box->setText(FormatTenthsPlain());
}

void frmMain::Command13_Click()
{
    SetOutputValue(DAC1, Reg::OutPresent);
}

void frmMain::Command14_Click()
{
    if (RefuseWithoutChannel())
        return;
    PendingCmd = 16;
    DAC1->setText(QStringLiteral(" "));
    SendToStation(ReadPieces(Reg::OutPresent + DACch->currentIndex()));
}

void frmMain::Command37_Click()
{
    SetOutputValue(init_data, Reg::OutPowerUp);
}

void frmMain::Command36_Click()
{
    // No channel check: without one the read goes one register below CH1's.
    PendingCmd = 17;
    init_data->setText(QStringLiteral(" "));
    SendToStation(ReadPieces(Reg::OutPowerUp + DACch->currentIndex()));
}

void frmMain::Command18_Click()
{
    if (RefuseWithoutChannel() || RefuseWithoutSelection(DACOUT_Type1))
        return;
    SendToStation(
        WriteFieldPieces(Reg::OutSource + DACch->currentIndex(), 0, DACOUT_Type1->currentIndex()),
        0);
}

void frmMain::Command19_Click()
{
    PendingCmd = 28;
    DACOUT_Type1->setCurrentIndex(-1);
    SendToStation(ReadPieces(Reg::OutSource + DACch->currentIndex()));
}

void frmMain::Command16_Click()
{
    SetLimitWord(ADCOUT1_H, Reg::OutUpper);
}

void frmMain::Command17_Click()
{
    PendingCmd = 32;
    ADCOUT1_H->setText(QStringLiteral(" "));
    SendToStation(ReadPieces(Reg::OutUpper + DACch->currentIndex()));
}

void frmMain::Command53_Click()
{
    SetLimitWord(ADCOUT1_L, Reg::OutLower);
}

void frmMain::Command15_Click()
{
    PendingCmd = 33;
    ADCOUT1_L->setText(QStringLiteral(" "));
    SendToStation(ReadPieces(Reg::OutLower + DACch->currentIndex()));
}
