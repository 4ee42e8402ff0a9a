/*
 * Pairs the frames heard on a line into exchanges and reports them as events, text and JSON. At
 * most one request is due at a time: Frame first lets Tick expire it, then opens a new one, closes
 * it with a reply or with damage, or leaves it open. Events are appended to the caller's list
 * while counters build up per station. The due fields keep their values after due_ is cleared, and
 * the collision handling relies on that. Frames must come in order of time, and their times are
 * microseconds counted from the clock's start.
 */
#include "watch/witness.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QJsonArray>
#include <QStringList>

#include "codec/codec.h"
#include "watch/describe.h"

namespace tq08cli
{

using tq08link::FoundFrame;
using tq08link::Verdict;

Witness::Witness(int replyTimeoutMs, int slowReplyMs)
    : replyTimeoutMs_(replyTimeoutMs), slowReplyMs_(slowReplyMs)
{
}

void Witness::AddTime(Station &s, double ms)
{
    // The first time sets both minimum and maximum, whatever the fields held before. Both are
    // exact, since they are taken from every reply and not from the sample.
    if (s.timed == 0 || ms < s.minMs)
        s.minMs = ms;
    if (s.timed == 0 || ms > s.maxMs)
        s.maxMs = ms;
    // Counted before the draw, so that the new time is part of the range. Once the sample is full,
    // time number n replaces a random entry with chance SampleCap / n: with a cap of 1000, the
    // 4000th would be kept one time in four. That keeps early and late replies equally likely to
    // be in the sample.
    ++s.timed;
    // An even draw from every reply time, in bounded memory.
    if (s.sampleMs.size() < SampleCap)
        s.sampleMs.push_back(ms);
    else if (const auto i = std::uniform_int_distribution<long long>(0, s.timed - 1)(random_);
             i < static_cast<long long>(SampleCap))
        s.sampleMs[static_cast<size_t>(i)] = ms;
}

double Witness::NextTickUs() const
{
    // The wait runs from the end of the request, and the timeout is in ms while frame times are in
    // µs: an end at 50000 with 200 ms gives 250000. With nothing due, infinity makes every
    // comparison with a real time say "not yet".
    return due_ ? dueEndUs_ + replyTimeoutMs_ * 1000.0 : std::numeric_limits<double>::infinity();
}

void Witness::Tick(double nowUs, std::vector<WatchEvent> &out)
{
    if (!due_ || nowUs < NextTickUs())
        return;
    due_ = false;
    WatchEvent e;
    e.kind = WatchEvent::Kind::NoReply;
    e.atUs = NextTickUs();
    e.station = dueRequest_[0];
    e.request = dueRequest_;
    e.requestAtUs = dueStartUs_;
    // This tells of the request that went unanswered: it was itself sent while another station's
    // reply was due. -1 stands for no such station, because 0 is a station number that can occur.
    e.secondMaster = dueAfterStation_ >= 0;
    e.dueStation = dueAfterStation_;
    e.requestUncertain = dueUncertain_;
    ++stations_[e.station].noReplies;
    out.push_back(std::move(e));
}

void Witness::Frame(const FoundFrame &frame, std::vector<WatchEvent> &out)
{
    ++frames_;
    // The deadline is settled before the frame is judged. With a request ending at 50000 and a 200
    // ms timeout, a reply that starts at 250000 or later finds nothing due and counts as
    // unsolicited; one that starts earlier still answers, even if it ends after the deadline.
    Tick(frame.startUs, out);
    // Damaged bytes right after a collision's, while the reply would still
    // have been due, are more of that collision: a pause in the garbled
    // bytes (bytes handed on in lumps) splits them, it is not new damage.
    const bool collisionGoesOn = collisionOpen_ && frame.verdict == Verdict::Damaged &&
                                 frame.startUs < dueEndUs_ + replyTimeoutMs_ * 1000.0;
    // Cleared only after collisionGoesOn has read it. The damaged case sets it again, so a good
    // frame in between ends the collision.
    collisionOpen_ = false;
    WatchEvent e;
    e.atUs = frame.startUs;
    e.bytes = frame.bytes;
    e.uncertain = frame.uncertain;
    // The first byte names a station only in a frame that was recognised; in damaged bytes it
    // could be anything and would create a station that is not there.
    if (frame.uncertain && frame.verdict != Verdict::Damaged)
        ++stations_[frame.bytes[0]].uncertain;
    switch (frame.verdict) {
    case Verdict::Request: {
        e.kind = WatchEvent::Kind::Request;
        e.station = frame.bytes[0];
        // Still due after Tick means that the timeout has not run out yet.
        if (due_) {
            // The master did not wait for the reply, or another master talks.
            e.secondMaster = true;
            e.dueStation = dueRequest_[0];
            ++stations_[e.station].secondMaster;
            // The older request is closed here, ahead of the new one's event. If station 5 is
            // asked while station 3 owes a reply, the list gets a no reply for 3, then a request
            // for 5 with dueStation 3. The second-master mark on the lost event is the older
            // request's own, not the new one's.
            WatchEvent lost;
            lost.kind = WatchEvent::Kind::NoReply;
            lost.atUs = frame.startUs;
            lost.station = dueRequest_[0];
            lost.request = dueRequest_;
            lost.requestAtUs = dueStartUs_;
            lost.secondMaster = dueAfterStation_ >= 0;
            lost.dueStation = dueAfterStation_;
            lost.requestUncertain = dueUncertain_;
            ++stations_[lost.station].noReplies;
            out.push_back(std::move(lost));
        }
        Station &s = stations_[e.station];
        ++s.requests;
        // Taken from the request itself, before any answer, so a write that is refused or never
        // answered is recorded too. A later write to the same register replaces the word.
        for (const auto &[reg, word] : WrittenRegisters(frame.bytes))
            s.written[reg] = word;
        due_ = true;
        dueUncertain_ = frame.uncertain;
        // Remembered with the request, so that whichever event closes it can still say whose reply
        // it cut into.
        dueAfterStation_ = e.secondMaster ? e.dueStation : -1;
        dueRequest_ = frame.bytes;
        dueStartUs_ = frame.startUs;
        dueEndUs_ = frame.endUs;
        break;
    }
    case Verdict::Reply:
    case Verdict::Exception: {
        e.kind = frame.verdict == Verdict::Reply ? WatchEvent::Kind::Reply
                                                 : WatchEvent::Kind::Exception;
        e.station = frame.bytes[0];
        // A request to station 0 may be answered from any station number. The mask takes off the
        // bit that marks an exception, so function 0x83 matches a request with function 3.
        const bool answers = due_ && (dueRequest_[0] == frame.bytes[0] || dueRequest_[0] == 0) &&
                             (dueRequest_[1] & 0x7F) == (frame.bytes[1] & 0x7F);
        // Counters go to the station that replied. After a request to station 0 that is another
        // entry than the one whose requests were counted.
        Station &s = stations_[e.station];
        if (!answers) {
            // due_ stays set here: a stray reply does not use up the request, and the right one
            // may still arrive in time.
            e.kind = WatchEvent::Kind::Unsolicited;
            ++s.unsolicited;
            break;
        }
        due_ = false;
        e.request = dueRequest_;
        e.requestAtUs = dueStartUs_;
        e.requestUncertain = dueUncertain_;
        e.secondMaster = dueAfterStation_ >= 0;
        e.dueStation = dueAfterStation_;
        // From the end of the request to the start of the reply: 50000 to 52500 is 2.5 ms. Should
        // the time stamps overlap, the result is held at 0 so that no negative time enters the
        // statistics.
        e.replyMs = std::max(0.0, (frame.startUs - dueEndUs_) / 1000.0);
        e.slow = e.replyMs > slowReplyMs_;
        if (e.slow)
            ++s.slow;
        if (frame.verdict == Verdict::Reply)
            ++s.replies;
        else
            ++s.exceptions;
        // Exceptions are timed like replies, since both show how fast the station answers.
        AddTime(s, e.replyMs);
        break;
    }
    case Verdict::Damaged:
        e.kind = WatchEvent::Kind::Damaged;
        if (due_ || collisionGoesOn) {
            // Garbage where a reply was due: the reply met another talker.
            e.collision = true;
            // When a collision goes on, due_ is already false, but the due fields still describe
            // its request: only a new request overwrites them, and that would have ended the
            // collision.
            e.station = dueRequest_[0];
            e.secondMaster = dueAfterStation_ >= 0;
            e.dueStation = dueAfterStation_;
            e.request = dueRequest_;
            e.requestAtUs = dueStartUs_;
            e.requestUncertain = dueUncertain_;
            collisionOpen_ = true;
            if (due_) { // more of the same collision is not counted again
                ++stations_[e.station].damaged;
                ++stations_[e.station].collisions;
            }
            // The request is settled by the collision, so Tick will not report it as a no reply as
            // well.
            due_ = false;
        } else {
            // With no reply due there is no station to blame, so this damage is counted for the
            // line as a whole.
            ++damagedElsewhere_;
        }
        break;
    }
    out.push_back(std::move(e));
}

double QuantileMs(const Witness::Station &s, double q)
{
    return Quantile(s.sampleMs, q);
}

// The list is taken by value because nth_element reorders it; the caller's sample stays as it was.
double Quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    // Nearest rank, counted from 0. With 10 values, q = 0.5 gives ceil(5) - 1 = 4, the fifth
    // smallest, and q = 0.99 gives ceil(9.9) - 1 = 9, the largest. For q = 0 nothing is
    // subtracted, as the unsigned index would wrap around. The result is a measured value, not a
    // mean of two.
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(std::ceil(q * v.size())) -
                                                (q > 0 ? 1 : 0));
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

namespace
{
QString TimeText(double atUs, const WatchClock &clock)
{
    // Local time, for a person at the screen. The cast drops what is below a millisecond.
    return clock.startedUtc.addMSecs(static_cast<qint64>(atUs / 1000))
        .toLocalTime()
        .toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString KindName(WatchEvent::Kind k)
{
    switch (k) {
    case WatchEvent::Kind::Request: return QStringLiteral("request");
    case WatchEvent::Kind::Reply: return QStringLiteral("reply");
    case WatchEvent::Kind::Exception: return QStringLiteral("exception");
    case WatchEvent::Kind::NoReply: return QStringLiteral("no reply");
    case WatchEvent::Kind::Unsolicited: return QStringLiteral("unsolicited reply");
    case WatchEvent::Kind::Damaged: return QStringLiteral("damaged");
    }
    return {};
}

QString Ms(double ms)
{
    return QString::number(ms, 'f', 1);
}

// Said of an exchange where a frame's CRC may have fitted by chance.
QString UncertainNote(const WatchEvent &e)
{
    // One doubtful frame makes the whole exchange doubtful, whether it was the request or the
    // answer.
    if (!e.uncertain && !e.requestUncertain)
        return {};
    return QStringLiteral("  uncertain: a CRC that may fit by chance");
}

QString SecondMasterNote(const WatchEvent &e)
{
    if (!e.secondMaster)
        return {};
    return QStringLiteral("  second master: the request went out while station %1's reply was "
                          "due (or a master that does not wait)")
        .arg(e.dueStation);
}
} // namespace

QString EventLine(const WatchEvent &e, tq08::Unit unit, const WatchClock &clock,
                  int slowReplyMs)
{
    // A no reply is shown at the time of its request, the only frame there was. Replies are shown
    // at their own time.
    const QString at = TimeText(e.kind == WatchEvent::Kind::NoReply ? e.requestAtUs : e.atUs, clock);
    switch (e.kind) {
    case WatchEvent::Kind::Request:
        // An empty line means that there is nothing to print, and the caller has to expect it.
        return {}; // told with its exchange
    case WatchEvent::Kind::Reply:
    case WatchEvent::Kind::Exception: {
        QString line = QStringLiteral("%1  station %2 ← %3 → %4  (%5 ms)")
                           .arg(at)
                           .arg(e.request[0])
                           .arg(DescribeRequest(e.request, unit),
                                DescribeReply(e.bytes, &e.request, unit), Ms(e.replyMs));
        // Happens after a request to station 0: the line opens with the number that was asked, so
        // the one that answered is added.
        if (e.request[0] != e.station)
            line += QStringLiteral("  from station %1").arg(e.station);
        if (e.slow)
            line += QStringLiteral("  slow: over %1 ms").arg(slowReplyMs);
        return line + UncertainNote(e) + SecondMasterNote(e);
    }
    case WatchEvent::Kind::NoReply:
        return QStringLiteral("%1  station %2 ← %3 → no reply")
                   .arg(at)
                   .arg(e.station)
                   .arg(DescribeRequest(e.request, unit)) +
               UncertainNote(e) + SecondMasterNote(e);
    case WatchEvent::Kind::Unsolicited:
        // Without a request the register addresses are unknown, so a read reply comes out as bare
        // values.
        return QStringLiteral("%1  station %2 → %3  (a reply without a request)")
                   .arg(at)
                   .arg(e.station)
                   .arg(DescribeReply(e.bytes, nullptr, unit)) +
               UncertainNote(e);
    case WatchEvent::Kind::Damaged:
        // Damage in place of a reply is told as an exchange, at the request's time; damage at
        // another moment has no request to show.
        if (e.collision)
            return QStringLiteral("%1  station %2 ← %3 → collision: damaged bytes where the "
                                  "reply was due: %4")
                .arg(TimeText(e.requestAtUs, clock))
                .arg(e.station)
                .arg(DescribeRequest(e.request, unit), GetHEXString(e.bytes)) +
                   UncertainNote(e) + SecondMasterNote(e);
        return QStringLiteral("%1  damaged frame: %2").arg(at, GetHEXString(e.bytes));
    }
    return {};
}

QJsonObject EventJson(const WatchEvent &e, tq08::Unit unit, const WatchClock &clock)
{
    QJsonObject o;
    o.insert(QStringLiteral("t"), std::round(e.atUs) / 1e6);
    o.insert(QStringLiteral("time"),
             clock.startedUtc.addMSecs(static_cast<qint64>(e.atUs / 1000))
                 .toString(Qt::ISODateWithMs));
    o.insert(QStringLiteral("kind"), KindName(e.kind));
    if (e.station >= 0)
        o.insert(QStringLiteral("station"), e.station);
    if (!e.bytes.empty()) {
        o.insert(QStringLiteral("hex"), GetHEXString(e.bytes));
        // Damaged bytes may be a single byte, and their second byte need not be a function code,
        // so it is read from good frames only.
        if (e.kind != WatchEvent::Kind::Damaged)
            o.insert(QStringLiteral("function"), e.bytes[1]);
    }
    switch (e.kind) {
    case WatchEvent::Kind::Request:
        o.insert(QStringLiteral("text"), DescribeRequest(e.bytes, unit));
        break;
    case WatchEvent::Kind::Reply:
    case WatchEvent::Kind::Exception:
        o.insert(QStringLiteral("text"), DescribeReply(e.bytes, &e.request, unit));
        o.insert(QStringLiteral("request"), GetHEXString(e.request));
        o.insert(QStringLiteral("request_text"), DescribeRequest(e.request, unit));
        // Rounded to three decimals, which is whole microseconds.
        o.insert(QStringLiteral("reply_ms"), std::round(e.replyMs * 1000) / 1000);
        break;
    case WatchEvent::Kind::Unsolicited:
        o.insert(QStringLiteral("text"), DescribeReply(e.bytes, nullptr, unit));
        break;
    case WatchEvent::Kind::NoReply:
    case WatchEvent::Kind::Damaged:
        // Damage outside an exchange has no request, so both keys are left out rather than written
        // empty.
        if (!e.request.empty()) {
            o.insert(QStringLiteral("request"), GetHEXString(e.request));
            o.insert(QStringLiteral("request_text"), DescribeRequest(e.request, unit));
        }
        break;
    }
    if (e.secondMaster) {
        o.insert(QStringLiteral("second_master"), true);
        o.insert(QStringLiteral("due_station"), e.dueStation);
    }
    if (e.collision)
        o.insert(QStringLiteral("collision"), true);
    if (e.slow)
        o.insert(QStringLiteral("slow"), true);
    // A frame's own mark; a no reply carries its request's.
    if (e.kind == WatchEvent::Kind::NoReply ? e.requestUncertain : e.uncertain)
        o.insert(QStringLiteral("uncertain"), true);
    return o;
}

QJsonObject SummaryJson(const Witness &w, tq08::Unit unit, double durationS)
{
    QJsonArray stations;
    for (const auto &[number, s] : w.Stations()) {
        QJsonObject written;
        for (const auto &[reg, word] : s.written) {
            const QString name = RegisterName(reg);
            // Registers without a name are keyed by address; under an empty name they would
            // overwrite each other in the object.
            written.insert(name.isEmpty() ? QStringLiteral("0x%1").arg(reg, 4, 16, QLatin1Char('0'))
                                          : name,
                           QJsonObject{{QStringLiteral("register"), reg},
                                       {QStringLiteral("raw"), word},
                                       {QStringLiteral("value"),
                                        RegisterValueText(reg, word, unit)}});
        }
        QJsonObject o{{QStringLiteral("station"), number},
                      {QStringLiteral("requests"), s.requests},
                      {QStringLiteral("replies"), s.replies},
                      {QStringLiteral("exceptions"), s.exceptions},
                      {QStringLiteral("no_replies"), s.noReplies},
                      {QStringLiteral("damaged"), s.damaged},
                      {QStringLiteral("collisions"), s.collisions},
                      {QStringLiteral("second_master"), s.secondMaster},
                      {QStringLiteral("unsolicited"), s.unsolicited},
                      {QStringLiteral("slow"), s.slow},
                      {QStringLiteral("uncertain"), s.uncertain},
                      {QStringLiteral("written"), written}};
        // Without a timed reply there is no minimum or maximum to give, so the key is missing
        // instead of showing zeros. Median and p99 come from the sample and are estimates once
        // more replies than SampleCap were timed.
        if (s.timed > 0)
            o.insert(QStringLiteral("reply_ms"),
                     QJsonObject{{QStringLiteral("min"), s.minMs},
                                 {QStringLiteral("median"), QuantileMs(s, 0.5)},
                                 {QStringLiteral("p99"), QuantileMs(s, 0.99)},
                                 {QStringLiteral("max"), s.maxMs}});
        stations.append(o);
    }
    // The outer "summary" key sets this object apart from the events, which do not have it.
    return QJsonObject{{QStringLiteral("summary"),
                        QJsonObject{{QStringLiteral("seconds"), std::round(durationS * 1000) / 1000},
                                    {QStringLiteral("frames"), w.Frames()},
                                    {QStringLiteral("damaged_elsewhere"), w.DamagedUnattributed()},
                                    {QStringLiteral("stations"), stations}}}};
}

QString SummaryText(const Witness &w, tq08::Unit unit, double durationS)
{
    QStringList lines;
    lines << QStringLiteral("%1 frames in %2 s; damaged with no reply due: %3")
                 .arg(w.Frames())
                 .arg(durationS, 0, 'f', 1)
                 .arg(w.DamagedUnattributed());
    for (const auto &[number, s] : w.Stations()) {
        QString line = QStringLiteral("station %1: %2 requests, %3 replies, %4 exceptions, %5 no "
                                      "replies, %6 damaged")
                           .arg(number)
                           .arg(s.requests)
                           .arg(s.replies)
                           .arg(s.exceptions)
                           .arg(s.noReplies)
                           .arg(s.damaged);
        // These figures are added only when above 0, so the line of a station without trouble
        // stays short.
        const std::pair<int, const char *> trouble[] = {{s.collisions, "collisions"},
                                                        {s.secondMaster, "sent while a reply was due"},
                                                        {s.unsolicited, "replies without a request"},
                                                        {s.slow, "slow replies"},
                                                        {s.uncertain, "uncertain frames"}};
        for (const auto &[count, what] : trouble)
            if (count > 0)
                line += QStringLiteral(", %1 %2").arg(count).arg(QString::fromLatin1(what));
        if (s.timed > 0)
            line += QStringLiteral("; reply ms min %1, median %2, p99 %3, max %4")
                        .arg(Ms(s.minMs), Ms(QuantileMs(s, 0.5)), Ms(QuantileMs(s, 0.99)),
                             Ms(s.maxMs));
        lines << line;
        for (const auto &[reg, word] : s.written) {
            const QString name = RegisterName(reg);
            // An unnamed register still gets its line, with the address in place of the name.
            lines << QStringLiteral("  last written: %1 %2")
                         .arg(name.isEmpty() ? QStringLiteral("register 0x%1").arg(reg, 4, 16, QLatin1Char('0')) : name,
                              RegisterValueText(reg, word, unit));
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tq08cli
