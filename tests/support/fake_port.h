#pragma once

#include <deque>
#include <map>
#include <memory>
#include <functional>
#include <set>
#include <vector>

#include <QString>

#include "serial/port.h"

// A scriptable port: serves the bytes a test makes arrive, keeps what is
// written, and tells of arrivals as the event loop would.
class FakePort : public Port
{
public:
    // Kept by the test across the port's life.
    struct Line {
        std::deque<std::vector<uint8_t>> input;
        std::vector<uint8_t> written;
        std::vector<int32_t> rates;
        std::vector<int> modes;
        // Each flow mode, DTR and RTS setting, in order.
        std::vector<int> flows;
        std::vector<bool> dtr;
        std::vector<bool> rts;
        bool open = true;
        bool failed = false;
        bool notifies = true;
        int closes = 0;
        std::function<void()> notify;
        // Called with each write; may make a reply arrive.
        std::function<void(const std::vector<uint8_t> &)> onWrite;
        // Bytes come in: they wait for a read, and the notice is called.
        void Arrive(std::vector<uint8_t> bytes);
        // The port fails: reads fail once nothing is left, the notice is called once.
        void Fail();
    };

    explicit FakePort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
    ~FakePort() override { Close(); }

    int Read(uint8_t *buf, int len) override;
    int Write(const uint8_t *buf, int len) override;
    int64_t RxIdle() override { return line_->input.empty() ? -1 : 0; }
    bool WaitForInput(int) override { return !line_->input.empty(); }
    int SetLine(int32_t rate, int mode) override;
    int32_t Rate() const override { return rate_; }
    int SetFlow(int mode) override;
    int SetDtr(bool on) override;
    int SetRts(bool on) override;
    bool OnArrival(std::function<void()> notify) override;
    bool IsOpen() const override { return line_->open && !line_->failed; }
    void Close() override;

private:
    std::shared_ptr<Line> line_;
    int32_t rate_ = 9600;
    bool closed_ = false;
};

// Opens FakePorts on the devices it is given; refuses any other device.
class FakePortFactory : public PortFactory
{
public:
    std::set<QString> devices;
    // The line of the port last opened on each device.
    std::map<QString, std::shared_ptr<FakePort::Line>> lines;
    std::vector<QString> opened;
    // Every device asked for, opened or not.
    std::vector<QString> asked;
    // Whether each port opened was asked for as a stream, in order.
    std::vector<bool> streams;
    // Devices that do not open, each with why.
    std::map<QString, QString> refusals;
    // Called with each port opened, before it is handed out (a test puts a
    // module behind it here).
    std::function<void(const QString &device, const std::shared_ptr<FakePort::Line> &)> onOpen;

    using PortFactory::Open;
    OpenedPort Open(const QString &device, const PortOptions &options) override;
};
