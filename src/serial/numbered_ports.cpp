/*
 * Maps port numbers to devices and to the open Port objects behind them. A number opens in one of
 * two ways: sio_open blocks until its factory answers, while Connect returns at once and Connected
 * later parks the port for the next sio_open. Once the number is in ports_, the I/O calls look it
 * up and forward to its Port, answering BadPort, -1 or false when none is open. Failed openings
 * leave their reason in openErrors_.
 */
#include "serial/numbered_ports.h"

#include <QEventLoop>
#include <QTimer>

#include "serial/line_tables.h"

using namespace PortResult;

NumberedPorts::NumberedPorts(std::function<QString(int)> deviceForPort, FactoryFor factoryFor)
    : devices_(std::move(deviceForPort)), factoryFor_(std::move(factoryFor))
{
}

NumberedPorts::~NumberedPorts() = default;

Port *NumberedPorts::find(int port)
{
    // The pointer is borrowed: ports_ owns the Port, and sio_close destroys it.
    const auto it = ports_.find(port);
    return it == ports_.end() ? nullptr : it->second.get();
}

int NumberedPorts::sio_probe(int port)
{
    const QString device = DeviceOf(port);
    QString why;
    // The reason is discarded, so probing leaves OpenError as it was.
    PortFactory *factory = factoryFor_(device, why);
    return factory && factory->Probe(device) ? 0 : OpenFail;
}

int NumberedPorts::sio_open(int port)
{
    if (find(port))
        return OpenFail;
    const QString device = DeviceOf(port);
    QString why;
    PortFactory *factory = factoryFor_(device, why);
    if (!factory) {
        openErrors_[port] = why;
        return OpenFail;
    }
    if (connecting_.count(port)) {
        // Made ready already: wait for that, as an opening would.
        bool finished = false;
        // Connected parks the port before it runs this callback, so a successful attempt is found
        // in parked_ below; after a failed one the device is opened afresh.
        QEventLoop loop;
        connecting_[port].push_back([&](bool) {
            finished = true;
            loop.quit();
        });
        if (!finished)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    std::unique_ptr<Port> p;
    if (const auto it = parked_.find(port); it != parked_.end()) {
        // A parked port may have dropped, or the number may have been bound to another device
        // since; then it is let go and a new one opened.
        if (it->second.device == device && it->second.port->IsOpen())
            p = std::move(it->second.port);
        parked_.erase(it);
    }
    if (!p) {
        OpenedPort opened = factory->Open(device);
        if (!opened) {
            openErrors_[port] = opened.error;
            return OpenFail;
        }
        p = std::move(opened.port);
    }
    openErrors_.erase(port);
    ports_[port] = std::move(p);
    return 0;
}

void NumberedPorts::Connect(int port, std::function<void(bool)> done)
{
    // A second caller joins the attempt under way and gets the same result.
    if (const auto it = connecting_.find(port); it != connecting_.end()) {
        it->second.push_back(std::move(done));
        return;
    }
    openErrors_.erase(port);
    // An unused parked port goes first, so that it does not hold the device against the new
    // opening.
    parked_.erase(port);
    const QString device = DeviceOf(port);
    connecting_[port].push_back(std::move(done));
    // The answer may come after this object is gone; the expired token then stops the callback
    // from touching it.
    const std::weak_ptr<int> alive = alive_;
    QString why;
    PortFactory *factory = find(port) ? nullptr : factoryFor_(device, why);
    if (!factory) {
        if (find(port))
            why = QStringLiteral("already open");
        // Even a failure known now is reported from the loop, so `done` never runs inside Connect.
        QTimer::singleShot(0, [this, alive, port, device, why] {
            if (!alive.expired())
                Connected(port, device, OpenedPort{nullptr, why});
        });
        return;
    }
    factory->Open(device, [this, alive, port, device](OpenedPort opened) {
        if (!alive.expired())
            Connected(port, device, std::move(opened));
    });
}

void NumberedPorts::Connected(int port, const QString &device, OpenedPort opened)
{
    const auto it = connecting_.find(port);
    if (it == connecting_.end())
        return;
    // The list is taken out and the entry erased before any callback runs: one that calls sio_open
    // or Connect for this number must not find the attempt still pending.
    const std::vector<std::function<void(bool)>> done = std::move(it->second);
    connecting_.erase(it);
    const bool ok = bool(opened);
    // Keeps the device the attempt began with, for sio_open to compare with the current one.
    if (ok)
        parked_[port] = Parked{device, std::move(opened.port)};
    else
        openErrors_[port] = opened.error;
    for (const auto &d : done)
        d(ok);
}

QString NumberedPorts::OpenError(int port) const
{
    const auto it = openErrors_.find(port);
    return it == openErrors_.end() ? QString() : it->second;
}

bool NumberedPorts::sio_bind(int port, const QString &device)
{
    // Only the parked port and the error go; a port already open under the number stays open.
    if (device.isEmpty()) {
        parked_.erase(port);
        openErrors_.erase(port);
    }
    devices_.Bind(port, device);
    return true;
}

int NumberedPorts::sio_close(int port)
{
    const auto it = ports_.find(port);
    if (it == ports_.end())
        return BadPort;
    it->second->Close();
    ports_.erase(it);
    return 0;
}

int NumberedPorts::sio_ioctl(int port, int baud, int mode)
{
    Port *p = find(port);
    if (!p)
        return BadPort;
    // `baud` is a table code, not a rate; one without a positive rate is refused before the line
    // is touched.
    const int32_t rate = Global::BaudRateOfCode(baud);
    if (baud < 0 || rate <= 0)
        return BadParam;
    return p->SetLine(rate, mode);
}

int NumberedPorts::sio_flowctrl(int port, int mode)
{
    Port *p = find(port);
    return p ? p->SetFlow(mode) : BadPort;
}

int NumberedPorts::sio_DTR(int port, int mode)
{
    Port *p = find(port);
    return p ? p->SetDtr(mode != 0) : BadPort;
}

int NumberedPorts::sio_RTS(int port, int mode)
{
    Port *p = find(port);
    return p ? p->SetRts(mode != 0) : BadPort;
}

int32_t NumberedPorts::sio_getbaud(int port)
{
    Port *p = find(port);
    return p ? p->Rate() : BadPort;
}

int NumberedPorts::sio_read(int port, uint8_t *buf, int len)
{
    Port *p = find(port);
    return p ? p->Read(buf, len) : BadPort;
}

int64_t NumberedPorts::sio_rxidle(int port)
{
    Port *p = find(port);
    // Here -1 means the idle time is unknown, as in Port::RxIdle.
    return p ? p->RxIdle() : -1;
}

int NumberedPorts::sio_write(int port, const uint8_t *buf, int len)
{
    Port *p = find(port);
    return p ? p->Write(buf, len) : BadPort;
}

int NumberedPorts::sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs)
{
    Port *p = find(port);
    if (!p)
        return BadPort;
    // Zero is accepted; a negative value leaves the earlier time-out in place.
    if (totalTimeoutMs < 0)
        return BadParam;
    p->SetWriteTimeout(totalTimeoutMs);
    return 0;
}

int NumberedPorts::sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs)
{
    Port *p = find(port);
    if (!p)
        return BadPort;
    totalTimeoutMs = p->WriteTimeout();
    return 0;
}

bool NumberedPorts::sio_rxnotify(int port, std::function<void()> notify)
{
    Port *p = find(port);
    return p && p->OnArrival(std::move(notify));
}

bool NumberedPorts::WaitForInput(int port, int ms)
{
    Port *p = find(port);
    return p && p->WaitForInput(ms);
}
