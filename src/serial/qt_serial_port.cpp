#include "serial/qt_serial_port.h"

#include <cerrno>
#include <utility>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QSerialPort>

#include "serial/posix_tty.h"
#include "serial/process_platform.h"
#include "serial/serial_library.h"

namespace
{
using namespace PortResult;

class QtSerialPort : public Port
{
public:
    QtSerialPort(std::unique_ptr<QSerialPort> serial, bool pseudoTerminal)
        : serial_(std::move(serial)), pseudoTerminal_(pseudoTerminal)
    {
        baudRate_ = serial_->baudRate();
        QSerialPort *s = serial_.get();
        // A device that vanishes (adapter pulled, other end of a virtual port
        // closed) keeps reporting errors; close it at the first one instead
        // of letting the read notifier fire without end. The notice is called
        // through a copy: the function it calls may replace it.
        QObject::connect(s, &QSerialPort::errorOccurred, s, [this](QSerialPort::SerialPortError e) {
            if (e != QSerialPort::ResourceError && e != QSerialPort::ReadError)
                return;
            dead_ = true;
            if (serial_->isOpen())
                serial_->close();
            if (const auto notify = std::exchange(notify_, {}))
                notify();
        });
        QObject::connect(s, &QSerialPort::readyRead, s, [this] {
            lastInput_.start();
            if (const auto notify = notify_)
                notify();
        });
    }
    ~QtSerialPort() override { Close(); }

    bool IsOpen() const override { return !dead_ && serial_ && serial_->isOpen(); }

    void Close() override
    {
        if (!serial_)
            return;
        QObject::disconnect(serial_.get(), nullptr, nullptr, nullptr);
        serial_->close();
        serial_.reset();
        notify_ = {};
    }

    int SetLine(int32_t rate, int mode) override
    {
        QSerialPort::Parity parity;
        switch (mode & SioMode::PARITY_MASK) {
        case SioMode::P_NONE: parity = QSerialPort::NoParity; break;
        case SioMode::P_ODD: parity = QSerialPort::OddParity; break;
        case SioMode::P_EVEN: parity = QSerialPort::EvenParity; break;
        case SioMode::P_MRK: parity = QSerialPort::MarkParity; break;
        case SioMode::P_SPC: parity = QSerialPort::SpaceParity; break;
        default: return BadParam;
        }
        const auto dataBits = static_cast<QSerialPort::DataBits>(5 + (mode & SioMode::DATABITS_MASK));
        const auto stopBits = (mode & SioMode::STOP_MASK) ? QSerialPort::TwoStop : QSerialPort::OneStop;
        if (!IsOpen())
            return Fail;
        QSerialPort &s = *serial_;
        if (!s.setBaudRate(rate))
            return Fail;
        baudRate_ = rate;
        // A pseudo-terminal moves whole bytes: it has no parity bit and no
        // character size other than 8 bits, so framing it refuses counts as
        // set. A real port must take every setting.
        bool framed = s.setDataBits(dataBits);
        framed = s.setStopBits(stopBits) && framed;
        framed = s.setParity(parity) && framed;
        s.clearError();
        return framed || pseudoTerminal_ ? 0 : Fail;
    }

    int32_t Rate() const override { return baudRate_; }

    int SetFlow(int mode) override
    {
        if (!IsOpen())
            return Fail;
        QSerialPort::FlowControl flow = QSerialPort::NoFlowControl;
        if (mode & 0x03)
            flow = QSerialPort::HardwareControl;
        else if (mode & 0x0C)
            flow = QSerialPort::SoftwareControl;
        return serial_->setFlowControl(flow) ? 0 : Fail;
    }

    // A pseudo-terminal has no modem lines; the level counts as set.
    int SetDtr(bool on) override
    {
        return ModemLine(IsOpen() && serial_->setDataTerminalReady(on));
    }
    int SetRts(bool on) override { return ModemLine(IsOpen() && serial_->setRequestToSend(on)); }

    std::optional<LineCounters> Counters() override
    {
        if (!IsOpen() || pseudoTerminal_)
            return std::nullopt;
        return PosixTty::ReadCounters(serial_->handle());
    }

    int Read(uint8_t *buf, int len) override
    {
        // A device that went away fails the read: a reader waiting on it stops.
        if (!IsOpen() || len <= 0)
            return dead_ ? Fail : 0;
        QSerialPort &s = *serial_;
        // Take in what the device holds without waiting; the event loop may
        // not have run since the bytes came. QSerialPort is asked only when
        // the system reports something to read: on an idle port its zero wait
        // would fail with a time-out error, to be cleared again, at every tick.
        if (PosixTty::InputReady(s.handle()) && !s.waitForReadyRead(0) && IsOpen())
            s.clearError();
        if (!IsOpen() || s.bytesAvailable() <= 0)
            return dead_ ? Fail : 0;
        const qint64 n = s.read(reinterpret_cast<char *>(buf), len);
        return n > 0 ? static_cast<int>(n) : 0;
    }

    int64_t RxIdle() override
    {
        if (!IsOpen())
            return -1;
        if (serial_->bytesAvailable() > 0)
            return 0;
        return lastInput_.isValid() ? lastInput_.elapsed() : -1;
    }

    int Write(const uint8_t *buf, int len) override
    {
        if (!IsOpen())
            return Fail;
        if (len <= 0)
            return 0;
        QSerialPort &s = *serial_;
        if (s.write(reinterpret_cast<const char *>(buf), len) != len)
            return Fail;
        QDeadlineTimer deadline(writeTimeoutMs_);
        while (IsOpen() && s.bytesToWrite() > 0 && !deadline.hasExpired()) {
            if (!s.waitForBytesWritten(static_cast<int>(deadline.remainingTime())))
                break;
        }
        if (!IsOpen())
            return Fail;
        const qint64 left = s.bytesToWrite();
        if (left > 0) {
            // Timed out: what did not go is dropped, not sent late.
            s.clear(QSerialPort::Output);
        }
        s.clearError();
        return static_cast<int>(len - left);
    }

    bool OnArrival(std::function<void()> notify) override
    {
        return KeepNotice(notify_, std::move(notify));
    }

    // Returns at once when bytes wait or arrive.
    bool WaitForInput(int ms) override
    {
        if (!IsOpen())
            return false;
        if (serial_->bytesAvailable() > 0)
            return true;
        const bool ready = serial_->waitForReadyRead(ms);
        if (!ready && IsOpen())
            serial_->clearError(); // the time-out
        return ready;
    }

private:
    int ModemLine(bool set)
    {
        if (!IsOpen())
            return Fail;
        if (set || pseudoTerminal_) {
            serial_->clearError();
            return 0;
        }
        return Fail;
    }

    std::unique_ptr<QSerialPort> serial_;
    bool pseudoTerminal_ = false;
    // Set when the device vanished while open: reads fail from then on.
    bool dead_ = false;
    int32_t baudRate_ = 0;
    // Started whenever bytes come in from the device: QSerialPort takes them
    // into its buffer as soon as the event loop sees them (or a read looks).
    QElapsedTimer lastInput_;
    std::function<void()> notify_;
};
} // namespace

OpenedPort QtSerialPortFactory::Open(const QString &device, const PortOptions &)
{
    const PosixTty::DeviceInfo info = PosixTty::InspectDevice(device);
    if (info.kind == PosixTty::DeviceKind::Missing)
        return {nullptr, QStringLiteral("no such device")};
    if (info.kind == PosixTty::DeviceKind::NotCharDevice)
        return {nullptr, QStringLiteral("not a serial device")};
    auto serial = std::make_unique<QSerialPort>();
    serial->setPortName(info.resolvedPath);
    errno = 0;
    if (!serial->open(QIODevice::ReadWrite)) {
        // With no descriptor left QSerialPort says "permission error while
        // locking the device" (its lock file did not open) or "too many open
        // files" (the device did not): the system's error number tells both.
        if (tq08platform::FailedForWantOfDescriptors(errno))
            return {nullptr, QString::fromLatin1(OutOfDescriptors)};
        return {nullptr, serial->errorString().toLower()};
    }
    return {std::make_unique<QtSerialPort>(std::move(serial),
                                           info.kind == PosixTty::DeviceKind::PseudoTerminal),
            {}};
}
