#include "survey/station_scan.h"

#include <algorithm>

#include <cmath>
#include <set>

#include "codec/codec.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

namespace tq08cli
{

namespace
{
// The ID read: one holding register.
constexpr int IdRequestBytes = 8;

ByteArray IdRequest(int station)
{
    return tq08::ReadRequest(station, tq08::Reg::RandomId, 1);
}

std::optional<int> StationNumber(const QString &text)
{
    bool ok = false;
    const int n = text.trimmed().toInt(&ok, 10);
    if (!ok || n < 1 || n > 254)
        return std::nullopt;
    return n;
}
} // namespace

std::optional<std::vector<int>> ParseStations(const QString &text, QString &refusal)
{
    std::vector<int> stations;
    std::set<int> seen;
    const QStringList pieces = text.split(QLatin1Char(','));
    for (const QString &piece : pieces) {
        const QStringList ends = piece.split(QLatin1Char('-'));
        std::optional<int> first;
        std::optional<int> last;
        if (ends.size() == 1) {
            first = last = StationNumber(ends[0]);
        } else if (ends.size() == 2) {
            first = StationNumber(ends[0]);
            last = StationNumber(ends[1]);
        }
        if (!first || !last) {
            refusal = QStringLiteral("\"%1\" is no station or range of stations 1 to 254")
                          .arg(piece.trimmed());
            return std::nullopt;
        }
        if (*first > *last) {
            refusal = QStringLiteral("the range \"%1\" runs backwards: give the lower station "
                                     "first, e.g. %2-%3")
                          .arg(piece.trimmed())
                          .arg(*last)
                          .arg(*first);
            return std::nullopt;
        }
        for (int s = *first; s <= *last; ++s) {
            if (seen.insert(s).second)
                stations.push_back(s);
        }
    }
    return stations;
}

int StationWaitMs(const Link &link, const StationWait &wait)
{
    const int budget =
        tq08link::StationBudgetMs(tq08link::FramingOf(link.Line()), IdRequestBytes, wait.turnaroundMs);
    switch (link.PortKind()) {
    case Link::Kind::ModbusTcp: return wait.timeoutMs.value_or(DefaultGatewayWaitMs);
    case Link::Kind::RtuOverTcp: return wait.timeoutMs.value_or(budget);
    case Link::Kind::Rtu: break;
    }
    return budget;
}

StationAnswer ClassifyStationReply(const Exchange &ex, int station)
{
    switch (ex.status) {
    case ReplyStatus::None: return StationAnswer::Absent;
    case ReplyStatus::PortLost: return StationAnswer::PortLost;
    case ReplyStatus::Damaged: return StationAnswer::Damaged;
    case ReplyStatus::Exception: {
        if (ex.reply[0] != station)
            return StationAnswer::Foreign;
        const uint8_t code = tq08::ExceptionCode(ex.reply).value_or(0);
        // A gateway (or a device server) speaking, not a module.
        if (code == tq08link::GatewayPathUnavailable || code == tq08link::GatewayTargetFailed)
            return StationAnswer::Absent;
        return StationAnswer::Refused;
    }
    case ReplyStatus::Complete: break;
    }
    // A whole frame with a good CRC: of the read asked for?
    if (ex.reply.size() != 7 || ex.reply[1] != tq08::Fn::ReadHolding || ex.reply[2] != 2)
        return StationAnswer::Damaged;
    return ex.reply[0] == station ? StationAnswer::Module : StationAnswer::Foreign;
}

QString StationFinding::Problem() const
{
    switch (answer) {
    case StationAnswer::Damaged:
        return QStringLiteral("collision or noise at station %1 (two modules may share this "
                              "address)")
            .arg(station);
    case StationAnswer::Foreign:
        return QStringLiteral("station %1 was answered by a frame from station %2 (%3)")
            .arg(station)
            .arg(from)
            .arg(GetHEXString(reply));
    case StationAnswer::Refused:
        return QStringLiteral("station %1 answered with exception %2 (%3): not a TQ08-R module?")
            .arg(station)
            .arg(exception)
            .arg(tq08::ExceptionText(exception));
    case StationAnswer::PortLost: return QStringLiteral("the port went away");
    case StationAnswer::Absent:
    case StationAnswer::Module: break;
    }
    return {};
}

StationScan::StationScan(Link &link, std::vector<int> stations, StationWait wait)
    : link_(link), stations_(std::move(stations)), wait_(wait)
{
    late_.setSingleShot(true);
    late_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&late_, &QTimer::timeout, [this] {
        // What is still owed may be a module: said, not taken as absent.
        if (lateSeen_)
            unanswered_ = owed_;
        End();
    });
}

StationScan::~StationScan()
{
    if (running_)
        link_.onLateAnswer = nullptr;
}

int StationScan::LateWaitMs() const
{
    return LateAnswerWaits * StationWaitMs(link_, wait_);
}

QString StationScan::UnansweredProblem() const
{
    if (unanswered_.empty())
        return {};
    QStringList numbers;
    for (const int station : unanswered_)
        numbers << QString::number(station);
    return QStringLiteral("the gateway answers late and had not answered station %1 %2 ms after "
                          "its last answer: a module there may be missing from the list; raise "
                          "--timeout above the time its modules take to answer")
        .arg(numbers.join(QStringLiteral(", station ")))
        .arg(LateWaitMs());
}

void StationScan::Start()
{
    index_ = 0;
    found_.clear();
    owed_.clear();
    unanswered_.clear();
    lateSeen_ = false;
    waitingLate_ = false;
    portLost_ = false;
    running_ = true;
    link_.onLateAnswer = [this](const ByteArray &request, const ByteArray &reply) {
        return LateAnswer(request, reply);
    };
    Next();
}

bool StationScan::LateAnswer(const ByteArray &request, const ByteArray &reply)
{
    if (!running_ || request.empty())
        return false;
    const int station = request[0];
    const auto asked = std::find(stations_.begin(), stations_.begin() + index_, station);
    if (asked == stations_.begin() + index_ || request != IdRequest(station))
        return false;
    // Whatever it says (a module, or the gateway's exception 10 or 11), the
    // gateway has answered late.
    lateSeen_ = true;
    const bool owed = std::find(owed_.begin(), owed_.end(), station) != owed_.end();
    Through(station);
    if (waitingLate_) {
        // The gateway is still working through what it owes: listen on;
        // once it owes nothing (from a fresh turn of the loop: this is the
        // link's call) the scan ends.
        if (owed_.empty())
            late_.start(0);
        else if (owed)
            late_.start(LateWaitMs());
    }
    const auto place = [&](int s) {
        return std::find(stations_.begin(), stations_.end(), s) - stations_.begin();
    };
    for (const StationFinding &f : found_) {
        if (f.station == station)
            return false;
    }
    Exchange ex;
    ex.status = (reply[1] & 0x80) ? ReplyStatus::Exception : ReplyStatus::Complete;
    ex.reply = reply;
    StationFinding f;
    f.station = station;
    f.late = true;
    f.answer = ClassifyStationReply(ex, station);
    f.reply = reply;
    if (f.answer == StationAnswer::Module)
        f.id = tq08::ReplyWord(reply);
    else if (f.answer == StationAnswer::Refused)
        f.exception = tq08::ExceptionCode(reply).value_or(0);
    else
        return false;
    const auto at = std::find_if(found_.begin(), found_.end(), [&](const StationFinding &g) {
        return place(g.station) > place(station);
    });
    found_.insert(at, f);
    if (onStation)
        onStation(static_cast<int>(index_), static_cast<int>(stations_.size()), f);
    return true;
}

void StationScan::Through(int station)
{
    const auto at = std::find(owed_.begin(), owed_.end(), station);
    owed_.erase(owed_.begin(), at == owed_.end() ? at : at + 1);
}

void StationScan::Stop()
{
    if (!running_)
        return;
    link_.Cancel();
    End();
}

void StationScan::End()
{
    late_.stop();
    waitingLate_ = false;
    running_ = false;
    link_.onLateAnswer = nullptr;
    if (onFinished)
        onFinished();
}

void StationScan::WaitForLateAnswers()
{
    // A gateway answers its requests in turn: once the last request's
    // answer is in, no other can come.
    waitingLate_ = true;
    late_.start(LateWaitMs());
}

void StationScan::Next()
{
    if (index_ >= stations_.size()) {
        // Anything owed now is owed from the last station back: an answer
        // to a later request would have shown the gateway through with it.
        if (!owed_.empty())
            WaitForLateAnswers();
        else
            End();
        return;
    }
    Ask(false);
}

void StationScan::Ask(bool retry)
{
    const int station = stations_[index_];
    // A pause inside a reply as long as the allowance is an adapter's
    // latency, not the end of the reply.
    link_.Ask(
        IdRequest(station), StationWaitMs(link_, wait_),
        [this, retry](const Exchange &ex) { Answered(ex, retry); }, 0, wait_.turnaroundMs);
}

void StationScan::Answered(const Exchange &ex, bool retry)
{
    const int station = stations_[index_];
    StationFinding f;
    f.station = station;
    f.answer = ClassifyStationReply(ex, station);
    f.reply = ex.reply;
    // A damaged reply may be noise once: asked again, it tells.
    if (f.answer == StationAnswer::Damaged && !retry) {
        Ask(true);
        return;
    }
    switch (f.answer) {
    case StationAnswer::Module: f.id = tq08::ReplyWord(ex.reply); break;
    case StationAnswer::Foreign: f.from = ex.reply[0]; break;
    case StationAnswer::Refused: f.exception = tq08::ExceptionCode(ex.reply).value_or(0); break;
    default: break;
    }
    if (f.answer != StationAnswer::Absent && f.answer != StationAnswer::PortLost)
        found_.push_back(f);
    // Behind a gateway: a request with no answer at all may still get one,
    // late; an answer of any kind shows the gateway through with the ones
    // before.
    if (link_.PortKind() == Link::Kind::ModbusTcp) {
        if (ex.status == ReplyStatus::None && ex.gateway == 0)
            owed_.push_back(station);
        else
            owed_.clear();
    }
    ++index_;
    if (onStation)
        onStation(static_cast<int>(index_), static_cast<int>(stations_.size()), f);
    if (!running_)
        return; // stopped from onStation
    if (f.answer == StationAnswer::PortLost) {
        portLost_ = true;
        End();
        return;
    }
    Next();
}

} // namespace tq08cli
