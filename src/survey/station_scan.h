#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QString>
#include <QTimer>

#include "link/exchange.h"
#include "ports/ports.h"

// Which stations answer on one line: each station of a list in turn gets a
// read of its random ID (every module answers it, and it tells two modules
// apart), with a wait that comes from the line's rate.
namespace tq08cli
{

// What one request got, as the scan and the commands take it.
using tq08link::Exchange;
using tq08link::ReplyStatus;

// The time a module is given to begin its reply once the request is on the
// wire: its own reply delay plus the latency of a USB adapter (an FTDI chip
// holds received bytes up to its 16 ms latency timer). --turnaround sets it.
inline constexpr int DefaultTurnaroundMs = 20;
inline constexpr int MaxTurnaroundMs = 10000;

// "1-254", "1-10,20": the stations in order, each once; std::nullopt with
// the end of a refusal line in `refusal` for anything out of 1 to 254,
// reversed or not a number.
std::optional<std::vector<int>> ParseStations(const QString &text, QString &refusal);

// How long a Modbus TCP gateway is given for one station unless --timeout
// says otherwise: it answers exception 11 once its own wait on the line is
// over (gateways wait 100 ms to a few seconds, 1 s often), and that answer
// ends the wait at once.
inline constexpr int DefaultGatewayWaitMs = 1500;

// Behind a Modbus TCP gateway, when the last station's request got no answer
// at all within its wait, the scan listens on for the answers the gateway
// still owes (it answers every request in turn, late ones too): until the
// last request's answer came, and at most this many station waits after the
// end of the last wait or the last late answer.
inline constexpr int LateAnswerWaits = 2;

// What a station is given to answer.
struct StationWait {
    int turnaroundMs = DefaultTurnaroundMs;
    std::optional<int> timeoutMs; // --timeout, where given
};

// How long a station may stay silent on `link` before it counts as absent:
// on a serial line, the request's time on the wire plus the turnaround
// allowance, whole ms; through a transparent device server the same unless
// --timeout is given; behind a Modbus TCP gateway the gateway's own wait,
// --timeout or DefaultGatewayWaitMs.
int StationWaitMs(const Link &link, const StationWait &wait);

// What one station's answer to the ID read means.
enum class StationAnswer {
    Absent,    // nothing, or a gateway saying no module answered (exception 10 or 11)
    Module,    // a good reply of this station: a module, with its ID
    Refused,   // a good exception answer of this station: something is there
    Foreign,   // a good frame, but from another station
    Damaged,   // bytes that are no good frame: two modules at once, or noise
    PortLost,  // the device went away
};
StationAnswer ClassifyStationReply(const Exchange &ex, int station);

struct StationFinding {
    int station = 0;
    StationAnswer answer = StationAnswer::Absent;
    // Behind a gateway: the answer came after the station's wait, while a
    // later station was asked (the station was reported Absent before).
    bool late = false;
    std::optional<uint16_t> id; // Module
    int from = 0;               // Foreign: the station in the frame
    uint8_t exception = 0;      // Refused
    ByteArray reply;
    // The line that says what was seen, for everything but a module.
    QString Problem() const;
};

class StationScan
{
public:
    // Works on `link`, open at the rate to scan.
    StationScan(Link &link, std::vector<int> stations, StationWait wait);
    ~StationScan();
    StationScan(const StationScan &) = delete;
    StationScan &operator=(const StationScan &) = delete;

    // After each station: its place (1-based) in the list and what was found
    // there (Absent included). Behind a gateway a station reported Absent may
    // be reported again, `late`, when its answer comes after its wait.
    std::function<void(int done, int count, const StationFinding &)> onStation;
    // Once: every station done, stopped, or the port lost.
    std::function<void()> onFinished;

    void Start();
    // Ends at once with what was found so far (onFinished is called).
    void Stop();
    bool Running() const { return running_; }
    bool PortLost() const { return portLost_; }
    // Every station where something answered (no Absent), in scan order
    // (late answers among them in their stations' places).
    const std::vector<StationFinding> &Found() const { return found_; }
    // Behind a gateway that answered late: the stations whose answer it still
    // owed when the scan could wait no longer (see LateAnswerWaits), in scan
    // order; a module may be among them. Empty otherwise.
    const std::vector<int> &Unanswered() const { return unanswered_; }
    // How long the scan listens on for a late answer.
    int LateWaitMs() const;
    // What Unanswered means for the user: one line that says what to change;
    // empty when nothing was owed.
    QString UnansweredProblem() const;

private:
    void Next();
    void Ask(bool retry);
    void Answered(const Exchange &ex, bool retry);
    bool LateAnswer(const ByteArray &request, const ByteArray &reply);
    // The gateway answered `station`'s request: it is through with every
    // request before it.
    void Through(int station);
    void WaitForLateAnswers();
    void End();

    Link &link_;
    std::vector<int> stations_;
    StationWait wait_;
    size_t index_ = 0;
    bool running_ = false;
    bool portLost_ = false;
    std::vector<StationFinding> found_;
    // Behind a gateway: the stations asked since its last answer whose
    // request got no answer at all, in turn; a late answer may still come.
    std::vector<int> owed_;
    bool lateSeen_ = false;     // the gateway has answered late in this scan
    bool waitingLate_ = false;  // after the last station, for the answers owed
    QTimer late_;               // ends that wait
    std::vector<int> unanswered_;
};

} // namespace tq08cli
