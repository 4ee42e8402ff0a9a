/*
 * Checks a serial line to TQ08-R modules and reports what is wrong with it, as findings ranked by
 * what to mend first and as JSON sections. CheckLine builds one Checkup and runs it: the adapter,
 * the line at rest, a scan if no stations were given, then repeated reads of each station. Every
 * request goes through Ask, and NoteProbe tallies what came back. Echo, Around and Lumps judge
 * those tallies, so they have to run after the reads. ReportText and ReportJson render the
 * finished report without changing it.
 */
#include "doctor/line_doctor.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include <QElapsedTimer>
#include <QJsonArray>

#include "codec/codec.h"
#include "codec/frame_grammar.h"
#include "doctor/adapter.h"
#include "doctor/line_probe.h"
#include "doctor/reply_stats.h"
#include "link/frame_finder.h"
#include "link/line_timing.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"
#include "survey/station_scan.h"
#include "watch/describe.h"

namespace tq08cli
{

using Level = Finding::Level;

namespace
{
// Of every SpreadEvery reads, all but the last go at a spread moment: enough
// gaps to tell a beat (MinBeatSamples from DefaultDoctorReads), at less cost.
constexpr int SpreadEvery = 4;
} // namespace

// Waits longer than the timeout in force, so that a reply that comes too late is still seen and
// timed instead of passing for a missing one. Twice the timeout is held between 100 ms and 10 s:
// 30 gives 100, 300 gives 600, 8000 gives 10000. A timeout above 10 s raises the upper bound to
// itself, so the wait is never shorter than the timeout: 15000 gives 15000.
int DoctorWaitMs(int timeoutMs)
{
    return std::clamp(2 * timeoutMs, 100, std::max(10000, timeoutMs));
}

// These words go into the JSON report as well as the text. ReportText pads them to ten characters,
// the length of "not usable", so a longer name would push its columns out of line.
QString LevelName(Level level)
{
    switch (level) {
    case Level::Ok: return QStringLiteral("ok");
    case Level::Info: return QStringLiteral("info");
    case Level::Warning: return QStringLiteral("warning");
    case Level::NotUsable: return QStringLiteral("not usable");
    }
    return {};
}

// Compares levels with std::max, so the enumerators have to stand in rising order of severity.
// Info counts as Ok here: a report that merely says something could not be known is still healthy,
// and so is one without findings.
Level DoctorReport::Worst() const
{
    Level worst = Level::Ok;
    for (const Finding &f : findings)
        worst = std::max(worst, f.level);
    return worst == Level::Info ? Level::Ok : worst;
}

// Goes by rank and not by severity: the level just decides whether a finding takes part at all. A
// slow latency timer (Warning, rank 54) therefore comes ahead of a silent station (NotUsable, rank
// 60). The pointer refers into `findings` and holds while that list is unchanged; it is null when
// nothing reaches Warning.
const Finding *DoctorReport::MendFirst() const
{
    const Finding *first = nullptr;
    for (const Finding &f : findings) {
        if (f.level < Level::Warning)
            continue;
        // The strict comparison keeps the earlier of two findings with equal rank, so of two bad
        // stations the one that stands first in the report is named.
        if (!first || f.rank < first->rank)
            first = &f;
    }
    return first;
}

namespace
{

// The order in which findings are mended: a cause before what it causes.
enum Rank {
    // The smaller number is mended first. Run also looks for this rank to see whether a lost port
    // has been reported already.
    RankPort = 0,
    RankCounters = 10,
    RankMaster = 20,
    RankEcho = 30,
    RankRest = 40,
    RankAround = 50,
    // Just ahead of RankLumps, because a high latency timer is one cause of replies in lumps: when
    // both are found, the timer is named.
    RankLatency = 54,
    RankLumps = 55,
    RankNoModule = 60,
    RankTimeout = 65, // replies after the timeout are what fails the station
    RankStation = 70,
    // For a finding with nothing to mend. Scan starts from it and lowers it to RankStation when a
    // station answered badly.
    RankNone = 1000,
};

// Shared by the findings on the line at rest, on strays around replies and on breaks. It is set
// into the middle of their sentences, which is why it begins in lower case and has no full stop.
constexpr const char *BiasAndTermination =
    "an RS-485 line needs bias resistors once on the line (a pull-up to A/+ and a "
    "pull-down to B/-, a few hundred ohms; many adapters have them built in, behind a "
    "switch or jumper) and a 120 ohm terminating resistor at each end of the cable and "
    "nowhere else; use twisted pair, shield grounded at one end, away from power wiring";

// toUpper also raises the prefix, so that is put back afterwards: 10 becomes "0x0a", then "0X0A",
// then "0x0A". The result serves as a JSON key too, so a change of form changes the report's keys.
QString HexByte(uint8_t b)
{
    return QStringLiteral("0x%1")
        .arg(b, 2, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1String("0X"), QLatin1String("0x"));
}

QString Ms(double ms)
{
    return QString::number(ms, 'f', 1);
}

// Counts of each byte value.
using ByteCounts = std::map<uint8_t, int>;

void Count(ByteCounts &counts, const ByteArray &bytes)
{
    for (const uint8_t b : bytes)
        ++counts[b];
}

int Total(const ByteCounts &counts)
{
    int n = 0;
    for (const auto &[b, count] : counts)
        n += count;
    return n;
}

// "0xFF × 12, 0x00 × 3": the most frequent first, at most six values.
QString CountsText(const ByteCounts &counts)
{
    // The map is sorted by byte value, so its entries are copied out to be sorted by count. The
    // stable sort leaves equal counts in byte order: 0x00 three times, 0x0D and 0xFF twelve times
    // each, gives "0x0D × 12, 0xFF × 12, 0x00 × 3".
    std::vector<std::pair<uint8_t, int>> list(counts.begin(), counts.end());
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    QStringList parts;
    for (size_t i = 0; i < list.size() && i < 6; ++i)
        parts << QStringLiteral("%1 × %2").arg(HexByte(list[i].first)).arg(list[i].second);
    // Counts the values left out, not their bytes: with eight different values the text ends in "2
    // other values".
    if (list.size() > 6)
        parts << QStringLiteral("%1 other values").arg(list.size() - 6);
    return parts.join(QLatin1String(", "));
}

QJsonObject CountsJson(const ByteCounts &counts)
{
    QJsonObject o;
    for (const auto &[b, count] : counts)
        o.insert(HexByte(b), count);
    return o;
}

// What stray bytes of these values usually are.
QString StrayMeaning(const ByteCounts &counts)
{
    // A value that did not occur gives 0.0 before any division, so empty counts cause no division
    // by zero and end at the noise text. Half the bytes are enough for a verdict, and 0x00 is
    // asked first: with five of each, 0x00 wins.
    const int total = Total(counts);
    const auto share = [&](uint8_t b) {
        const auto it = counts.find(b);
        return it == counts.end() ? 0.0 : double(it->second) / total;
    };
    if (share(0x00) >= 0.5)
        return QStringLiteral(
            "0x00 is what a UART reads when the line drops to space for a character's time: an "
            "undriven line without bias resistors drifts there (or a cable holds it there)");
    if (share(0xFF) >= 0.5)
        return QStringLiteral(
            "0xFF is a lone start bit: a glitch on an undriven line, without bias resistors, or "
            "a reflection on a cable without termination");
    return QStringLiteral(
        "noise: interference on the cable (run beside power wiring, unshielded or grounded at "
        "both ends), or a device on the line at another rate");
}

QJsonObject CountersJson(const LineCounters &c)
{
    return {{QStringLiteral("framing"), double(c.framing)},
            {QStringLiteral("parity"), double(c.parity)},
            {QStringLiteral("overrun"), double(c.overrun)},
            {QStringLiteral("break"), double(c.breaks)}};
}

QJsonObject FiguresJson(const TimeFigures &t)
{
    // Without a measured reply the object stays empty, so that no reader takes zeros for measured
    // times.
    if (t.count == 0)
        return {};
    // Two decimals are kept: 12.3456 becomes 12.35.
    auto round = [](double ms) { return std::round(ms * 100) / 100; };
    return {{QStringLiteral("median"), round(t.medianMs)},
            {QStringLiteral("p99"), round(t.p99Ms)},
            {QStringLiteral("largest"), round(t.largestMs)}};
}

// What the reads of one station got.
struct StationRun {
    // Each read counted in `tries` ends in exactly one of good, strayed, cut, late, exceptions,
    // damaged and missing, so these seven add up to `tries`. StationFindings relies on that when
    // it takes `tries - good` as the number of bad reads.
    int station = 0;
    int tries = 0;
    int good = 0;       // a sound reply at the head, within the timeout in force
    int strayed = 0;    // a sound reply behind stray bytes: the link sees damage
    int cut = 0;        // a sound reply in pieces, a pause longer than the link's silence
    int late = 0;       // a sound reply after the timeout in force
    int exceptions = 0; // the read refused
    int damaged = 0;
    int missing = 0;
    uint8_t exception = 0;
    // Reply times in ms, those of late, strayed and cut replies included. Refusals and damaged
    // replies add none, so there can be fewer times than tries.
    std::vector<double> times;
    // Set when the first GiveUpAfterReads reads all stayed without a reply; the remaining reads
    // are then skipped.
    bool givenUp = false;
    bool lost = false;
};

// What the scan found: the modules' stations, and what else answered.
struct ScanRun {
    std::vector<int> found;
    QStringList problems;
};

// The state of one check. It is made for a single Run, since neither the tallies nor the report
// are ever reset. The link, port, plan, machine and monitor are held by reference and have to
// outlive it, which CheckLine ensures by keeping the object on its stack.
class Checkup
{
public:
    // The two flags are independent. A device server that carries plain RTU has both set: its
    // bytes are read directly, but there is no local adapter or UART to ask. Modbus TCP clears
    // `raw_`, and then the requests go through the link, which shows neither echo nor stray bytes.
    Checkup(BlockingLink &link, ::Port &port, const DoctorPlan &plan, const MachineFacts &machine,
            const std::function<void(const QString &)> &monitor)
        : link_(link), port_(port), plan_(plan), machine_(machine), monitor_(monitor),
          network_(NetworkAddressOf(plan.port).has_value()),
          raw_(plan.kind != Link::Kind::ModbusTcp), framing_(tq08link::FramingOf(plan.line))
    {
        clock_.start();
        report_.where = network_
                            ? plan.port.name
                            : QStringLiteral("%1 at %2").arg(plan.port.name, LineText(plan.line));
    }

    DoctorReport Run();

private:
    // The order of adding matters little, because Run sorts the findings by their key at the end.
    void Add(Finding f) { report_.findings.push_back(std::move(f)); }
    void Section(const QString &name, const QJsonValue &value)
    {
        report_.sections.insert(name, value);
    }
    // `previous` is the request before this one if it is still without a reply; empty means that
    // nothing is owed.
    Probe Ask(const ByteArray &request, int waitMs, bool spread, const ByteArray &previous = {});
    Probe AskThroughLink(const ByteArray &request, int waitMs);
    void NoteProbe(const Probe &p, int waitMs, bool spread);
    bool Lost() const { return lost_; }

    void Adapter();
    void Rest();
    void Scan();
    void ReadStation(int station);
    void StationFindings(const StationRun &run);
    void Echo();
    void Around();
    void Lumps();
    void Counters(const std::optional<LineCounters> &before,
                  const std::optional<LineCounters> &after);

    BlockingLink &link_;
    ::Port &port_;
    const DoctorPlan &plan_;
    const MachineFacts &machine_;
    const std::function<void(const QString &)> &monitor_;
    const bool network_;
    const bool raw_; // the port carries RTU: read directly
    const tq08link::Framing framing_;
    QElapsedTimer clock_;
    // Null for Modbus TCP, and otherwise present from just before Rest until the last read is
    // done. Code that uses it has to be behind a test of `raw_` or of the pointer itself.
    std::unique_ptr<LineProbe> probe_;
    // The fixed seed makes the sequence of random delays the same in each check.
    std::minstd_rand spread_{29};
    DoctorReport report_;
    // Filled by Adapter() and read later by Lumps and Counters. For a network port it keeps its
    // defaults, which say that nothing is known.
    AdapterFacts adapter_;
    // Set by NoteProbe and never cleared, so one lost port ends all further asking.
    bool lost_ = false;

    // Across every probe.
    int probes_ = 0;
    int echoes_ = 0;
    int repliesSeen_ = 0;
    int repliesWithStrays_ = 0;
    // Stray bytes by place: ahead of a reply, behind it, and outside the exchanges. Around reports
    // all three in its section but raises a finding for the first two alone.
    ByteCounts before_, after_, between_;
    std::vector<double> pauses_; // inside replies, longer than the wire explains
    // When replies began to arrive, exchange after exchange (-1: an exchange
    // without one), and whether the request was sent at a spread moment.
    std::vector<std::pair<double, bool>> beat_;
    bool beatBroken_ = false; // the last probe got no reply: the next one starts anew
    double exchangeMs_ = 0; // the probes' time from the request to the reply's end (or the wait's)
    std::vector<int> stations_; // the stations read
    QJsonArray stationJson_;
};

// The way for Modbus TCP. The link hands over a finished answer, so there is one time for the
// whole exchange, and it stands for both the first and the last byte. Echo, strays and pauses stay
// at their defaults, which is why the steps that judge them first ask for `raw_`.
Probe Checkup::AskThroughLink(const ByteArray &request, int waitMs)
{
    Probe p;
    p.request = request;
    QElapsedTimer t;
    t.start();
    const Exchange ex = link_.AskOnce(request, waitMs);
    const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
    switch (ex.status) {
    case ReplyStatus::Complete:
    case ReplyStatus::Exception:
        // An answer that is sound in itself but does not fit the request counts as damaged,
        // whether it is a normal reply or an exception.
        p.outcome = tq08link::ReplyFits(ex.reply, request) ? Probe::Outcome::Reply
                                                           : Probe::Outcome::Damaged;
        p.exception = ex.status == ReplyStatus::Exception;
        break;
    case ReplyStatus::Damaged: p.outcome = Probe::Outcome::Damaged; break;
    case ReplyStatus::None: p.outcome = Probe::Outcome::None; break;
    case ReplyStatus::PortLost: p.outcome = Probe::Outcome::PortLost; break;
    }
    // Kept for a damaged answer too: Scan passes the bytes on to be classified, and names the
    // address in them when another station spoke.
    p.reply = ex.reply;
    if (p.outcome == Probe::Outcome::Reply)
        p.firstMs = p.lastMs = ms;
    return p;
}

// The one way by which Scan and ReadStation send a request. On a raw port it first listens for a
// moment, random when `spread` is set, and sorts what comes then into the late reply to `previous`
// and stray bytes. After that it sends, and it notes the result for the line-wide tallies. A
// caller has to test Lost() before it uses the probe, since a lost port comes back as an ordinary
// return value.
Probe Checkup::Ask(const ByteArray &request, int waitMs, bool spread, const ByteArray &previous)
{
    Probe p;
    if (!raw_) {
        p = AskThroughLink(request, waitMs);
    } else {
        // The moment a request goes is spread, so that replies that follow
        // it at once fall on no beat.
        const double extra =
            spread ? std::uniform_real_distribution<double>(0, BeatSpreadMs)(spread_) : 0;
        // What comes meanwhile: the late reply to the request before, or
        // strays.
        ByteArray late;
        double lateAtMs = -1;
        // An arrival holds the late reply just when that reply stands at its head, and one such
        // reply is taken. If 9 bytes arrive and the first 7 answer the request before, those 7
        // become `late` and the other 2 count as strays; later arrivals are strays as a whole.
        for (const Arrival &a : probe_->Quiet(extra)) {
            const size_t length = late.empty() ? AnswerAt(a.bytes, 0, previous) : 0;
            if (length == 0) {
                Count(between_, a.bytes);
                continue;
            }
            late.assign(a.bytes.begin(), a.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            lateAtMs = a.atMs;
            Count(between_,
                  ByteArray(a.bytes.begin() + static_cast<std::ptrdiff_t>(length), a.bytes.end()));
        }
        // Once the late reply has been found, the probe is no longer told of the request before,
        // because nothing more is due to it.
        p = probe_->Ask(request, waitMs, late.empty() ? previous : ByteArray{});
        // This has to follow the call above, whose result replaces the whole of `p`.
        if (!late.empty()) {
            p.late = late;
            p.lateArrivedMs = lateAtMs;
        }
    }
    NoteProbe(p, waitMs, spread);
    return p;
}

// What every probe tells of the line: echo, stray bytes, the beat.
void Checkup::NoteProbe(const Probe &p, int waitMs, bool spread)
{
    // A lost port says nothing about the line, so the probe is left out of all tallies.
    if (p.outcome == Probe::Outcome::PortLost) {
        lost_ = true;
        return;
    }
    ++probes_;
    if (p.echo)
        ++echoes_;
    // A reply costs the time up to its last byte, anything else the full wait. With a wait of 600
    // ms, one reply complete after 20 ms and one missing reply add 620 ms.
    exchangeMs_ += p.outcome == Probe::Outcome::Reply ? p.lastMs : waitMs;
    // The echo has been counted above, because a request can come back without being answered.
    // Everything below needs a sound reply, so stray bytes near a damaged one are not tallied.
    if (p.outcome != Probe::Outcome::Reply) {
        beatBroken_ = true;
        return;
    }
    ++repliesSeen_;
    if (!p.before.empty() || !p.after.empty())
        ++repliesWithStrays_;
    Count(before_, p.before);
    Count(after_, p.after);
    Count(between_, p.later);
    pauses_.insert(pauses_.end(), p.pausesMs.begin(), p.pausesMs.end());
    if (raw_) {
        // The marker keeps Lumps from measuring a gap across a failed exchange, which would
        // contain the whole wait. Replies at 100 and 900 ms with a miss between them are stored as
        // 100, -1, 900 and give no gap. At the very start there is nothing to separate, so no
        // marker is needed.
        if (beatBroken_ && !beat_.empty())
            beat_.push_back({-1, false}); // no moment is compared across it
        beat_.push_back({p.replyArrivedMs, spread});
        beatBroken_ = false;
    }
}

// Reports the chip and its latency timer, and with --fix sets the timer to the wanted value. It
// runs first in Run because the steps after it use `adapter_`, and because a timer that has been
// set then already holds for the reads.
void Checkup::Adapter()
{
    Finding f(QStringLiteral("adapter"), QStringLiteral("adapter"));
    f.rank = RankLatency;
    QJsonObject json;
    if (network_) {
        f.level = Level::Info;
        f.text = QStringLiteral("not known through a network port: the device server's own "
                                "settings page tells its serial side");
        json.insert(QStringLiteral("kind"), QStringLiteral("network"));
        Section(QStringLiteral("adapter"), json);
        Add(f);
        return;
    }
    // The tree is looked up from the machine's own root setting, so the same code can read a tree
    // that lies elsewhere.
    adapter_ = ReadAdapter(machine_.sysfsRoot, plan_.device);
    json = {{QStringLiteral("device"), adapter_.device}, {QStringLiteral("name"), adapter_.name}};
    switch (adapter_.kind) {
    case AdapterFacts::Kind::PseudoTerminal:
        f.level = Level::Info;
        f.text = QStringLiteral("no such information: %1 is a pseudo-terminal, no USB chip").arg(adapter_.device);
        json.insert(QStringLiteral("kind"), QStringLiteral("pseudo-terminal"));
        break;
    case AdapterFacts::Kind::NotInTree:
        f.level = Level::Info;
        f.text = QStringLiteral("no such information: %1 has no entry under %2/class/tty")
                     .arg(adapter_.device, machine_.sysfsRoot);
        json.insert(QStringLiteral("kind"), QStringLiteral("unknown"));
        break;
    case AdapterFacts::Kind::NotUsb:
        f.level = Level::Info;
        f.text = QStringLiteral("no USB chip: %1 (%2) is a serial port of driver %3")
                     .arg(adapter_.device, adapter_.name,
                          adapter_.driver.isEmpty() ? QStringLiteral("unknown") : adapter_.driver);
        json.insert(QStringLiteral("kind"), QStringLiteral("not usb"));
        json.insert(QStringLiteral("driver"), adapter_.driver);
        break;
    case AdapterFacts::Kind::Usb: {
        json.insert(QStringLiteral("kind"), QStringLiteral("usb"));
        json.insert(QStringLiteral("vendor_id"), adapter_.vendorId);
        json.insert(QStringLiteral("product_id"), adapter_.productId);
        json.insert(QStringLiteral("driver"), adapter_.driver);
        json.insert(QStringLiteral("manufacturer"), adapter_.manufacturer);
        json.insert(QStringLiteral("product"), adapter_.product);
        QStringList about;
        if (!adapter_.product.isEmpty())
            about << adapter_.product;
        about << QStringLiteral("driver %1")
                     .arg(adapter_.driver.isEmpty() ? QStringLiteral("unknown") : adapter_.driver);
        f.text = QStringLiteral("%1USB chip %2:%3 (%4) on %5")
                     .arg(adapter_.Ftdi() ? QStringLiteral("FTDI ") : QString(), adapter_.vendorId,
                          adapter_.productId, about.join(QLatin1String(", ")), adapter_.name);
        // The level to start from: a chip without the timer, or with a timer that is low enough,
        // leaves the switch with it.
        f.level = Level::Ok;
        if (!adapter_.Ftdi()) {
            f.text += QStringLiteral("; no latency timer to read (an FTDI chip has one)");
            break;
        }
        // An unreadable timer is written as null and not left out, so a reader can tell it from an
        // adapter that has no such timer.
        json.insert(QStringLiteral("latency_timer_ms"),
                    adapter_.latencyMs ? QJsonValue(*adapter_.latencyMs) : QJsonValue());
        json.insert(QStringLiteral("latency_timer_file"), adapter_.latencyFile);
        const QString rule = QString::fromLatin1(LatencyUdevRule);
        const QString ruleFile = QString::fromLatin1(LatencyUdevFile);
        if (!adapter_.latencyMs) {
            f.level = Level::Info;
            f.text += QStringLiteral("; its latency timer cannot be read");
            break;
        }
        const int ms = *adapter_.latencyMs;
        f.text += QStringLiteral(", latency timer %1 ms").arg(ms);
        if (ms <= WantedLatencyMs)
            break;
        const QString forGood =
            QStringLiteral("for good, a udev rule in %1: %2 (then sudo udevadm control --reload, "
                           "and plug the adapter in again)")
                .arg(ruleFile, rule);
        // A successful write leaves the finding at Ok but still gives the udev rule, since the
        // value is gone once the adapter is plugged in again. After a failed write the code goes
        // on to the warning, with the reason added.
        if (plan_.fix) {
            const LatencyFix fix = SetLatencyTimer(adapter_);
            json.insert(QStringLiteral("fixed"), fix.done);
            if (fix.done) {
                // Inserting under the same key replaces the value read before, so the report shows
                // the timer as it is now.
                json.insert(QStringLiteral("latency_timer_ms"), WantedLatencyMs);
                // Rewrites the phrase added above, which therefore has to match it letter for
                // letter: "latency timer 16 ms" becomes "latency timer set from 16 to 1 ms
                // (--fix)".
                f.text = f.text.replace(QStringLiteral("latency timer %1 ms").arg(ms),
                                        QStringLiteral("latency timer set from %1 to %2 ms (--fix)")
                                            .arg(ms)
                                            .arg(WantedLatencyMs));
                f.means = QStringLiteral("it holds until the adapter is plugged in again");
                f.todo = forGood;
                break;
            }
            json.insert(QStringLiteral("fix_failed"), fix.why);
        }
        f.level = Level::Warning;
        f.means = QStringLiteral("the chip holds the bytes it receives up to %1 ms before it "
                                 "hands them on: every exchange takes up to %1 ms longer, and a "
                                 "reply comes in lumps whose pauses look like the silence that "
                                 "ends a frame")
                      .arg(ms);
        // The reason for the failure is taken back out of `json`, because `fix` has gone out of
        // scope by now.
        f.todo = plan_.fix ? QStringLiteral("--fix could not write %1 (%2): it needs root (sudo "
                                            "tq08r doctor --fix ...); %3")
                                 .arg(adapter_.latencyFile,
                                      json.value(QStringLiteral("fix_failed")).toString(), forGood)
                           : QStringLiteral("set it to %1 ms: tq08r doctor --fix does it now (it "
                                            "needs write access to %2: run it with sudo); %3")
                                 .arg(WantedLatencyMs)
                                 .arg(adapter_.latencyFile, forGood);
        break;
    }
    }
    Section(QStringLiteral("adapter"), json);
    Add(f);
}

// Listens while nothing is being asked, and splits what it hears into sound frames, which must
// come from another master's traffic, and damaged ones, whose bytes count as strays. The two are
// reported as separate findings, so a line can get both. It has to run before the first request,
// or replies to this program's own reads would be mixed in.
void Checkup::Rest()
{
    Finding rest(QStringLiteral("line at rest"), QStringLiteral("rest"));
    rest.rank = RankRest;
    if (!raw_) {
        rest.level = Level::Info;
        rest.text = QStringLiteral("not heard through a Modbus TCP gateway: it speaks only when "
                                   "asked");
        Section(QStringLiteral("rest"), QJsonValue());
        Add(rest);
        return;
    }
    // The time is measured around the listening, so the report gives the seconds that really
    // passed and not the planned ones.
    const double startMs = probe_->NowMs();
    const std::vector<Arrival> heard = probe_->Listen(plan_.listenS * 1000);
    const double seconds = (probe_->NowMs() - startMs) / 1000;
    tq08link::FrameFinder finder(plan_.line);
    std::vector<tq08link::FoundFrame> frames;
    // The finder works in microseconds, hence the factor of 1000; the division by 1e6 further down
    // turns its times into seconds.
    for (const Arrival &a : heard)
        finder.Feed(a.bytes.data(), a.bytes.size(), a.atMs * 1000, frames);
    // Finishing can still add frames, so it comes before the loop that goes through them.
    finder.Finish(frames);

    // Another master's frames: what it asks, grouped, with how often.
    struct Ask {
        int station = 0;
        int function = 0;
        QString text;
        int count = 0;
        double firstUs = 0, lastUs = 0;
    };
    std::vector<Ask> asks;
    ByteCounts strays;
    int bytes = 0;
    int masterFrames = 0;
    // The latest request whose reply has not been heard yet, or null. It points into `frames`,
    // which no longer changes from here on.
    const tq08link::FoundFrame *request = nullptr;
    for (const tq08link::FoundFrame &f : frames) {
        bytes += static_cast<int>(f.bytes.size());
        // Leaves `request` as it is, so a burst of noise between a request and its reply does not
        // part the two.
        if (f.verdict == tq08link::Verdict::Damaged) {
            Count(strays, f.bytes);
            continue;
        }
        // Counts requests and replies alike. Ten polls that are all answered make 20 frames, but a
        // single entry in `asks` with a count of 10.
        ++masterFrames;
        QString text;
        if (f.verdict == tq08link::Verdict::Request) {
            request = &f;
            text = QStringLiteral("station %1 ← %2")
                       .arg(f.bytes[0])
                       .arg(DescribeRequest(f.bytes, tq08::Unit::Raw));
        } else if (request) {
            request = nullptr; // its reply: told with the request
            continue;
        } else {
            // A reply whose request was not heard: what it answers.
            const int function = f.bytes[1] & 0x7F;
            // The function was masked above because an exception reply sets its top bit: 0x83
            // stands for function 3. In a read's reply the third byte is the number of data bytes,
            // two to a register, so 4 means 2 registers. The reply to a single write repeats the
            // request, which is why DescribeRequest can read it.
            if (f.verdict == tq08link::Verdict::Exception)
                text = QStringLiteral("station %1 → exception %2 to function %3")
                           .arg(f.bytes[0])
                           .arg(f.bytes[2])
                           .arg(function);
            else if (function == Modbus::Fn::ReadHolding || function == Modbus::Fn::ReadInput)
                text =
                    QStringLiteral("station %1 → replies to reads of %2 register(s), function %3")
                        .arg(f.bytes[0])
                        .arg(f.bytes[2] / 2)
                        .arg(function);
            else if (function == Modbus::Fn::WriteOne)
                text = QStringLiteral("station %1 → done: %2")
                           .arg(f.bytes[0])
                           .arg(DescribeRequest(f.bytes, tq08::Unit::Raw));
            else
                text = QStringLiteral("station %1 → replies of function %2")
                           .arg(f.bytes[0])
                           .arg(function);
        }
        // Frames with the same description form one group, so the text itself is the key. Two
        // reads that differ in any part the description shows are listed separately.
        auto it =
            std::find_if(asks.begin(), asks.end(), [&](const Ask &a) { return a.text == text; });
        if (it == asks.end()) {
            // Starts at a count of 0, because the line after this block counts the new entry
            // together with the known ones.
            asks.push_back({f.bytes[0], f.bytes[1], text, 0, f.startUs, f.startUs});
            // Adding to the vector may move its elements, so the iterator has to be fetched anew.
            it = asks.end() - 1;
        }
        ++it->count;
        it->lastUs = f.startUs;
    }
    QJsonArray masters;
    QStringList said;
    for (const Ask &a : asks) {
        // A number of frames has one interval fewer between them: five requests from second 1.0 to
        // second 3.0 give 2.0 / 4, one every 0.5 s. With a single frame there is no interval, and
        // the JSON gets null.
        const double every = a.count > 1 ? (a.lastUs - a.firstUs) / 1e6 / (a.count - 1) : 0;
        QJsonObject o{{QStringLiteral("station"), a.station},
                      {QStringLiteral("function"), a.function},
                      {QStringLiteral("text"), a.text},
                      {QStringLiteral("count"), a.count}};
        o.insert(QStringLiteral("every_s"),
                 a.count > 1 ? QJsonValue(std::round(every * 1000) / 1000) : QJsonValue());
        masters.append(o);
        said << (a.count > 1 ? QStringLiteral("%1 (%2 times, every %3 s)")
                                   .arg(a.text)
                                   .arg(a.count)
                                   .arg(every, 0, 'f', 2)
                             : QStringLiteral("%1 (once)").arg(a.text));
    }
    Section(QStringLiteral("rest"),
            QJsonObject{{QStringLiteral("seconds"), std::round(seconds * 100) / 100},
                        {QStringLiteral("bytes"), bytes},
                        {QStringLiteral("stray"), CountsJson(strays)},
                        {QStringLiteral("frames"), masterFrames},
                        {QStringLiteral("masters"), masters}});
    if (!asks.empty()) {
        Finding m(QStringLiteral("another master"), QStringLiteral("master"));
        // Ranks ahead of the strays at rest, so the other master is named first when both are
        // found.
        m.rank = RankMaster;
        m.level = Level::Warning;
        m.text = QStringLiteral("%1 frame(s) in %2 s with nobody here asking: %3")
                     .arg(masterFrames)
                     .arg(seconds, 0, 'f', 1)
                     .arg(said.join(QLatin1String("; ")));
        m.means = QStringLiteral(
            "another master (a PLC, a SCADA, a second PC) talks on this line: requests of two "
            "masters collide and garble each other's replies, and one may take the other's reply "
            "for its own");
        m.todo = QStringLiteral("stop the other master while tq08r works on this line, or give "
                                "each master a line of its own; tq08r watch --port %1 tells all "
                                "it asks")
                     .arg(plan_.port.name);
        Add(m);
    }
    // Judged by strays alone, so another master whose frames are all sound leaves this finding at
    // Ok.
    if (strays.empty()) {
        rest.level = Level::Ok;
        rest.text =
            asks.empty()
                ? QStringLiteral("%1 s with nobody asking: nothing came").arg(seconds, 0, 'f', 1)
                : QStringLiteral("%1 s with nobody here asking: no stray bytes "
                                 "beside the other master's frames")
                      .arg(seconds, 0, 'f', 1);
    } else {
        rest.level = Level::Warning;
        rest.text = QStringLiteral("%1 stray byte(s) in %2 s with nobody asking: %3")
                        .arg(Total(strays))
                        .arg(seconds, 0, 'f', 1)
                        .arg(CountsText(strays));
        rest.means = StrayMeaning(strays);
        rest.todo = QString::fromLatin1(BiasAndTermination);
    }
    Add(rest);
}

// Asks every planned station once for its random ID and keeps those that answer as a module in
// `stations_`, which Run then reads in full. It serves when the plan names no stations.
void Checkup::Scan()
{
    // A timeout that the user gave takes part in the wait; otherwise the choice is left to
    // StationWaitMs and the default turnaround.
    const int wait = StationWaitMs(
        link_.Async(),
        StationWait{DefaultTurnaroundMs,
                    plan_.timeoutGiven ? std::optional<int>(plan_.timeoutMs) : std::nullopt});
    ScanRun scan;
    QJsonArray found;
    for (const int station : plan_.scanStations) {
        const Probe p = Ask(tq08::ReadRequest(station, tq08::Reg::RandomId, 1), wait, false);
        // Ends the asking but not the report: what has answered so far is still written down. Run
        // adds the finding about the port, whose rank puts it ahead of anything said here.
        if (Lost())
            break;
        // The classifier takes a link's exchange, so the probe is turned back into one, with its
        // bytes and its kind of outcome.
        Exchange ex;
        ex.reply = p.reply;
        ex.status = p.outcome == Probe::Outcome::Reply
                        ? (p.exception ? ReplyStatus::Exception : ReplyStatus::Complete)
                    : p.outcome == Probe::Outcome::Damaged ? ReplyStatus::Damaged
                                                           : ReplyStatus::None;
        StationFinding sf;
        sf.station = station;
        sf.answer = ClassifyStationReply(ex, station);
        sf.reply = p.reply;
        if (sf.answer == StationAnswer::Module) {
            scan.found.push_back(station);
            found.append(QJsonObject{{QStringLiteral("station"), station},
                                     {QStringLiteral("id"), tq08::ReplyWord(p.reply).value_or(0)}});
            continue;
        }
        // The first byte of a reply is the address of the station that sent it, so this tells who
        // spoke in place of the one asked.
        if (sf.answer == StationAnswer::Foreign)
            sf.from = p.reply.empty() ? 0 : p.reply[0];
        if (sf.answer == StationAnswer::Refused)
            sf.exception = tq08::ExceptionCode(p.reply).value_or(0);
        // Silence is normal for an address in a scan, so an absent station is not listed as a
        // problem.
        if (sf.answer != StationAnswer::Absent)
            scan.problems << sf.Problem();
    }
    // If none was found the list stays empty, and Run's loop over the stations does nothing.
    stations_ = scan.found;
    QStringList names;
    for (const int s : scan.found)
        names << QString::number(s);
    const QString range = plan_.scanStations.size() == 1
                              ? QString::number(plan_.scanStations.front())
                              : QStringLiteral("%1 stations from %2 to %3")
                                    .arg(plan_.scanStations.size())
                                    .arg(plan_.scanStations.front())
                                    .arg(plan_.scanStations.back());
    Section(QStringLiteral("scan"),
            QJsonObject{{QStringLiteral("stations"), static_cast<int>(plan_.scanStations.size())},
                        {QStringLiteral("wait_ms"), wait},
                        {QStringLiteral("found"), found},
                        {QStringLiteral("problems"), QJsonArray::fromStringList(scan.problems)}});
    Finding f(QStringLiteral("scan"), QStringLiteral("scan"));
    if (scan.found.empty()) {
        f.level = Level::NotUsable;
        f.rank = RankNoModule;
        f.text = QStringLiteral("no module answered at %1 (%2 ms each)").arg(range).arg(wait);
        f.means = QStringLiteral("nothing on this line answers as a TQ08-R module at this port's "
                                 "settings");
        f.todo = QStringLiteral("check the module's power and wiring (A/+ to A/+, B/- to B/-), "
                                "then its rate: tq08r scan --ports %1 tries every rate; or give "
                                "--station N")
                     .arg(plan_.port.name);
    } else {
        f.level = Level::Ok;
        f.rank = RankNone;
        f.text = QStringLiteral("module(s) at station %1 (%2 asked, %3 ms each)")
                     .arg(names.join(QLatin1String(", ")), range)
                     .arg(wait);
    }
    if (!scan.problems.isEmpty()) {
        // Problems can raise the level and lower the rank, but not the reverse. With a module
        // found, Ok becomes Warning and 1000 becomes 70. With none found, NotUsable and 60 both
        // stay, so the missing module remains the main message.
        f.level = std::max(f.level, Level::Warning);
        f.rank = std::min(f.rank, static_cast<int>(RankStation));
        f.text += QStringLiteral("; %1").arg(scan.problems.join(QLatin1String("; ")));
        // The texts on a missing module take precedence; these are used when a module was found.
        if (f.means.isEmpty()) {
            f.means = QStringLiteral("a station answered with something other than one good "
                                     "module");
            f.todo = QStringLiteral("give each module an address of its own; tq08r scan "
                                    "--stations names each");
        }
    }
    Add(f);
}

// Reads one station `plan_.reads` times and sorts each result into one counter of StationRun. A
// reply that comes after the wait is met by the next Ask and credited to the read it belongs to.
// The loop ends early when the port is lost or the station stays silent.
void Checkup::ReadStation(int station)
{
    StationRun run;
    run.station = station;
    const int wait = DoctorWaitMs(plan_.timeoutMs);
    ByteArray previous; // the request before, while it has no reply
    double previousSentMs = 0;
    for (int i = 0; i < plan_.reads; ++i) {
        // Two shapes of read in turn: a late reply to one never fits the next.
        const ByteArray request =
            tq08::ReadRequest(station, tq08::Reg::RandomId, static_cast<uint16_t>(1 + i % 2));
        // The first three of every four reads go at a random moment and the fourth goes without
        // that delay: i = 0, 1 and 2 are spread, i = 3 is not. Lumps uses the gaps that end in a
        // spread read.
        const Probe p = Ask(request, wait, i % SpreadEvery != SpreadEvery - 1, previous);
        // Leaves before `tries` is raised, so the read during which the port vanished is not held
        // against the station.
        if (Lost()) {
            run.lost = true;
            break;
        }
        ++run.tries;
        if (!p.late.empty()) {
            // The request before got its reply after all, after the wait.
            run.times.push_back(p.lateArrivedMs - previousSentMs);
            // The read before was counted as missing when its wait ran out. Moving it to late
            // keeps the counters adding up to `tries`. With a timeout of 300 ms the wait is 600; a
            // reply 650 ms after its request is entered here with that time.
            --run.missing;
            ++run.late;
        }
        // These two lines have to follow the block above, which still needs the earlier moment of
        // sending. From here on a reply is owed again just if this read gets none.
        previous.clear();
        previousSentMs = p.sentMs;
        switch (p.outcome) {
        case Probe::Outcome::Reply:
            // A refusal is quick and carries no data, so its time is kept out of the figures from
            // which a timeout is recommended.
            if (p.exception) {
                ++run.exceptions;
                run.exception = p.reply.size() > 2 ? p.reply[2] : 0;
                break;
            }
            run.times.push_back(p.firstMs);
            // The order decides where a reply with several flaws is counted: one that is late and
            // also has strays ahead of it counts as late. A reply exactly at the timeout is still
            // in time.
            if (p.firstMs > plan_.timeoutMs)
                ++run.late;
            else if (!p.before.empty())
                ++run.strayed;
            else if (p.cut)
                ++run.cut;
            else
                ++run.good;
            break;
        case Probe::Outcome::Damaged: ++run.damaged; break;
        case Probe::Outcome::None:
            ++run.missing;
            // Kept so that the next Ask can recognise the reply to this request, should it still
            // come.
            previous = request;
            break;
        case Probe::Outcome::PortLost: break;
        }
        // Asked at one point, after GiveUpAfterReads reads, to spare the long waits of a silent
        // station. A single answer of any kind by then, even a refusal or damaged bytes, keeps the
        // loop going to its end.
        if (run.tries == GiveUpAfterReads && run.missing == run.tries) {
            run.givenUp = true;
            break;
        }
    }
    StationFindings(run);
}

// Turns the counters of one station into a JSON entry, a finding on the station and, when replies
// come close to the timeout, a second finding on the timeout. The cases are asked from the most
// fundamental down: port lost, no reply at all, refusals, some bad reads, all good.
void Checkup::StationFindings(const StationRun &run)
{
    const TimeFigures t = FiguresOf(run.times);
    // Seven bytes: address, function, byte count, two of data and two of checksum. With the 8
    // bytes of the request they give the shortest time the wire itself needs, below which no
    // timeout makes sense.
    const int replyBytes = 5 + 2; // the one-register read's
    const int floor = TimeoutFloorMs(framing_, 8, replyBytes);
    // Every read without a good reply counts as a failure here, strayed, cut and refused ones
    // included, since they fail the link just as a missing reply does.
    const Recommendation rec = Recommend(t, run.tries - run.good, run.tries, floor);
    const bool near = NearTimeout(t, plan_.timeoutMs);
    QJsonObject json{{QStringLiteral("station"), run.station},
                     {QStringLiteral("reads"), run.tries},
                     {QStringLiteral("good"), run.good},
                     {QStringLiteral("late"), run.late},
                     {QStringLiteral("strayed"), run.strayed},
                     {QStringLiteral("cut"), run.cut},
                     {QStringLiteral("exceptions"), run.exceptions},
                     {QStringLiteral("damaged"), run.damaged},
                     {QStringLiteral("missing"), run.missing},
                     {QStringLiteral("reply_ms"), FiguresJson(t)},
                     {QStringLiteral("timeout_ms"), plan_.timeoutMs},
                     {QStringLiteral("retries"), plan_.retries},
                     {QStringLiteral("near_timeout"), near}};
    // A recommendation needs replies that the link can use, in time or
    // after the timeout in force.
    const bool recommended = t.count > 0 && run.good + run.late > 0;
    // Strayed and cut replies have times too, but if a station gives nothing else no
    // recommendation is made, as a longer timeout would not make them usable.
    if (recommended)
        json.insert(QStringLiteral("recommended"),
                    QJsonObject{{QStringLiteral("timeout_ms"), rec.timeoutMs},
                                {QStringLiteral("retries"), rec.retries},
                                {QStringLiteral("margin"), std::round(rec.margin * 10) / 10}});
    // Collected here and written as one section by Run, after the last station.
    stationJson_.append(json);

    Finding f(QStringLiteral("station %1").arg(run.station), QStringLiteral("station"));
    f.station = run.station;
    f.rank = RankStation;
    const int bad = run.tries - run.good;
    QString figures = QStringLiteral("%1 reads: %2 good replies").arg(run.tries).arg(run.good);
    const std::pair<int, const char *> counts[] = {{run.late, "after --timeout"},
                                                   {run.strayed, "behind stray bytes"},
                                                   {run.cut, "in pieces, cut by a pause"},
                                                   {run.damaged, "damaged"},
                                                   {run.missing, "missing"},
                                                   {run.exceptions, "refused (exception)"}};
    // Kinds that did not occur are left out of the text; the JSON above has them all, zeros
    // included.
    for (const auto &[n, what] : counts)
        if (n > 0)
            figures += QStringLiteral(", %1 %2").arg(n).arg(QLatin1String(what));
    if (t.count > 0)
        figures += QStringLiteral("; reply ms median %1, p99 %2, largest %3")
                       .arg(Ms(t.medianMs), Ms(t.p99Ms), Ms(t.largestMs));
    if (recommended)
        figures += QStringLiteral("; recommended --timeout %1 --retries %2 (%3 × the largest "
                                  "reply)")
                       .arg(rec.timeoutMs)
                       .arg(rec.retries)
                       .arg(rec.margin, 0, 'f', 1);
    f.text = figures;
    if (run.lost) {
        f.level = Level::NotUsable;
        // The port's rank makes this the first thing to mend, and it keeps Run from adding a
        // second finding on the same loss.
        f.rank = RankPort;
        f.text = QStringLiteral("the port went away after %1 reads").arg(run.tries);
        f.todo = QStringLiteral("check the cable or adapter, then run tq08r doctor again");
    } else if (run.givenUp) {
        f.level = Level::NotUsable;
        f.rank = RankNoModule;
        f.text = QStringLiteral("no reply to %1 reads (%2 ms each)")
                     .arg(run.tries)
                     .arg(DoctorWaitMs(plan_.timeoutMs));
        f.means = QStringLiteral("no module answers at station %1 at this port's settings")
                      .arg(run.station);
        f.todo = QStringLiteral("check the station (tq08r scan --stations 1-254 --port %1 finds "
                                "the modules), the module's power and wiring, and --baud, "
                                "--parity, --stop (tq08r scan --ports %1 tries every rate)")
                     .arg(plan_.port.name);
    } else if (run.exceptions > 0 && run.exceptions * 2 >= run.tries) {
        // Reached when at least half the reads were refused: 10 of 20 are enough, 9 are not. The
        // test for more than zero is needed because with no reads at all 0 >= 0 would hold.
        f.level = Level::NotUsable;
        f.rank = RankNoModule;
        f.means = QStringLiteral("station %1 refuses the read of the random ID with exception "
                                 "%2 (%3): it is not a TQ08-R module")
                      .arg(run.station)
                      .arg(run.exception)
                      .arg(tq08::ExceptionText(run.exception));
        f.todo = QStringLiteral("check the station address: tq08r scan --stations 1-254 --port "
                                "%1 lists the modules")
                     .arg(plan_.port.name);
    } else if (bad > 0) {
        // A station whose share of good replies is below UsableShare is called not usable; at or
        // above it, the bad reads are a warning.
        f.level = run.good < UsableShare * run.tries ? Level::NotUsable : Level::Warning;
        f.means =
            QStringLiteral(
                "%1 of %2 reads got no good reply as tq08r's link takes it: a damaged reply is "
                "bytes that make no sound frame (noise, a collision, a wrong rate), a reply behind "
                "stray bytes or cut by a pause longer than the silence that ends a frame is damage "
                "to the link too, a missing one never came, and one after --timeout %3 comes too "
                "late; a master sends again up to its retries, and one without retries loses the "
                "read")
                .arg(bad)
                .arg(run.tries)
                .arg(plan_.timeoutMs);
        // Without one good reply there is no success rate from which a number of retries could
        // follow, so the advice leaves it out.
        f.todo = run.good == 0
                     ? QStringLiteral("mend what the other findings name (another master, stray "
                                      "bytes, lumps, the UART counters, the timeout): no number "
                                      "of retries helps while no read gets a good reply")
                     : QStringLiteral("mend what the other findings name (another master, stray "
                                      "bytes, lumps, the UART counters, the timeout); until then "
                                      "give --retries %1 here and in the other masters of this "
                                      "line")
                           .arg(rec.retries);
    } else {
        f.level = Level::Ok;
    }
    Add(f);

    // A finding of its own, so that it can be ranked ahead of the station's: when replies fail for
    // being late, raising the timeout is what gets named first. It also appears when all reads
    // were good, as an early warning.
    if (near && recommended) {
        Finding n(QStringLiteral("timeout at station %1").arg(run.station),
                  QStringLiteral("timeout"));
        n.station = run.station;
        n.rank = RankTimeout;
        n.level = Level::Warning;
        // The share is rounded to whole per cent: a largest reply of 270 ms at a timeout of 300
        // gives 90. With late replies it goes above 100.
        n.text = QStringLiteral("replies come near the timeout: the largest, %1 ms, is %2 % of "
                                "--timeout %3")
                     .arg(Ms(t.largestMs))
                     .arg(std::round(100 * t.largestMs / plan_.timeoutMs))
                     .arg(plan_.timeoutMs);
        if (run.late > 0)
            n.text += QStringLiteral(" (%1 came after it)").arg(run.late);
        n.means = QStringLiteral(
            "a reply a little slower than these (a busy module, a loaded device server, a long "
            "line) comes after the timeout: tq08r counts it as missing and sends again into the "
            "late reply, and so does a PLC or SCADA that polls with this timeout");
        n.todo = QStringLiteral("raise the timeout: --timeout %1 (three times the 99th "
                                "percentile %2 ms, or half as much again as the largest; %3 × "
                                "the largest reply) with --retries %4, here and in every master "
                                "that polls station %5")
                     .arg(rec.timeoutMs)
                     .arg(Ms(t.p99Ms))
                     .arg(rec.margin, 0, 'f', 1)
                     .arg(rec.retries)
                     .arg(run.station);
        Add(n);
    }
}

// Judges the echo over all requests of the check, those of the scan included, and so has to wait
// until the last one has been noted.
void Checkup::Echo()
{
    Finding f(QStringLiteral("echo"), QStringLiteral("echo"));
    f.rank = RankEcho;
    if (!raw_) {
        f.level = Level::Info;
        f.text =
            QStringLiteral("not known through a Modbus TCP gateway: it frames its line itself");
        Section(QStringLiteral("echo"), QJsonValue());
        Add(f);
        return;
    }
    Section(QStringLiteral("echo"), QJsonObject{{QStringLiteral("requests"), probes_},
                                                {QStringLiteral("echoes"), echoes_}});
    // Happens when the port is lost at the first request; "none" would then claim something that
    // was not tested.
    if (probes_ == 0) {
        f.level = Level::Info;
        f.text = QStringLiteral("not known: no request was sent");
    } else if (echoes_ == 0) {
        f.level = Level::Ok;
        f.text = QStringLiteral("none: no request came back (%1 sent)").arg(probes_);
    } else {
        f.level = Level::Warning;
        // An echo on some requests alone gets a text of its own, because it does not fit an
        // adapter whose receiver is simply left on.
        f.text = echoes_ == probes_
                     ? QStringLiteral("every request came back as it was sent, ahead of its reply "
                                      "(%1 of %2)")
                           .arg(echoes_)
                           .arg(probes_)
                     : QStringLiteral("%1 of %2 requests came back as they were sent, ahead of "
                                      "their replies")
                           .arg(echoes_)
                           .arg(probes_);
        f.means = QStringLiteral(
            "the adapter's receiver stays on while it sends (a 2-wire RS-485 adapter without "
            "echo suppression): every byte written comes straight back. tq08r takes it off; "
            "another master on this adapter (a PLC or SCADA) may not, and to it the echo of a "
            "write looks exactly like the module's reply");
        f.todo = QStringLiteral("switch the echo off at the adapter (a jumper or switch named "
                                "echo, or RE), or use an adapter that mutes its receiver while it "
                                "sends; a master program that must use this adapter needs its "
                                "echo setting on (tq08r finds it by itself; --echo on says so "
                                "from the first exchange)");
    }
    Add(f);
}

// Reports the bytes that came directly ahead of or behind sound replies. The section is written in
// any case on a raw port, but a clean result adds no finding, unlike in the other steps.
void Checkup::Around()
{
    if (!raw_)
        return;
    const int before = Total(before_), after = Total(after_);
    Section(QStringLiteral("around"),
            QJsonObject{{QStringLiteral("replies"), repliesSeen_},
                        {QStringLiteral("replies_with_strays"), repliesWithStrays_},
                        {QStringLiteral("before"), CountsJson(before_)},
                        {QStringLiteral("after"), CountsJson(after_)},
                        {QStringLiteral("between"), CountsJson(between_)}});
    if (before + after == 0)
        return;
    Finding f(QStringLiteral("stray bytes around replies"), QStringLiteral("around"));
    f.rank = RankAround;
    f.level = Level::Warning;
    QStringList where;
    if (before > 0)
        where << QStringLiteral("before the reply %1").arg(CountsText(before_));
    if (after > 0)
        where << QStringLiteral("after it %1").arg(CountsText(after_));
    f.text = QStringLiteral("%1 of %2 replies came with stray bytes: %3")
                 .arg(repliesWithStrays_)
                 .arg(repliesSeen_)
                 .arg(where.join(QLatin1String("; ")));
    // Both places are put together for one explanation, since StrayMeaning goes by shares. 0xFF
    // twice before, and 0xFF and 0x00 once each after, make 0xFF three of four, so the text on a
    // lone start bit is chosen.
    ByteCounts all = before_;
    for (const auto &[b, n] : after_)
        all[b] += n;
    f.means =
        QStringLiteral("bytes a transceiver puts on the line as it switches between sending and "
                       "receiving (a driver enabled early or released late), or an undriven line "
                       "between request and reply; %1. tq08r's link takes a reply with bytes ahead "
                       "of it as damaged, and other masters may too")
            .arg(StrayMeaning(all));
    f.todo = QStringLiteral("%1; if the line has them, the driver switching direction is to "
                            "blame: an adapter with automatic direction control, or a longer "
                            "reply delay in the module")
                 .arg(QString::fromLatin1(BiasAndTermination));
    Add(f);
}

// Looks for an adapter or device server that hands bytes on at fixed intervals. There are two
// signs: pauses of steady length inside replies, and replies whose arrivals keep to a beat even
// though the requests went out at random moments.
void Checkup::Lumps()
{
    Finding f(QStringLiteral("lumps"), QStringLiteral("lumps"));
    f.rank = RankLumps;
    if (!raw_) {
        f.level = Level::Info;
        f.text = QStringLiteral("not known through a Modbus TCP gateway");
        Section(QStringLiteral("lumps"), QJsonValue());
        Add(f);
        return;
    }
    // The gaps between replies of successive exchanges, and the pauses
    // inside replies.
    std::vector<double> gaps;
    // A gap counts if both ends are real replies and the later one answers a request sent at a
    // spread moment. Without the random delay, equal gaps would merely show that equal exchanges
    // take equal time. Arrivals at 100, 148 (spread) and 196 (not spread) give the single gap 48.
    for (size_t i = 1; i < beat_.size(); ++i)
        if (beat_[i].first >= 0 && beat_[i - 1].first >= 0 && beat_[i].second)
            gaps.push_back(beat_[i].first - beat_[i - 1].first);
    const Beat beat = FindBeat(gaps);
    const SteadyPauses pauses = FindSteadyPauses(pauses_);
    // Either sign is enough. When both are there the period comes from the pauses, which are
    // measured inside a reply and do not depend on when requests were sent.
    const bool found = pauses.found || beat.found;
    const double period = pauses.found ? pauses.medianMs : beat.periodMs;
    QJsonObject json{
        {QStringLiteral("found"), found},
        {QStringLiteral("pauses"), pauses.count},
        {QStringLiteral("beat"),
         QJsonObject{{QStringLiteral("judged"), beat.judged},
                     {QStringLiteral("found"), beat.found},
                     {QStringLiteral("gaps"), beat.samples},
                     {QStringLiteral("strength"), std::round(beat.strength * 100) / 100}}}};
    json.insert(QStringLiteral("period_ms"),
                found ? QJsonValue(std::round(period * 10) / 10) : QJsonValue());
    Section(QStringLiteral("lumps"), json);
    // Too few gaps to judge is kept apart from "judged, and no beat", so the report does not claim
    // a good result it has no grounds for.
    if (!found && !beat.judged) {
        f.level = Level::Info;
        f.text = QStringLiteral("no reply came in pieces; too few replies in quick succession to "
                                "tell a beat (%1 gaps of at most %2 ms between replies, %3 "
                                "needed)")
                     .arg(beat.samples)
                     .arg(MaxBeatGapMs)
                     .arg(MinBeatSamples);
    } else if (!found) {
        f.level = Level::Ok;
        f.text = QStringLiteral("none: no reply came in pieces, and replies come when they are "
                                "due, on no beat (%1 gaps between replies judged)")
                     .arg(beat.samples);
    } else {
        f.level = Level::Warning;
        f.text = pauses.found
                     ? QStringLiteral("replies arrive in lumps, every %1 ms: %2 pauses of that "
                                      "length inside replies")
                           .arg(period, 0, 'f', 1)
                           .arg(pauses.count)
                     : QStringLiteral("replies arrive in lumps, every %1 ms: %2 gaps between "
                                      "replies keep to that beat (strength %3)")
                           .arg(period, 0, 'f', 1)
                           .arg(beat.samples)
                           .arg(beat.strength, 0, 'f', 2);
        // The timer is quoted when it was really read from this adapter; otherwise the text speaks
        // of such chips in general.
        const bool ftdi = adapter_.Ftdi() && adapter_.latencyMs;
        f.means = QStringLiteral("the adapter or device server hands received bytes on only "
                                 "every %1 ms%2: each exchange waits up to %1 ms more, and a "
                                 "pause between two lumps of one reply looks like the end of a "
                                 "frame to a master that frames by silence")
                      .arg(period, 0, 'f', 1)
                      .arg(ftdi ? QStringLiteral(", as the FTDI chip's latency timer (%1 ms) "
                                                 "says")
                                      .arg(*adapter_.latencyMs)
                                : QStringLiteral(", as an FTDI chip does at its latency timer's "
                                                 "default of 16 ms"));
        f.todo = QStringLiteral("an FTDI adapter: its latency timer to 1 ms (tq08r doctor --fix, "
                                "and for good the udev rule %1); a device server: lower its "
                                "packing or force-transmit time; another adapter: one that "
                                "hands bytes on at once")
                     .arg(QString::fromLatin1(LatencyUdevRule));
    }
    Add(f);
}

// Compares two readings of the UART's error counters, taken before the listening and after the
// last read. Either may be missing, and then nothing is judged.
void Checkup::Counters(const std::optional<LineCounters> &before,
                       const std::optional<LineCounters> &after)
{
    Finding f(QStringLiteral("UART counters"), QStringLiteral("counters"));
    f.rank = RankCounters;
    if (network_) {
        f.level = Level::Info;
        f.text = QStringLiteral("not known through a network port");
        Section(QStringLiteral("counters"), QJsonValue());
        Add(f);
        return;
    }
    // Nothing is compared with just one reading: taking the absent one as zero would charge all
    // earlier errors to this check.
    if (!before || !after) {
        f.level = Level::Info;
        f.text = adapter_.kind == AdapterFacts::Kind::PseudoTerminal
                     ? QStringLiteral("not given by this port (a pseudo-terminal)")
                     : QStringLiteral("not given by this port (its driver keeps none)");
        Section(QStringLiteral("counters"), QJsonObject{{QStringLiteral("given"), false}});
        Add(f);
        return;
    }
    // The counters go on from earlier use of the port, so just the increase belongs to this check:
    // framing errors at 120 before and 123 after count as 3.
    LineCounters d;
    d.framing = after->framing - before->framing;
    d.parity = after->parity - before->parity;
    d.overrun = after->overrun - before->overrun;
    d.breaks = after->breaks - before->breaks;
    Section(QStringLiteral("counters"),
            QJsonObject{{QStringLiteral("given"), true},
                        {QStringLiteral("before"), CountersJson(*before)},
                        {QStringLiteral("after"), CountersJson(*after)},
                        {QStringLiteral("during"), CountersJson(d)}});
    f.text = QStringLiteral("during the check: framing %1, parity %2, overrun %3, break %4")
                 .arg(d.framing)
                 .arg(d.parity)
                 .arg(d.overrun)
                 .arg(d.breaks);
    // Several kinds of error can show up at once, so the explanations and the advice are collected
    // side by side and joined in the same order.
    QStringList means, todo;
    if (d.framing > 0 || d.parity > 0) {
        means << QStringLiteral("the UART received characters with a wrong stop bit (framing) "
                                "or parity bit: the line runs at another rate, parity or stop "
                                "bits than this port's %1, or noise corrupts bits")
                     .arg(LineText(plan_.line));
        todo << QStringLiteral("find the module's settings (tq08r scan --ports %1 tries every "
                               "rate) and give the same --baud, --parity and --stop here and in "
                               "every master; if they match, check the cable, its shield and "
                               "termination")
                    .arg(plan_.port.name);
    }
    if (d.overrun > 0) {
        means << QStringLiteral("bytes were lost because the PC did not read them in time "
                                "(overrun)");
        todo << QStringLiteral("close what loads the PC, or plug the adapter into another USB "
                               "port");
    }
    if (d.breaks > 0) {
        means << QStringLiteral("the line was held at space longer than a character (break): a "
                                "wire off or shorted, or a line without bias");
        todo << QStringLiteral("check the wiring, and %1")
                    .arg(QString::fromLatin1(BiasAndTermination));
    }
    // Each kind of error above adds an explanation, so an empty list means that none of the four
    // counters rose.
    f.level = means.isEmpty() ? Level::Ok : Level::Warning;
    f.means = means.join(QLatin1String("; "));
    f.todo = todo.join(QLatin1String("; "));
    Add(f);
}

// Runs the steps in the order their data needs: the adapter before anything that uses its facts,
// the first counter reading before the line is heard, the listening before the first request, and
// the judging steps after the last read. The findings are put into reading order at the end.
DoctorReport Checkup::Run()
{
    Adapter();
    std::optional<LineCounters> before;
    if (!network_ && machine_.counters)
        before = machine_.counters(port_);
    // Without this object the raw steps have nothing to read from, so it has to exist before Rest.
    if (raw_)
        probe_ = std::make_unique<LineProbe>(port_, plan_.line, monitor_);
    Rest();
    // Taken after the listening, so that `probes_s` covers the scan and the reads alone.
    const double probesFrom = clock_.nsecsElapsed() / 1e6;
    if (plan_.stations.empty())
        Scan();
    else
        stations_ = plan_.stations;
    for (const int station : stations_) {
        if (Lost())
            break;
        ReadStation(station);
    }
    // Strays are otherwise collected by the Ask that follows, and after the last read there is
    // none, so the line is emptied once more here.
    if (probe_ && !Lost())
        for (const Arrival &a : probe_->Quiet(0))
            Count(between_, a.bytes);
    Section(QStringLiteral("stations"), stationJson_);
    std::optional<LineCounters> after;
    // Skipped on a lost port, which can no longer be asked; `after` then stays empty.
    if (!network_ && machine_.counters && !Lost())
        after = machine_.counters(port_);
    // The steps below work on the tallies alone, so the port is no longer needed for reading.
    probe_.reset();
    Echo();
    Around();
    Lumps();
    Counters(before, after);
    // ReadStation reports a loss itself, with the rank looked for here. This finding covers the
    // other case, above all a port that goes away during the scan.
    if (Lost() && std::none_of(report_.findings.begin(), report_.findings.end(),
                               [](const Finding &f) { return f.rank == RankPort; })) {
        Finding f(QStringLiteral("port"), QStringLiteral("port"));
        f.level = Level::NotUsable;
        f.rank = RankPort;
        f.text = QStringLiteral("the port %1 went away during the check").arg(plan_.port.name);
        f.todo = QStringLiteral("check the cable or adapter, then run tq08r doctor again");
        Add(f);
    }
    // The order a technician reads: the adapter, the UART, the line at rest,
    // the echo, the stations, what shows across their replies.
    static const QStringList order = {
        QStringLiteral("port"),   QStringLiteral("adapter"), QStringLiteral("counters"),
        QStringLiteral("rest"),   QStringLiteral("master"),  QStringLiteral("echo"),
        QStringLiteral("scan"),   QStringLiteral("station"), QStringLiteral("timeout"),
        QStringLiteral("around"), QStringLiteral("lumps")};
    // The stable sort leaves findings with the same key as they were added, so the stations appear
    // in the order in which they were read. Rank plays no part here; it is for MendFirst.
    std::stable_sort(report_.findings.begin(), report_.findings.end(),
                     [](const Finding &a, const Finding &b) {
                         // A key that is missing from `order` gets the index -1 and would sort
                         // ahead of everything else, so a new kind of finding needs its key
                         // entered in the list above.
                         return order.indexOf(a.key) < order.indexOf(b.key);
                     });
    report_.seconds = clock_.nsecsElapsed() / 1e9;
    Section(QStringLiteral("listen_s"), plan_.listenS);
    Section(QStringLiteral("probes"), probes_);
    Section(QStringLiteral("exchange_ms"), std::round(exchangeMs_ * 10) / 10);
    // The difference is in ms; the two divisions turn it into seconds with two decimals: 12345.6
    // becomes 1234.56, rounds to 1235 and ends as 12.35.
    Section(QStringLiteral("probes_s"),
            std::round((clock_.nsecsElapsed() / 1e6 - probesFrom) / 10) / 100);
    return report_;
}

} // namespace

// The report comes back by value, so it stays valid after the Checkup and the references it held
// are gone.
DoctorReport CheckLine(BlockingLink &link, ::Port &port, const DoctorPlan &plan,
                       const MachineFacts &machine,
                       const std::function<void(const QString &)> &monitor)
{
    Checkup checkup(link, port, plan, machine, monitor);
    return checkup.Run();
}

namespace
{
// Ok and Info share a word, in step with DoctorReport::Worst, which folds Info into Ok.
QString StateName(Level worst)
{
    switch (worst) {
    case Level::Ok:
    case Level::Info: return QStringLiteral("healthy");
    case Level::Warning: return QStringLiteral("works with warnings");
    case Level::NotUsable: break;
    }
    return QStringLiteral("not usable");
}
} // namespace

// One line with the place and the time, one with the verdict, an empty line, then up to three
// lines for each finding: what was found, what it means and what to do.
QString ReportText(const DoctorReport &report)
{
    QStringList lines;
    lines << QStringLiteral("tq08r doctor: %1, %2 s")
                 .arg(report.where)
                 .arg(report.seconds, 0, 'f', 1);
    const Finding *first = report.MendFirst();
    // `first` is null exactly when no finding reaches Warning, and Worst is Ok in that same case,
    // so "healthy" can be written out here.
    lines << (first ? QStringLiteral("verdict: %1; mend first: %2: %3")
                          .arg(StateName(report.Worst()), first->topic, first->text)
                    : QStringLiteral("verdict: healthy"));
    lines << QString();
    for (const Finding &f : report.findings) {
        // All three strings go into one arg call, so a per cent sign followed by a digit inside a
        // finding's text is not taken for a place to fill. The padded level and the space after it
        // are as wide as the indent of the lines below.
        lines << QStringLiteral("%1 %2: %3")
                     .arg(LevelName(f.level).leftJustified(10), f.topic, f.text);
        if (!f.means.isEmpty())
            lines << QStringLiteral("           means: %1").arg(f.means);
        if (!f.todo.isEmpty())
            lines << QStringLiteral("           do:    %1").arg(f.todo);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// Starts from a copy of the sections the steps wrote, and adds the verdict and the findings beside
// them. The names inserted here would replace a section of the same name, so no step may use them.
// `status` is the caller's number and is passed on unchanged.
QJsonObject ReportJson(const DoctorReport &report, int status)
{
    QJsonObject json = report.sections;
    const Finding *first = report.MendFirst();
    QJsonObject verdict{{QStringLiteral("state"), StateName(report.Worst())},
                        {QStringLiteral("status"), status}};
    // Present in any case, as null when there is nothing to mend, so a reader need not test for
    // the key.
    verdict.insert(QStringLiteral("mend_first"),
                   first ? QJsonValue(QJsonObject{{QStringLiteral("topic"), first->topic},
                                                  {QStringLiteral("finding"), first->key},
                                                  {QStringLiteral("text"), first->text}})
                         : QJsonValue());
    json.insert(QStringLiteral("verdict"), verdict);
    QJsonArray findings;
    for (const Finding &f : report.findings) {
        QJsonObject o{{QStringLiteral("topic"), f.topic},
                      {QStringLiteral("finding"), f.key},
                      {QStringLiteral("level"), LevelName(f.level)},
                      {QStringLiteral("text"), f.text}};
        if (!f.means.isEmpty())
            o.insert(QStringLiteral("means"), f.means);
        if (!f.todo.isEmpty())
            o.insert(QStringLiteral("do"), f.todo);
        // A negative number marks a finding that concerns the line and not one station; the key is
        // then left out, as `means` and `do` are when empty.
        if (f.station >= 0)
            o.insert(QStringLiteral("station"), f.station);
        findings.append(o);
    }
    json.insert(QStringLiteral("findings"), findings);
    json.insert(QStringLiteral("where"), report.where);
    json.insert(QStringLiteral("seconds"), std::round(report.seconds * 100) / 100);
    return json;
}

} // namespace tq08cli
