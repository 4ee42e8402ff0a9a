#pragma once

#include <map>
#include <functional>
#include <memory>

#include <QString>

#include "serial/network_address.h"
#include "serial/network_ports.h"

// The serial library for ports whose device ([Ports] COM<n>, or the process's
// own device for the number) is a network address, on QTcpSocket.
//
// Opening connects and waits for the connection at most the connect time-out
// (ConnectTimeoutMs unless changed), the name lookup included; the event loop
// runs meanwhile (a window goes on painting; user input waits). A refused,
// unreachable or unnamed address is a port that does not open, and OpenError
// tells why. Connect does the same without waiting, for several lines at once. The rate, parity,
// stop bits, flow control and modem lines are taken and ignored: the device
// server's own settings rule the line. A connection the peer drops is a port
// that went away: it reads nothing more (sio_read answers a negative number
// once what came before is read), writes fail, and closing and opening again
// reconnects.
//
// On a modbus-tcp:// port each RTU request written is sent as one MBAP frame
// (unit id = the station byte, a new transaction id each time, no CRC); the
// first reply whose transaction id, protocol (0) and length fit is handed up
// as the RTU frame the module sent, its CRC computed here. Any other reply is
// dropped; a header whose length cannot be placed drops everything after it
// until the next request.
class NetworkLibrary : public NetworkPorts
{
public:
    static constexpr int ConnectTimeoutMs = 3000;
    // Bytes held for the reader at most; what comes beyond waits in the
    // connection (the peer is slowed, nothing is lost).
    static constexpr int InputLimit = 65536;

    // deviceForPort gives the device of a port number when it opens.
    explicit NetworkLibrary(std::function<QString(int)> deviceForPort);
    ~NetworkLibrary() override;

    void SetConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    int ConnectTimeout() const { return connectTimeoutMs_; }
    QString OpenError(int port) const override;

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
    bool sio_bind(int port, const QString &device) override;

    bool WaitForInput(int port, int ms) override;
    bool Holds(int port) const override { return ports_.count(port) != 0; }
    void Connect(int port, std::function<void(bool)> done) override;

private:
    struct Port;
    struct Connecting;
    Port *find(int port);
    void Connected(int port, bool ok, const QString &why);
    std::map<int, std::shared_ptr<Connecting>> connecting_;
    // Connections made by Connect, until their port opens.
    std::map<int, std::unique_ptr<Port>> parked_;
    std::map<int, std::unique_ptr<Port>> ports_;
    std::map<int, QString> openErrors_;
    PortBindings devices_;
    int connectTimeoutMs_ = ConnectTimeoutMs;
};
