#include "serial/qt_serial_library.h"

#include <utility>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>

#include "serial/line_tables.h"
#include "serial/posix_tty.h"

namespace
{
// Results of the library calls; 0 is success.
constexpr int kBadPort = -1;  // the port number is not open here
constexpr int kOpenFail = -2; // the device is missing, not a serial device, or held
constexpr int kBadParam = -3; // a code outside the library's tables
constexpr int kFail = -4;     // the device refused the setting

constexpr int32_t kDefaultWriteTimeoutMs = 500;

} // namespace

struct QtSerialLibrary::Port {
    QString device;
    bool pseudoTerminal = false;
    // Set when the device vanished while open; the port then stays in the
    // table (the caller still holds the number) and its reads fail.
    bool dead = false;
    int32_t baudRate = 0;
    int32_t writeTimeoutMs = kDefaultWriteTimeoutMs;
    std::unique_ptr<QSerialPort> serial;
    // Started whenever bytes come in from the device: QSerialPort takes them
    // into its buffer as soon as the event loop sees them (or a read looks).
    QElapsedTimer lastInput;
    // Told of arrivals and of the port's failure (sio_rxnotify).
    std::function<void()> notify;

    bool live() const { return !dead && serial && serial->isOpen(); }
};

QtSerialLibrary::QtSerialLibrary(std::function<QString(int)> deviceForPort)
    : devices_(std::move(deviceForPort))
{
}

QtSerialLibrary::~QtSerialLibrary()
{
    for (auto &[number, port] : ports_) {
        if (port->serial)
            port->serial->close();
    }
}

QtSerialLibrary::Port *QtSerialLibrary::find(int port)
{
    const auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second.get();
}

int QtSerialLibrary::sio_open(int port)
{
    if (find(port))
        return kOpenFail;
    const QString device = devices_.DeviceOf(port);
    const PosixTty::DeviceInfo info = PosixTty::InspectDevice(device);
    if (info.kind == PosixTty::DeviceKind::Missing ||
        info.kind == PosixTty::DeviceKind::NotCharDevice)
        return kOpenFail;

    auto p = std::make_unique<Port>();
    p->device = info.resolvedPath;
    p->pseudoTerminal = info.kind == PosixTty::DeviceKind::PseudoTerminal;
    p->serial = std::make_unique<QSerialPort>();
    p->serial->setPortName(p->device);
    if (!p->serial->open(QIODevice::ReadWrite))
        return kOpenFail;
    p->baudRate = p->serial->baudRate();

    // A device that vanishes (adapter pulled, other end of a virtual port
    // closed) keeps reporting errors; close it at the first one instead of
    // letting the read notifier fire without end.
    Port *raw = p.get();
    // The notice is called through a copy: the function it calls may replace it.
    QObject::connect(raw->serial.get(), &QSerialPort::errorOccurred, raw->serial.get(),
                     [raw](QSerialPort::SerialPortError error) {
                         if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
                             return;
                         raw->dead = true;
                         if (raw->serial->isOpen())
                             raw->serial->close();
                         if (const auto notify = std::exchange(raw->notify, {}))
                             notify();
                     });
    QObject::connect(raw->serial.get(), &QSerialPort::readyRead, raw->serial.get(), [raw] {
        raw->lastInput.start();
        if (const auto notify = raw->notify)
            notify();
    });
    ports_[port] = std::move(p);
    return 0;
}

int QtSerialLibrary::sio_close(int port)
{
    const auto it = ports_.find(port);
    if (it == ports_.end())
        return kBadPort;
    if (it->second->serial)
        it->second->serial->close();
    ports_.erase(it);
    return 0;
}

int QtSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    const int32_t rate = Global::BaudRateOfCode(baud);
    if (baud < 0 || rate <= 0)
        return kBadParam;

    QSerialPort::Parity parity;
    switch (mode & SioMode::PARITY_MASK) {
    case SioMode::P_NONE: parity = QSerialPort::NoParity; break;
    case SioMode::P_ODD: parity = QSerialPort::OddParity; break;
    case SioMode::P_EVEN: parity = QSerialPort::EvenParity; break;
    case SioMode::P_MRK: parity = QSerialPort::MarkParity; break;
    case SioMode::P_SPC: parity = QSerialPort::SpaceParity; break;
    default: return kBadParam;
    }
    const auto dataBits = static_cast<QSerialPort::DataBits>(5 + (mode & SioMode::DATABITS_MASK));
    const auto stopBits = (mode & SioMode::STOP_MASK) ? QSerialPort::TwoStop : QSerialPort::OneStop;

    if (!p->live())
        return kFail;
    QSerialPort &s = *p->serial;
    if (!s.setBaudRate(rate))
        return kFail;
    p->baudRate = rate;
    // A pseudo-terminal moves whole bytes: it has no parity bit and no
    // character size other than 8 bits, so framing it refuses counts as set.
    // A real port must take every setting.
    bool framed = s.setDataBits(dataBits);
    framed = s.setStopBits(stopBits) && framed;
    framed = s.setParity(parity) && framed;
    s.clearError();
    return framed || p->pseudoTerminal ? 0 : kFail;
}

int QtSerialLibrary::sio_flowctrl(int port, int mode)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    if (!p->live())
        return kFail;
    QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
    if (mode & 0x03)
        flow = QSerialPort::HardwareControl;
    else if (mode & 0x0C)
        flow = QSerialPort::SoftwareControl;
    return p->serial->setFlowControl(flow) ? 0 : kFail;
}

int QtSerialLibrary::sio_DTR(int port, int mode)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    if (!p->live())
        return kFail;
    // A pseudo-terminal has no modem lines; the level counts as set.
    if (p->serial->setDataTerminalReady(mode != 0) || p->pseudoTerminal) {
        p->serial->clearError();
        return 0;
    }
    return kFail;
}

int QtSerialLibrary::sio_RTS(int port, int mode)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    if (!p->live())
        return kFail;
    if (p->serial->setRequestToSend(mode != 0) || p->pseudoTerminal) {
        p->serial->clearError();
        return 0;
    }
    return kFail;
}

int32_t QtSerialLibrary::sio_getbaud(int port)
{
    Port *p = find(port);
    return p ? p->baudRate : kBadPort;
}

int QtSerialLibrary::sio_read(int port, uint8_t *buf, int len)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    // A device that went away fails the read: a reader waiting on it stops.
    if (!p->live() || len <= 0)
        return p->dead ? kFail : 0;
    QSerialPort &s = *p->serial;
    // Take in what the device holds without waiting; the event loop may not
    // have run since the bytes came. QSerialPort is asked only when the system
    // reports something to read: on an idle port its zero wait would fail with
    // a time-out error, to be cleared again, at every tick.
    if (PosixTty::InputReady(s.handle()) && !s.waitForReadyRead(0) && p->live())
        s.clearError();
    if (!p->live() || s.bytesAvailable() <= 0)
        return p->dead ? kFail : 0;
    const qint64 n = s.read(reinterpret_cast<char *>(buf), len);
    return n > 0 ? static_cast<int>(n) : 0;
}

int64_t QtSerialLibrary::sio_rxidle(int port)
{
    Port *p = find(port);
    if (!p || !p->live())
        return -1;
    if (p->serial->bytesAvailable() > 0)
        return 0;
    return p->lastInput.isValid() ? p->lastInput.elapsed() : -1;
}

int QtSerialLibrary::sio_write(int port, const uint8_t *buf, int len)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    if (!p->live())
        return kFail;
    if (len <= 0)
        return 0;
    QSerialPort &s = *p->serial;
    if (s.write(reinterpret_cast<const char *>(buf), len) != len)
        return kFail;
    QDeadlineTimer deadline(p->writeTimeoutMs);
    while (p->live() && s.bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!s.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
            break;
    }
    if (!p->live())
        return kFail;
    const qint64 left = s.bytesToWrite();
    if (left > 0) {
        // Timed out: what did not go is dropped, not sent late.
        s.clear(QSerialPort::Output);
    }
    s.clearError();
    return static_cast<int>(len - left);
}

int QtSerialLibrary::sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    if (totalTimeoutMs < 0)
        return kBadParam;
    p->writeTimeoutMs = totalTimeoutMs;
    return 0;
}

int QtSerialLibrary::sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs)
{
    Port *p = find(port);
    if (!p)
        return kBadPort;
    totalTimeoutMs = p->writeTimeoutMs;
    return 0;
}

bool QtSerialLibrary::sio_rxnotify(int port, std::function<void()> notify)
{
    Port *p = find(port);
    if (!p || !p->live()) {
        if (p)
            p->notify = {};
        return false;
    }
    p->notify = std::move(notify);
    return true;
}

bool QtSerialLibrary::WaitForInput(int port, int ms)
{
    Port *p = find(port);
    if (!p || !p->live())
        return false;
    if (p->serial->bytesAvailable() > 0)
        return true;
    const bool ready = p->serial->waitForReadyRead(ms);
    if (!ready && p->live())
        p->serial->clearError(); // the time-out
    return ready;
}

bool QtSerialLibrary::sio_bind(int port, const QString &device)
{
    devices_.Bind(port, device);
    return true;
}
