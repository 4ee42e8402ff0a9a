#include "console/frmMain.h"

#include <cmath>
#include <limits>
#include <vector>

#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>
#include <QTimer>

#include "autodetect/cAutoComm.h"
#include "codec/codec.h"
#include "console/maker.h"
#include "module/number_text.h"
#include "module/replies.h"
#include "module/requests.h"
#include "module/word_settings.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"

namespace
{
constexpr int ClientWidth = 450;  // 6750 twips
constexpr int ClientHeight = 551; // 8265 twips
constexpr int ResponseDelayMs = 300;

// A stored setting read as a whole number; std::nullopt when absent or not whole.
std::optional<int32_t> WholeNumber(const QVariant &value)
{
    if (!value.isValid())
        return std::nullopt;
    const auto d = ParseNumber(value.toString());
    if (!d || *d != std::floor(*d))
        return std::nullopt;
    return RoundToInt32(*d);
}
} // namespace

frmMain::frmMain(const ConsoleServices &services_, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      services(services_)
{
    // The icon lives in the program's static library; make sure its resources are linked.
    Q_INIT_RESOURCE(console);
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(AppTitle() + QStringLiteral(" ") + QString::fromLatin1(MakerUrl).toUpper());
    setWindowIcon(QIcon(QStringLiteral(":/console/tq08r-console.png")));
    setFixedSize(ClientWidth, ClientHeight);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(ResponseDelayMs);
    // A coarse timer may fire up to 5 % (15 ms) away from its 300 ms, which a reply's
    // handling and every step of the port search would carry.
    Timer1->setTimerType(Qt::PreciseTimer);
    timerPCComm = new QTimer(this);
    timerPCComm->setObjectName(QStringLiteral("timerPCComm"));

    CreateControls();

    connect(Timer1, &QTimer::timeout, this, &frmMain::Timer1_Timer);
    connect(cmdOpenPort, &QPushButton::clicked, this, &frmMain::cmdOpenPort_Click);
    connect(cmdClosePort, &QPushButton::clicked, this, &frmMain::cmdClosePort_Click);
    connect(Command23, &QPushButton::clicked, this, &frmMain::Command23_Click);
    // Also raised when a reply selects the position from code.
    connect(bt, &QComboBox::currentIndexChanged, this, &frmMain::bt_Click);

    SetupCommCommands();
    SetupOutputCommands();
    SetupInputCommands();
    SetupAutoDetect();
}

frmMain::~frmMain()
{
    Form_Unload();
}

void frmMain::Show()
{
    if (!loaded_)
        Form_Load();
    if (!shownOnce_) {
        shownOnce_ = true;
        QScreen *scr = screen() ? screen() : QGuiApplication::primaryScreen();
        if (scr) {
            QRect area = scr->availableGeometry();
            move(area.center() - QPoint(ClientWidth / 2, ClientHeight / 2));
        }
    }
    show();
}

// ---------------------------------------------------------------- window life

void frmMain::Form_Load()
{
    if (loaded_)
        return;
    loaded_ = true;
    AllowMonitor = true;
    // A word that is missing or damaged in the settings gives the default.
    if (const auto settings = OpenAppSettings())
        moduleWords = ModuleWords::Read(*settings);
    oComm = new cComm(*services.serial, *services.clock, this);
    connect(oComm, &cComm::OnComm, this, &frmMain::oComm_OnComm);
    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    oComm->InitObject(timerPCComm);
    SetButtonState();

    std::vector<int32_t> list;
    const int32_t n = oComm->GetComPortList(list);
    if (n <= 0) {
        MsgBox(tr("未发现串口!"), MsgIcon::Information, tr("警告"));
    } else {
        ComboPort->clear();
        for (int32_t i = 0; i < n && i < static_cast<int32_t>(list.size()); ++i)
            ComboPort->addItem(QStringLiteral("COM%1").arg(list[static_cast<size_t>(i)]));
        RestorePortChoice();
    }
    RestoreBaudrate();
}

// The open button stores the position of the chosen port and, beside it, the port's
// name. The name wins: the list is rebuilt from the ports present at each start, so the
// same position may name another port. Settings that carry only a position (written by
// an older installation) select that position when the list has it.
void frmMain::RestorePortChoice()
{
    auto settings = OpenAppSettings();
    const QString name = settings->value(QStringLiteral("Config/ComPortName")).toString();
    int index = -1;
    if (!name.isEmpty()) {
        index = ComboPort->findText(name.trimmed(), Qt::MatchFixedString);
    } else if (auto v = WholeNumber(settings->value(QStringLiteral("Config/ComPort")))) {
        if (*v >= 0 && *v < ComboPort->count())
            index = *v;
    }
    ComboPort->setCurrentIndex(index);
}

void frmMain::RestoreBaudrate()
{
    auto settings = OpenAppSettings();
    int index = 0;
    if (auto v = WholeNumber(settings->value(QStringLiteral("Config/Baudrate")))) {
        if (*v >= 0 && *v < Combt->count())
            index = *v;
    }
    Combt->setCurrentIndex(index);
}

void frmMain::Form_Unload()
{
    if (!oComm && !oAC)
        return;
    if (oComm)
        oComm->CloseComm();
    delete oAC;
    oAC = nullptr;
    delete oComm;
    oComm = nullptr;
    Timer1->stop();
    loaded_ = false;
}

void frmMain::closeEvent(QCloseEvent *event)
{
    Form_Unload();
    event->accept();
}

// ---------------------------------------------------------------- port panel

void frmMain::SetButtonState()
{
    const bool open = oComm && oComm->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click()
{
    const QString entry = ComboPort->currentText();
    if (entry.isEmpty() || !oComm)
        return;
    const int32_t port = entry.mid(3).toInt();
    const int32_t rate = Combt->currentText().toInt();
    oComm->OpenComm(port, rate, StopBit->currentIndex(), Parity->currentIndex());
    SetButtonState();

    auto settings = OpenAppSettings();
    settings->setValue(QStringLiteral("Config/ComPort"),
                       QString::number(ComboPort->currentIndex()));
    settings->setValue(QStringLiteral("Config/Baudrate"), QString::number(Combt->currentIndex()));
    settings->setValue(QStringLiteral("Config/ComPortName"), entry);
    settings->sync();

    Command1->setEnabled(false);
    Combt->setEnabled(false);
    StopBit->setEnabled(false);
    Parity->setEnabled(false);
}

void frmMain::cmdClosePort_Click()
{
    if (oComm)
        oComm->CloseComm();
    SetButtonState();
    Command1->setEnabled(true);
    Combt->setEnabled(true);
    StopBit->setEnabled(true);
    Parity->setEnabled(true);
}

void frmMain::bt_Click()
{
    if (bt->currentIndex() == 8)
        bt->setCurrentIndex(5);
}

void frmMain::bt_Change()
{
    bt_Click();
}

void frmMain::bt_Validate()
{
    bt_Click();
}

// ---------------------------------------------------------------- engine

void frmMain::MsgBox(const QString &text, MsgIcon icon, const QString &title)
{
    if (services.messages)
        services.messages->show(this, text, title.isEmpty() ? AppTitle() : title, icon);
}

void frmMain::SendHexCommand(const QString &text)
{
    const auto frame = tq08::RequestFrame(text);
    // A request text that is no hex text is refused: nothing goes out.
    if (!frame)
        return;
    if (oComm && oComm->PortOpen()) {
        oComm->SendData(*frame);
        if (AllowMonitor)
            AppendMonitor(tq08::SentRecord(*frame));
    } else {
        MsgBox(tr("串口未打开!"), MsgIcon::Information);
    }
}

void frmMain::AppendMonitor(const QString &text)
{
    // The document keeps lines as blocks; CR LF is one line break.
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line += QLatin1Char('\n');
    QTextCursor cursor(txtMonitor->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(line);
    // The caret goes after the last character, so the box shows the end.
    txtMonitor->setTextCursor(cursor);
    txtMonitor->ensureCursorVisible();
}

QString frmMain::MonitorText() const
{
    QString text = txtMonitor->toPlainText();
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text;
}

void frmMain::Command23_Click()
{
    txtMonitor->setPlainText(QStringLiteral(" "));
    txtMonitor->moveCursor(QTextCursor::End);
}

void frmMain::oComm_OnComm()
{
    if (PendingCmd == -1)
        return;
    Timer1->stop();
    Timer1->start(ResponseDelayMs);
}

void frmMain::Timer1_Timer()
{
    // A running port search drives Timer1 with intervals of its own; its ticks
    // are not the window's to stop, whichever handler Qt calls first.
    if (PendingCmd == -1 && oAC && oAC->IsRunning())
        return;
    Timer1->stop();
    if (PendingCmd != -1)
        HandleResponse();
}

void frmMain::RegisterDecode(int32_t code, std::function<void()> decode)
{
    decodes_[code] = std::move(decode);
}

std::optional<uint8_t> frmMain::RxByte(int i) const
{
    return tq08::ReplyByte(RxFrame, i);
}

void frmMain::HandleResponse()
{
    if (PendingCmd == -1 || !oComm)
        return;
    RxFrame = oComm->GetData();
    if (RxFrame.size() < 2)
        return;
    if (RxFrame.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max()) ||
        !CheckCRC(RxFrame, static_cast<int16_t>(RxFrame.size())))
        return;
    // A decode may show a modal box, behind which the timers run on and the next burst
    // can be taken into RxFrame; the line logged afterwards is this reply's own.
    const ByteArray frame = RxFrame;
    auto it = decodes_.find(PendingCmd);
    if (it != decodes_.end() && it->second) {
        // A decode step that cannot be done is skipped; the frame is logged in any case.
        try {
            it->second();
        } catch (...) {
        }
    }
    if (AllowMonitor)
        AppendMonitor(tq08::ReceivedRecord(frame));
}

void frmMain::byte_to_Integer(float &value, uint8_t high, uint8_t low)
{
    RawValue = tq08::SignedWord(high, low);
    value = static_cast<float>(RawValue);
}

QString frmMain::FormatTenthsPlain() const
{
    return tq08::TenthsText(RegValue, false);
}

QString frmMain::FormatTenths() const
{
    return tq08::TenthsText(RegValue, true);
}

std::optional<QString> frmMain::StationPrefix()
{
    // The number typed, rounded with halves to the even neighbour; no request goes out
    // with an address the user did not give.
    const auto station = ParseInt32(Slaveaddr->text());
    if (!station) {
        MsgBox(tr("站地址无效，请在站地址框中输入整数（广播请用0）!"), MsgIcon::Information);
        return std::nullopt;
    }
    return tq08::StationPrefix(*station);
}
