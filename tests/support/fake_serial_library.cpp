/*
 * Plays the serial library in memory, with state kept by port number and most calls recorded in
 * order for the test to inspect. Results of the line-setting calls are whatever the test has set.
 * Reads are served from readQueue, which is one queue for all ports, while writes collect
 * separately for each port. arrive passes bytes to serve and then runs the callback registered
 * through sio_rxnotify.
 */
#include "support/fake_serial_library.h"

#include <algorithm>
#include <cstring>

#include "serial/line_tables.h"

std::vector<FakeSerialLibrary::Call> FakeSerialLibrary::callsNamed(const std::string &name) const
{
    std::vector<Call> out;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
                 [&](const Call &c) { return c.name == name; });
    return out;
}

int FakeSerialLibrary::sio_open(int port)
{
    calls.push_back({"sio_open", {port}});
    // A port that is already open fails just as an unknown one does. The call is recorded first,
    // so failed attempts show up too.
    if (!availablePorts.count(port) || openPorts.count(port))
        return -1;
    openPorts.insert(port);
    return 0;
}

int FakeSerialLibrary::sio_close(int port)
{
    calls.push_back({"sio_close", {port}});
    openPorts.erase(port);
    // The callback does not survive a close; after reopening it has to be registered again.
    rxNotify.erase(port);
    return 0;
}

int FakeSerialLibrary::sio_ioctl(int port, int baud, int mode)
{
    calls.push_back({"sio_ioctl", {port, baud, mode}});
    // Remembered even when ioctlResult reports a failure, so sio_getbaud follows the last code
    // asked for.
    lastBaudCode[port] = baud;
    return ioctlResult;
}

int FakeSerialLibrary::sio_flowctrl(int port, int mode)
{
    calls.push_back({"sio_flowctrl", {port, mode}});
    return flowctrlResult;
}

int FakeSerialLibrary::sio_DTR(int port, int mode)
{
    calls.push_back({"sio_DTR", {port, mode}});
    return dtrResult;
}

int FakeSerialLibrary::sio_RTS(int port, int mode)
{
    calls.push_back({"sio_RTS", {port, mode}});
    return rtsResult;
}

int32_t FakeSerialLibrary::sio_getbaud(int port)
{
    calls.push_back({"sio_getbaud", {port}});
    if (auto it = baudOverride.find(port); it != baudOverride.end())
        return it->second;
    if (auto it = lastBaudCode.find(port); it != lastBaudCode.end())
        return Global::BaudRateOfCode(it->second);
    return 9600;
}

int FakeSerialLibrary::sio_read(int port, uint8_t *buf, int len)
{
    calls.push_back({"sio_read", {port, len}});
    if (readQueue.empty())
        return 0;
    auto &chunk = readQueue.front();
    const int n = std::min<int>(len, static_cast<int>(chunk.size()));
    // An empty chunk (a read that finds nothing) has no data pointer to copy from.
    if (n > 0)
        std::memcpy(buf, chunk.data(), static_cast<size_t>(n));
    // A read never joins two chunks. From a chunk of 8 bytes, a read of 5 leaves 3 for the next
    // one; an empty chunk yields a single read of 0 and is gone.
    if (n == static_cast<int>(chunk.size()))
        readQueue.pop_front();
    else
        chunk.erase(chunk.begin(), chunk.begin() + n);
    return n;
}

int64_t FakeSerialLibrary::sio_rxidle(int /*port*/)
{
    return readQueue.empty() ? rxIdleMs : 0;
}

int FakeSerialLibrary::sio_write(int port, const uint8_t *buf, int len)
{
    calls.push_back({"sio_write", {port, len}});
    auto &w = written[port];
    w.insert(w.end(), buf, buf + len);
    return len;
}

int FakeSerialLibrary::sio_SetWriteTimeouts(int port, int32_t totalTimeoutMs)
{
    calls.push_back({"sio_SetWriteTimeouts", {port, totalTimeoutMs}});
    writeTimeout[port] = totalTimeoutMs;
    return 0;
}

int FakeSerialLibrary::sio_GetWriteTimeouts(int port, int32_t &totalTimeoutMs)
{
    calls.push_back({"sio_GetWriteTimeouts", {port}});
    auto it = writeTimeout.find(port);
    totalTimeoutMs = it == writeTimeout.end() ? 0 : it->second;
    return 0;
}

bool FakeSerialLibrary::sio_rxnotify(int port, std::function<void()> notify)
{
    if (!notifies || !openPorts.count(port)) {
        // A refused registration also removes the port's earlier callback.
        rxNotify.erase(port);
        return false;
    }
    rxNotify[port] = std::move(notify);
    return true;
}

void FakeSerialLibrary::arrive(int port, std::vector<uint8_t> bytes)
{
    serve(std::move(bytes));
    if (auto it = rxNotify.find(port); it != rxNotify.end() && it->second) {
        // Runs a copy, because the callback may close the port or register another, which would
        // destroy or replace the stored function while it is still running.
        const auto notify = it->second;
        notify();
    }
}
