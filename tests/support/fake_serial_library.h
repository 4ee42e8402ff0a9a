#pragma once

#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "serial/serial_library.h"

// A scriptable serial library: records every call with its arguments and
// serves the results and bytes that a test sets.
class FakeSerialLibrary : public ISerialLibrary
{
public:
    struct Call {
        std::string name;
        std::vector<long> args;
        bool operator==(const Call &o) const { return name == o.name && args == o.args; }
    };

    // Ports that open; everything else refuses sio_open.
    std::set<int> availablePorts;
    // Results the configuration calls give (0 = success).
    int ioctlResult = 0;
    int flowctrlResult = 0;
    int dtrResult = 0;
    int rtsResult = 0;
    // Rate sio_getbaud reports per port; the rate of the last sio_ioctl code
    // when not set.
    std::map<int, int32_t> baudOverride;
    // Chunks served by successive sio_read calls; an empty deque reads 0.
    std::deque<std::vector<uint8_t>> readQueue;
    // What sio_rxidle answers once the read queue is empty (while chunks wait
    // in it, 0); negative: the library cannot tell.
    int64_t rxIdleMs = -1;
    // Everything written, per port.
    std::map<int, std::vector<uint8_t>> written;
    std::vector<Call> calls;
    std::map<int, int32_t> writeTimeout;
    std::map<int, int> lastBaudCode;
    std::set<int> openPorts;
    // Whether sio_rxnotify takes a notice for an open port; by default the
    // library cannot tell of arrivals and the channel polls on its own.
    bool notifies = false;
    // The notice taken per open port (dropped when the port closes).
    std::map<int, std::function<void()>> rxNotify;

    void serve(std::vector<uint8_t> bytes) { readQueue.push_back(std::move(bytes)); }
    // Bytes come in on `port`: they wait for a read, and the port's notice
    // (if one was taken) is called, as the event loop would.
    void arrive(int port, std::vector<uint8_t> bytes);
    std::vector<Call> callsNamed(const std::string &name) const;
    void clearCalls() { calls.clear(); }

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
};
