// The module's own communication settings: baud rate, parity, stop bits,
// station address, random ID, the reset of the communication parameters and
// the restart.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "console/frmMain.h"
#include "module/number_text.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

using namespace tq08;

// Ties the buttons to their handlers and the reply codes to their decoders. Codes 7, 9, 10, 15, 50
// and 51 are the ones the click handlers put into PendingCmd, so a code must be changed in both
// places. Setting writes use 0, for which no decoder is registered here.
void frmMain::SetupCommCommands()
{
    connect(Command7, &QPushButton::clicked, this, &frmMain::Command7_Click);
    connect(Command6, &QPushButton::clicked, this, &frmMain::Command6_Click);
    connect(Command57, &QPushButton::clicked, this, &frmMain::Command57_Click);
    connect(Command60, &QPushButton::clicked, this, &frmMain::Command60_Click);
    connect(Command65, &QPushButton::clicked, this, &frmMain::Command65_Click);
    connect(Command64, &QPushButton::clicked, this, &frmMain::Command64_Click);
    connect(Command20, &QPushButton::clicked, this, &frmMain::Command20_Click);
    connect(Command21, &QPushButton::clicked, this, &frmMain::Command21_Click);
    connect(Command58, &QPushButton::clicked, this, &frmMain::Command58_Click);
    connect(Command22, &QPushButton::clicked, this, &frmMain::Command22_Click);
    connect(Command59, &QPushButton::clicked, this, &frmMain::Command59_Click);

    // The echo of the reset write repeats the reset word in bytes 4 and 5.
    RegisterDecode(7, [this] {
        if (EchoesWord(RxFrame, moduleWords.reset))
            MsgBox(tr("复位成功") + LastErrorText());
    });
    RegisterDecode(9, [this] { ShowRegisterNumber(fhGPRSaddr); });
    RegisterDecode(10, [this] { SelectFromReply(bt); });
    RegisterDecode(15, [this] { ShowRegisterNumber(random_ID); });
    RegisterDecode(50, [this] { SelectFromReply(usart_stop); });
    RegisterDecode(51, [this] { SelectFromReply(usart_PS); });
}

// Sends nothing when there is no station prefix. A code passed in is stored only after that check,
// so a refused write or reset leaves PendingCmd as it was, and it is stored before sending so that
// it is set when the reply comes.
void frmMain::SendToStation(const QString &afterPrefix, std::optional<int32_t> codeOnSend)
{
    const auto prefix = StationPrefix();
    if (!prefix)
        return;
    if (codeOnSend)
        PendingCmd = *codeOnSend;
    SendHexCommand(*prefix + afterPrefix);
}

void frmMain::SelectFromReply(QComboBox *list)
{
    // A position the list does not have leaves it as it stands.
    const auto position = ReplyCode(RxFrame);
    if (position && *position < list->count())
        list->setCurrentIndex(*position);
}

// A reply without a word leaves the box as the click handler blanked it.
void frmMain::ShowRegisterNumber(QLineEdit *box)
{
    if (const auto word = ReplyWord(RxFrame))
        box->setText(QString::number(*word));
}

// Returns true when the caller must stop. The read handlers clear the selection, so a write after
// an unanswered read is refused until the user picks an entry.
bool frmMain::RefuseWithoutSelection(const QComboBox *list)
{
    if (list->currentIndex() >= 0)
        return false;
    MsgBox(tr("请先选择") + QStringLiteral("\r\n") + LastErrorText());
    return true;
}

// The selection is cleared before the read so that the old setting cannot pass for the module's
// answer. The other read handlers here blank their list or box for the same reason.
void frmMain::Command7_Click()
{
    PendingCmd = 10;
    bt->setCurrentIndex(-1);
    SendToStation(ReadPieces(Reg::BaudCode));
}

void frmMain::Command6_Click()
{
    if (RefuseWithoutSelection(bt))
        return;
    // The position in the list is itself the code written, and SelectFromReply uses the same
    // mapping for reads. Reordering the entries would therefore change what is sent. The parity
    // and stop bit lists work the same way.
    SendToStation(WriteFieldPieces(Reg::BaudCode, 0, bt->currentIndex()), 0);
}

void frmMain::Command57_Click()
{
    PendingCmd = 51;
    usart_PS->setCurrentIndex(-1);
    SendToStation(ReadPieces(Reg::ParityCode));
}

void frmMain::Command60_Click()
{
    if (RefuseWithoutSelection(usart_PS))
        return;
    SendToStation(WriteFieldPieces(Reg::ParityCode, 0, usart_PS->currentIndex()), 0);
}

void frmMain::Command65_Click()
{
    PendingCmd = 50;
    usart_stop->setCurrentIndex(-1);
    SendToStation(ReadPieces(Reg::StopCode));
}

void frmMain::Command64_Click()
{
    if (RefuseWithoutSelection(usart_stop))
        return;
    SendToStation(WriteFieldPieces(Reg::StopCode, 0, usart_stop->currentIndex()), 0);
}

void frmMain::Command20_Click()
{
    PendingCmd = 9;
    fhGPRSaddr->setText(QStringLiteral(" "));
    SendToStation(ReadPieces(Reg::Address));
}

void frmMain::Command21_Click()
{
    // Only the two low bytes of the address reach the module; a text that is
    // no whole number in the 32-bit range is refused and nothing is sent.
    const auto number = ParseNumber(fhGPRSaddr->text());
    if (!number) {
        MsgBox(tr("请先输入数值") + QStringLiteral("\r\n") + LastErrorText());
        return;
    }
    // Tested apart from the parsing so that a number that is too large gets its own message,
    // naming the range.
    const auto value = RoundToInt32(*number);
    if (!value) {
        MsgBox(tr("站地址超出范围（-2147483648~2147483647）"));
        return;
    }
    // Splits the address into high and low byte: 300 gives 1 and 44.
    SendToStation(WriteFieldPieces(Reg::Address, *value / 256, *value % 256), 0);
}

void frmMain::Command58_Click()
{
    PendingCmd = 15;
    random_ID->setText(QStringLiteral(" "));
    SendToStation(ReadPieces(Reg::RandomId));
}

// Sends code 7 along, so the decoder set up above can check the echoed word and report success.
void frmMain::Command22_Click()
{
    SendToStation(WritePieces(Reg::Reset, moduleWords.reset), 7);
}

// Uses code 0, so unlike the reset it brings no message of success from the decoders above.
void frmMain::Command59_Click()
{
    SendToStation(WritePieces(Reg::Restart, moduleWords.restart), 0);
}
