#pragma once

#include <set>

#include "serial/port.h"

// Opens ports whose device is a network address, each owning its QTcpSocket.
//
// Opening connects and waits for the connection at most the connect time-out
// (ConnectTimeoutMs unless changed), the name lookup included; the event
// loop runs meanwhile (a window goes on painting; user input waits). A
// refused, unreachable or unnamed address is a port that does not open, and
// the error tells why. Open with a callback does the same without waiting,
// for several lines at once. The rate, parity, stop bits, flow control and
// modem lines are taken and ignored: the device server's own settings rule
// the line. A connection the peer drops is a port that went away: it reads
// nothing more (Read answers a negative number once what came before is
// read), writes fail, and a new port reconnects.
//
// On a modbus-tcp:// port each RTU request written is sent as one MBAP frame
// (unit id = the station byte, a new transaction id each time, no CRC); the
// first reply whose transaction id, protocol (0) and length fit is handed up
// as the RTU frame the module sent, its CRC computed here. Any other reply is
// dropped; a header whose length cannot be placed drops everything after it
// until the next request. A tcp:// port carries the bytes unchanged, and so
// does a modbus-tcp:// port opened as a stream (PortOptions::stream).
class NetworkPortFactory : public PortFactory
{
public:
    static constexpr int ConnectTimeoutMs = 3000;
    // Bytes held for the reader at most; what comes beyond waits in the
    // connection (the peer is slowed, nothing is lost).
    static constexpr int InputLimit = 65536;

    NetworkPortFactory() = default;
    ~NetworkPortFactory() override;
    NetworkPortFactory(const NetworkPortFactory &) = delete;
    NetworkPortFactory &operator=(const NetworkPortFactory &) = delete;

    void SetConnectTimeout(int ms) { connectTimeoutMs_ = ms; }
    int ConnectTimeout() const { return connectTimeoutMs_; }

    using PortFactory::Open;
    OpenedPort Open(const QString &device, const PortOptions &options) override;
    void Open(const QString &device, const PortOptions &options, Done done) override;
    // A well-formed address is listed without connecting to it.
    bool Probe(const QString &device) override;

    struct Connecting;

private:
    void Finish(const std::shared_ptr<Connecting> &c, bool ok, const QString &why);
    std::set<std::shared_ptr<Connecting>> connecting_;
    int connectTimeoutMs_ = ConnectTimeoutMs;
};
