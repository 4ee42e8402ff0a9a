// The four analog outputs: the channel choice, the value modes, the present
// value and the power-up value of a channel, and the channel's input source,
// upper limit and lower limit (these three pairs are never shown).
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/frmMain.h"
#include "console/number_text.h"

namespace
{

// Full scale of the DA value: 10 V or 20 mA.
constexpr double FullScale = 16000;
constexpr double FullScaleVolts = 10;
constexpr double FullScaleMilliamps = 20;
// The module keeps a limit in tenths in a signed 16-bit register.
constexpr int LimitMax = 3276;

QString Fields(int64_t high, int64_t low)
{
    return QLatin1Char(' ') + TwoDigit(high) + QLatin1Char(' ') + TwoDigit(low);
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
    AD_OR_MA->setText(AD_OR_MA->isChecked() ? QStringLiteral("电压电流值")
                                            : QStringLiteral("AD值"));
}

void frmMain::V_OR_I_Click()
{
    V_OR_I->setText(V_OR_I->isChecked() ? QStringLiteral("电流") : QStringLiteral("电压"));
}

bool frmMain::RefuseWithoutChannel()
{
    if (DACch->currentIndex() >= 0)
        return false;
    MsgBox(QStringLiteral("请先选择通道\r\n") + LastErrorText());
    return true;
}

void frmMain::SetOutputValue(QLineEdit *box, int firstRegisterLow)
{
    // A refused set still replaces the code of an outstanding read.
    PendingCmd = 0;
    if (RefuseWithoutChannel())
        return;
    const auto number = ParseNumber(box->text());
    if (!number) {
        box->setText(QString());
        MsgBox(QStringLiteral("请先输入数值\r\n") + LastErrorText());
        return;
    }
    int32_t high = 0;
    int32_t low = 0;
    if (AD_OR_MA->isChecked()) {
        const double scale = V_OR_I->isChecked() ? FullScaleMilliamps : FullScaleVolts;
        const auto value = RoundToInt32(*number * FullScale / scale);
        if (!value) {
            MsgBox(QStringLiteral("数值超出范围"));
            return;
        }
        // The value's 16-bit two's complement.
        low = *value & 0xFF;
        high = (*value - low) / 256;
    } else {
        const auto value = RoundToInt32(*number);
        if (!value) {
            MsgBox(QStringLiteral("数值超出范围"));
            return;
        }
        // Truncated division: the low part keeps the sign of the value.
        high = *value / 256;
        low = *value % 256;
    }
    const int ch = DACch->currentIndex();
    SendToStation(QStringLiteral(" 06 01 ") + TwoDigit(firstRegisterLow + ch) + Fields(high, low));
}

void frmMain::SetLimitWord(QLineEdit *box, int firstRegisterLow)
{
    if (RefuseWithoutChannel())
        return;
    const auto number = ParseNumber(box->text());
    if (!number) {
        MsgBox(QStringLiteral("请先输入数值\r\n") + LastErrorText());
        return;
    }
    // Tenths in the text are rounded away; the module keeps the value times 10.
    const auto whole = RoundToInt16(*number);
    if (!whole || *whole < -LimitMax || *whole > LimitMax) {
        MsgBox(QStringLiteral("数值超出范围（-3276~3276）"));
        return;
    }
    const auto word = static_cast<uint16_t>(static_cast<int16_t>(*whole * 10));
    const int ch = DACch->currentIndex();
    SendToStation(QStringLiteral(" 06 02 ") + TwoDigit(firstRegisterLow + ch) +
                      Fields(word >> 8, word & 0xFF),
                  0);
}

void frmMain::ShowOutputValue(QLineEdit *box)
{
    const auto high = RxByte(3);
    const auto low = RxByte(4);
    if (!high || !low)
        return;
    const int v = *high * 256 + *low;
    if (!AD_OR_MA->isChecked())
        box->setText(QString::number(v));
    else if (V_OR_I->isChecked())
        box->setText(FormatFixed4(v * FullScaleMilliamps / FullScale));
    else
        box->setText(FormatFixed4(v * FullScaleVolts / FullScale));
}

void frmMain::ShowLimit(QLineEdit *box)
{
    const auto high = RxByte(3);
    const auto low = RxByte(4);
    if (!high || !low)
        return;
    byte_to_Integer(RegValue, *high, *low);
    box->setText(FormatTenthsPlain());
}

void frmMain::Command13_Click()
{
    SetOutputValue(DAC1, 0xA4);
}

void frmMain::Command14_Click()
{
    if (RefuseWithoutChannel())
        return;
    PendingCmd = 16;
    DAC1->setText(QStringLiteral(" "));
    SendToStation(QStringLiteral(" 03 01 ") + TwoDigit(0xA4 + DACch->currentIndex()) +
                  QStringLiteral(" 00 01"));
}

void frmMain::Command37_Click()
{
    SetOutputValue(init_data, 0xF4);
}

void frmMain::Command36_Click()
{
    // No channel check: without one the read goes one register below CH1's.
    PendingCmd = 17;
    init_data->setText(QStringLiteral(" "));
    SendToStation(QStringLiteral(" 03 01 ") + TwoDigit(0xF4 + DACch->currentIndex()) +
                  QStringLiteral(" 00 01"));
}

void frmMain::Command18_Click()
{
    if (RefuseWithoutChannel() || RefuseWithoutSelection(DACOUT_Type1))
        return;
    SendToStation(QStringLiteral(" 06 02 ") + TwoDigit(0x08 + DACch->currentIndex()) +
                      QStringLiteral(" 00 ") + TwoDigit(DACOUT_Type1->currentIndex()),
                  0);
}

void frmMain::Command19_Click()
{
    PendingCmd = 28;
    DACOUT_Type1->setCurrentIndex(-1);
    SendToStation(QStringLiteral(" 03 02 ") + TwoDigit(0x08 + DACch->currentIndex()) +
                  QStringLiteral(" 00 01"));
}

void frmMain::Command16_Click()
{
    SetLimitWord(ADCOUT1_H, 0x1C);
}

void frmMain::Command17_Click()
{
    PendingCmd = 32;
    ADCOUT1_H->setText(QStringLiteral(" "));
    SendToStation(QStringLiteral(" 03 02 ") + TwoDigit(0x1C + DACch->currentIndex()) +
                  QStringLiteral(" 00 01"));
}

void frmMain::Command53_Click()
{
    SetLimitWord(ADCOUT1_L, 0x30);
}

void frmMain::Command15_Click()
{
    PendingCmd = 33;
    ADCOUT1_L->setText(QStringLiteral(" "));
    SendToStation(QStringLiteral(" 03 02 ") + TwoDigit(0x30 + DACch->currentIndex()) +
                  QStringLiteral(" 00 01"));
}
