#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QString>

#include "serial/port.h"
#include "serial/port_devices.h"
#include "serial/serial_ports.h"

// The numbered serial library over Port objects, for the window: each port
// number stands for a device (the one it was bound to, else the one
// deviceForPort gives), opened as a Port by the factory for that device and
// held here under its number until it closes. Every sio_* call finds the
// number's Port and hands on to it.
class NumberedPorts : public SerialPorts
{
public:
    // The factory that opens `device`, or nothing with the reason in `why`.
    using FactoryFor = std::function<PortFactory *(const QString &device, QString &why)>;

    NumberedPorts(std::function<QString(int)> deviceForPort, FactoryFor factoryFor);
    ~NumberedPorts() override;
    NumberedPorts(const NumberedPorts &) = delete;
    NumberedPorts &operator=(const NumberedPorts &) = delete;

    int sio_probe(int port) override;
    int sio_open(int port) override;
    int sio_close(int port) override;
    int sio_ioctl(int port, int baud, int mode) override;
    int sio_flowctrl(int port, int mode) override;
    int sio_DTR(int port, int mode) override;
    int sio_RTS(int port, int mode) override;
    int32_t sio_getbaud(int port) override;
    int sio_read(int port, uint8_t *buf, int len) override;
    int64_t sio_rxidle(int port) override;
    int sio_write(int port, const uint8_t *buf, int len) override;
    int sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs) override;
    int sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs) override;
    bool sio_rxnotify(int port, std::function<void()> notify) override;
    // Binds a number to a device of its own; an empty device gives it up
    // (with a port made ready for it and the reason of its last failure).
    bool sio_bind(int port, const QString &device) override;
    // Opens the port's device without waiting (Connect).
    void sio_prepare(int port, std::function<void(bool)> done) override { Connect(port, std::move(done)); }

    bool WaitForInput(int port, int ms) override;

    // Gets the port's device open without waiting: `done` is called once
    // from the event loop, true when the next sio_open takes the port at
    // once, false when it failed (OpenError tells why).
    void Connect(int port, std::function<void(bool)> done);
    // True while `port` is open here (failed or not).
    bool Holds(int port) const { return ports_.count(port) != 0; }
    // Why the last opening of `port` failed; empty after a successful one.
    QString OpenError(int port) const;
    // The device `port` stands for, and whether it was bound to it.
    QString DeviceOf(int port) const { return devices_.DeviceOf(port); }
    bool Bound(int port) const { return devices_.Bound(port); }

private:
    Port *find(int port);
    void Connected(int port, const QString &device, OpenedPort opened);

    PortBindings devices_;
    FactoryFor factoryFor_;
    std::map<int, std::unique_ptr<Port>> ports_;
    // Opened by Connect, until the number opens.
    struct Parked {
        QString device;
        std::unique_ptr<Port> port;
    };
    std::map<int, Parked> parked_;
    std::map<int, std::vector<std::function<void(bool)>>> connecting_;
    std::map<int, QString> openErrors_;
    std::shared_ptr<int> alive_ = std::make_shared<int>();
};
