#pragma once

#include <functional>

#include <QString>

#include "serial/network_port.h"
#include "serial/numbered_ports.h"

// The numbered serial library for ports whose device ([Ports] COM<n>, or the
// device a number was bound to) is a network address: each opens as a
// network Port (see NetworkPortFactory). sio_open waits for the connection
// within the connect time-out; Connect makes it without waiting.
class NetworkLibrary : public NumberedPorts
{
public:
    static constexpr int ConnectTimeoutMs = NetworkPortFactory::ConnectTimeoutMs;
    static constexpr int InputLimit = NetworkPortFactory::InputLimit;

    // deviceForPort gives the device of a port number when it opens.
    explicit NetworkLibrary(std::function<QString(int)> deviceForPort)
        : NumberedPorts(std::move(deviceForPort), [this](const QString &, QString &) -> PortFactory * {
              return &factory_;
          })
    {
    }
    ~NetworkLibrary() override = default;

    void SetConnectTimeout(int ms) { factory_.SetConnectTimeout(ms); }
    int ConnectTimeout() const { return factory_.ConnectTimeout(); }

private:
    NetworkPortFactory factory_;
};
