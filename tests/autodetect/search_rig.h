#pragma once

// Drives a port search in virtual time: the channel's polling tick every
// 50 ms, the search timer's ticks when they fall due, and simulated modules
// that answer probes written on their port at their rate.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "autodetect/cAutoComm.h"
#include "codec/bytearray.h"
#include "codec/codec.h"
#include "serial/cComm.h"
#include "serial/line_tables.h"
#include "support/fake_clock.h"
#include "support/fake_serial_library.h"
#include "support/rtu_frame.h"

// The search's probe (station 0, five registers from 0) and the rates it
// tries on every port, in order.
inline const ByteArray SearchProbe{0x00, 0x03, 0x00, 0x00, 0x00, 0x05, 0x84, 0x18};
inline const std::vector<int32_t> SearchRates{300,   600,   1200,  2400,  4800,  9600,
                                              19200, 38400, 56000, 57600, 115200};

// A valid answer of station 1 to the probe (five registers).
inline const ByteArray SearchAnswer =
    WithCrc({0x01, 0x03, 0x0A, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05});

// The monitor lines of the window at the start and at the end of one probe.
inline QString startLine(int port, int rate)
{
    return QStringLiteral("开始检测: COM-%1, 波特率 = %2\r\n").arg(port).arg(rate);
}
inline QString endLine(int port, int rate, bool ok)
{
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3\r\n")
        .arg(port)
        .arg(rate)
        .arg(ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"));
}

struct SearchEvent {
    enum Kind { Start, End, Recv, All };
    int64_t t = 0; // virtual ms since the search started
    Kind kind = Start;
    int32_t port = 0;
    int32_t rate = 0;
    bool ok = false;
    ByteArray data;

    bool operator==(const SearchEvent &o) const
    {
        return kind == o.kind && port == o.port && rate == o.rate && ok == o.ok && data == o.data;
    }
    friend std::ostream &operator<<(std::ostream &os, const SearchEvent &e)
    {
        static const char *const names[] = {"Start", "End", "Recv", "All"};
        os << names[e.kind] << "(" << e.port << ", " << e.rate << ", " << e.ok << ", "
           << e.data.size() << " bytes) at " << e.t;
        return os;
    }
};

// A module on `port` that answers every probe written at `rate` with `reply`,
// `delayMs` after the write.
struct SimulatedModule {
    int port = 0;
    int32_t rate = 0;
    ByteArray reply;
    int64_t delayMs = 20;
};

class SearchRig
{
public:
    // `tick` delivers one tick of the search timer (the search step, and in
    // window tests the window's own tick handler too).
    SearchRig(FakeSerialLibrary &lib, FakeClock &clock, cComm &comm, QTimer &timer)
        : lib_(lib), clock_(clock), comm_(comm), timer_(timer)
    {
        QObject::connect(&comm_, &cComm::OnComm, &guard_, [this] { ++onComms_; });
    }

    std::function<void()> tick;
    std::vector<SimulatedModule> modules;
    std::vector<SearchEvent> events;
    // Called after each step with the virtual time; lets a test change the
    // fake library mid-search.
    std::function<void(const SearchEvent &)> onEvent;

    // Records the events of `ac` (connected after any earlier listener, so it
    // sees the flag of RecvData as the listeners left it).
    void listen(cAutoComm *ac)
    {
        QObject::connect(ac, &cAutoComm::StartDetect, &guard_, [this](int32_t p, int32_t r) {
            record({now(), SearchEvent::Start, p, r, false, {}});
        });
        QObject::connect(ac, &cAutoComm::EndDetect, &guard_, [this](int32_t p, int32_t r, bool ok) {
            record({now(), SearchEvent::End, p, r, ok, {}});
        });
        QObject::connect(
            ac, &cAutoComm::RecvData, &guard_,
            [this, ac](const ByteArray &data, bool &) {
                record({now(), SearchEvent::Recv, ac->ComPort(), ac->Baudrate(), false, data});
            },
            Qt::DirectConnection);
        QObject::connect(ac, &cAutoComm::AllOK, &guard_, [this] {
            record({now(), SearchEvent::All, 0, 0, false, {}});
        });
    }

    // Marks the start of the search: virtual time 0, and the timer's first
    // tick when it runs.
    void started()
    {
        t0_ = clock_.now;
        nextPoll_ = 50;
        scheduleTickIfActive();
    }

    int64_t now() const { return clock_.now - t0_; }

    bool finished() const { return !events.empty() && events.back().kind == SearchEvent::All; }

    // Runs virtual time until the search ends, `until` holds, or `limitMs`.
    void run(int64_t limitMs = 600000, std::function<bool()> until = {})
    {
        while (!finished() && !(until && until())) {
            const int64_t nextTick = tickDue_.value_or(INT64_MAX);
            const int64_t nextArrival = arrivals_.empty() ? INT64_MAX : arrivals_.begin()->first;
            const int64_t next = std::min({nextTick, nextArrival, nextPoll_});
            if (next > limitMs)
                break;
            clock_.now = t0_ + next;
            if (next == nextArrival) {
                auto it = arrivals_.begin();
                if (lib_.openPorts.count(it->second.first))
                    lib_.serve(it->second.second);
                arrivals_.erase(it);
            } else if (next == nextPoll_) {
                nextPoll_ += 50;
                const int before = onComms_;
                comm_.PollTick();
                if (onComms_ != before)
                    scheduleTickIfActive();
            } else {
                tickDue_.reset();
                ticks_.push_back(next);
                if (tick)
                    tick();
                scheduleTickIfActive();
                watchWrites();
            }
        }
    }

    const std::vector<int64_t> &tickTimes() const { return ticks_; }

    // The events of one kind.
    std::vector<SearchEvent> only(SearchEvent::Kind k) const
    {
        std::vector<SearchEvent> out;
        for (const auto &e : events)
            if (e.kind == k)
                out.push_back(e);
        return out;
    }

private:
    void record(const SearchEvent &e)
    {
        events.push_back(e);
        if (onEvent)
            onEvent(e);
    }

    void scheduleTickIfActive()
    {
        if (timer_.isActive())
            tickDue_ = now() + timer_.interval();
        else
            tickDue_.reset();
    }

    void watchWrites()
    {
        for (auto &[port, bytes] : lib_.written) {
            auto &seen = seen_[port];
            if (bytes.size() == seen)
                continue;
            seen = bytes.size();
            const int code = lib_.lastBaudCode.count(port) ? lib_.lastBaudCode.at(port) : -1;
            for (const auto &m : modules) {
                if (m.port == port && Global::BaudRateOfCode(code) == m.rate)
                    arrivals_.insert({now() + m.delayMs, {port, m.reply}});
            }
        }
    }

    FakeSerialLibrary &lib_;
    FakeClock &clock_;
    cComm &comm_;
    QTimer &timer_;
    QObject guard_;
    int onComms_ = 0;
    int64_t t0_ = 0;
    int64_t nextPoll_ = 50;
    std::optional<int64_t> tickDue_;
    std::multimap<int64_t, std::pair<int, ByteArray>> arrivals_;
    std::map<int, size_t> seen_;
    std::vector<int64_t> ticks_;
};
