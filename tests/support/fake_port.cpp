/*
 * Plays a serial port in memory on a Line that the test and the port share, so the test can still
 * inspect it after the port is gone. Arrive and Fail act from the test's side and call the notice
 * directly; the port's own calls record what they were given and fail once the line is closed or
 * failed.
 */
#include "support/fake_port.h"

#include <algorithm>

#include "serial/serial_library.h"

void FakePort::Line::Arrive(std::vector<uint8_t> bytes)
{
    input.push_back(std::move(bytes));
    // Called through a copy, since the notice may itself replace or clear the stored one while it
    // runs.
    if (const auto n = notify)
        n();
}

void FakePort::Line::Fail()
{
    failed = true;
    if (const auto n = std::exchange(notify, {}))
        n();
}

int FakePort::Read(uint8_t *buf, int len)
{
    // Bytes that came before a failure are still served; the failure shows only once the input is
    // empty.
    if (line_->input.empty() || len <= 0)
        return line_->failed || closed_ ? PortResult::Fail : 0;
    std::vector<uint8_t> &chunk = line_->input.front();
    // One read never joins two chunks: a chunk of 5 read with len 3 gives 3, then 2.
    const int n = std::min<int>(len, int(chunk.size()));
    std::copy_n(chunk.begin(), n, buf);
    chunk.erase(chunk.begin(), chunk.begin() + n);
    if (chunk.empty())
        line_->input.pop_front();
    return n;
}

int FakePort::Write(const uint8_t *buf, int len)
{
    if (!IsOpen())
        return PortResult::Fail;
    const std::vector<uint8_t> bytes(buf, buf + std::max(len, 0));
    line_->written.insert(line_->written.end(), bytes.begin(), bytes.end());
    if (line_->onWrite)
        line_->onWrite(bytes);
    return len;
}

int FakePort::SetLine(int32_t rate, int mode)
{
    if (!IsOpen())
        return PortResult::Fail;
    rate_ = rate;
    line_->rates.push_back(rate);
    line_->modes.push_back(mode);
    return 0;
}

int FakePort::SetFlow(int mode)
{
    if (!IsOpen())
        return PortResult::Fail;
    line_->flows.push_back(mode);
    return 0;
}

int FakePort::SetDtr(bool on)
{
    if (!IsOpen())
        return PortResult::Fail;
    line_->dtr.push_back(on);
    return 0;
}

int FakePort::SetRts(bool on)
{
    if (!IsOpen())
        return PortResult::Fail;
    line_->rts.push_back(on);
    return 0;
}

bool FakePort::OnArrival(std::function<void()> notify)
{
    if (!IsOpen() || !line_->notifies) {
        line_->notify = {};
        return false;
    }
    line_->notify = std::move(notify);
    return true;
}

void FakePort::Close()
{
    // The destructor closes too, so this keeps closes at one per port.
    if (closed_)
        return;
    closed_ = true;
    line_->open = false;
    line_->notify = {};
    ++line_->closes;
}

OpenedPort FakePortFactory::Open(const QString &device, const PortOptions &options)
{
    asked.push_back(device);
    // A refusal wins even when the device is also listed in devices.
    if (const auto it = refusals.find(device); it != refusals.end())
        return {nullptr, it->second};
    if (!devices.count(device))
        return {nullptr, QStringLiteral("no such device")};
    streams.push_back(options.stream);
    auto line = std::make_shared<FakePort::Line>();
    lines[device] = line;
    opened.push_back(device);
    if (onOpen)
        onOpen(device, line);
    return {std::make_unique<FakePort>(line), {}};
}
