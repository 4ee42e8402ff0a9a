// tq08r scan: where a module answers. On each port and rate the window's
// search probe; with --stations each station of a bus asked for its ID.
#include "cli/commands/commands.h"

#include <algorithm>
#include <optional>
#include <vector>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include "cli/commands/bus_options.h"
#include "cli/session.h"
#include "survey/station_scan.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "codec/codec.h"
#include "link/line_timing.h"
#include "module/line_codes.h"
#include "module/registers.h"
#include "module/requests.h"

namespace tq08cli
{

namespace
{

// One port at one rate, as scan --stations tells of it. A network port's
// line runs at the device server's own settings: its stations are asked
// once, and no rate is shown for what answers.
struct ScanPlace {
    const PortSpec &port;
    QString device;
    std::optional<NetworkAddress> network;
    int32_t rate = 0;

    QJsonValue RateJson() const { return network ? QJsonValue() : QJsonValue(rate); }
    QString Where() const
    {
        return network ? port.name : QStringLiteral("%1 at %2 bit/s").arg(port.name).arg(rate);
    }
};

// The stations of --stations on each port of --ports, at each rate: what
// answered, what went wrong, what came late; Ctrl+C stops the station scan
// that runs.
class StationsScan
{
public:
    StationsScan(Session &s, const BusOptions &bus)
        : s_(s), opt_(s.Options()), bus_(bus), progress_(s.Err(), ProgressOn(s)),
          link_(s.Monitor())
    {
        CatchCtrlC(session_, watch_, interruption_, [this] {
            if (running_)
                running_->Stop();
        });
    }

    void ScanPorts();
    void Print();
    int Verdict();

private:
    void ScanPort(const PortSpec &p);
    bool OpenAt(const ScanPlace &place);
    bool ScanLine(const ScanPlace &place);
    void NoteFinding(const ScanPlace &place, const StationFinding &f);
    void NoteDropped(const ScanPlace &place, const Link::Dropped &before);
    void NoteUnanswered(const ScanPlace &place, const StationScan &scan);

    Session &s_;
    const CommonOptions &opt_;
    const BusOptions &bus_;
    Progress progress_;
    Link link_;
    QJsonArray found_;
    QJsonArray problems_;
    QList<QStringList> rows_;
    QStringList problemLines_;
    QJsonArray dropped_;
    QStringList notes_;
    QJsonArray unanswered_;
    QStringList unansweredLines_;
    int modules_ = 0;
    bool anyOpened_ = false;
    int portsNotOpened_ = 0;
    StationScan *running_ = nullptr;
    QEventLoop loop_;
    TerminalSession session_;
    QTimer watch_;
    Interruption interruption_;
};

void StationsScan::ScanPorts()
{
    for (const PortSpec &p : bus_.ports) {
        ScanPort(p);
        if (interruption_.Interrupted())
            break;
    }
}

// Each rate of --rates in turn (a network port: once), until the port does
// not open or goes away.
void StationsScan::ScanPort(const PortSpec &p)
{
    ScanPlace place{p, DeviceOf(p), NetworkAddressOf(p)};
    const std::vector<int32_t> rates =
        place.network ? std::vector<int32_t>{opt_.line.baud} : bus_.rates;
    for (const int32_t rate : rates) {
        if (interruption_.Interrupted())
            break;
        place.rate = rate;
        if (!OpenAt(place))
            break; // this port does not open at all: the next port
        anyOpened_ = true;
        if (ScanLine(place))
            break;
    }
}

// Opens the link on the place's port at its rate; a port that does not open
// is noted as a problem.
bool StationsScan::OpenAt(const ScanPlace &place)
{
    LineSettings line = opt_.line;
    line.baud = place.rate;
    QString why;
    if (s_.OpenLinkOn(link_, place.port, line, why) == 0)
        return true;
    problemLines_.append(place.network ? ConnectFailureText(s_.Ports(), why, *place.network)
                                       : QStringLiteral("port %1 (%2) does not open at %3")
                                             .arg(place.port.name, place.device, LineText(line)));
    problems_.append(QJsonObject{{QStringLiteral("port"), place.port.name},
                                 {QStringLiteral("device"), place.device},
                                 {QStringLiteral("baud"), place.RateJson()},
                                 {QStringLiteral("problem"), problemLines_.last()}});
    ++portsNotOpened_;
    return false;
}

// Asks each station on the open link, showing progress, and closes it;
// true when the port went away.
bool StationsScan::ScanLine(const ScanPlace &place)
{
    StationScan scan(link_, bus_.stations, s_.StationWaitOf(bus_.turnaroundMs));
    scan.onStation = [&](int done, int count, const StationFinding &f) {
        NoteFinding(place, f);
        progress_.Show(QStringLiteral("%1: station %2 of %3, %4 found")
                           .arg(place.Where())
                           .arg(done)
                           .arg(count)
                           .arg(modules_));
    };
    scan.onFinished = [&] { loop_.quit(); };
    running_ = &scan;
    const Link::Dropped before = link_.DroppedSoFar();
    scan.Start();
    if (scan.Running())
        loop_.exec();
    running_ = nullptr;
    NoteDropped(place, before);
    NoteUnanswered(place, scan);
    link_.Close();
    return scan.PortLost();
}

// A module found, or a station that answered otherwise; an absent one is
// no news.
void StationsScan::NoteFinding(const ScanPlace &place, const StationFinding &f)
{
    if (f.answer == StationAnswer::Module) {
        ++modules_;
        found_.append(QJsonObject{{QStringLiteral("port"), place.port.name},
                                  {QStringLiteral("device"), place.device},
                                  {QStringLiteral("baud"), place.RateJson()},
                                  {QStringLiteral("station"), f.station},
                                  {QStringLiteral("id"), f.id.value_or(0)}});
        rows_.append({place.port.name, place.device,
                      place.network ? QStringLiteral("-") : QString::number(place.rate),
                      QString::number(f.station), QString::number(f.id.value_or(0))});
    } else if (f.answer != StationAnswer::Absent) {
        const QString text = f.answer == StationAnswer::PortLost
                                 ? QStringLiteral("the port %1 went away").arg(place.port.name)
                                 : f.Problem();
        problemLines_.append(QStringLiteral("%1: %2").arg(place.Where(), text));
        QJsonObject problem{{QStringLiteral("port"), place.port.name},
                            {QStringLiteral("device"), place.device},
                            {QStringLiteral("baud"), place.RateJson()},
                            {QStringLiteral("station"), f.station},
                            {QStringLiteral("problem"), text}};
        if (!f.reply.empty())
            problem.insert(QStringLiteral("reply"), GetHEXString(f.reply));
        problems_.append(problem);
    }
}

// What came that answered no request since `before`: late or repeated
// replies.
void StationsScan::NoteDropped(const ScanPlace &place, const Link::Dropped &before)
{
    const int frames = link_.DroppedSoFar().frames - before.frames;
    const int bytes = link_.DroppedSoFar().bytes - before.bytes;
    if (frames + bytes <= 0)
        return;
    dropped_.append(QJsonObject{{QStringLiteral("port"), place.port.name},
                                {QStringLiteral("baud"), place.RateJson()},
                                {QStringLiteral("frames"), frames},
                                {QStringLiteral("bytes"), bytes}});
    notes_.append(
        QStringLiteral("%1: %2 late or repeated frame(s) and %3 other "
                       "byte(s) came after their wait and were dropped: "
                       "raise %4 if a module answers slowly")
            .arg(place.Where())
            .arg(frames)
            .arg(bytes)
            .arg(place.network ? QStringLiteral("--timeout") : QStringLiteral("--turnaround")));
}

// Stations whose answer a gateway that answers late still owed when the
// scan could wait no longer: a module may be among them.
void StationsScan::NoteUnanswered(const ScanPlace &place, const StationScan &scan)
{
    if (scan.Unanswered().empty())
        return;
    QJsonArray stations;
    for (const int station : scan.Unanswered())
        stations.append(station);
    unanswered_.append(QJsonObject{{QStringLiteral("port"), place.port.name},
                                   {QStringLiteral("device"), place.device},
                                   {QStringLiteral("baud"), place.RateJson()},
                                   {QStringLiteral("stations"), stations}});
    unansweredLines_.append(
        QStringLiteral("%1: %2").arg(place.Where(), scan.UnansweredProblem()));
}

// The problems and notes on standard error, the modules found as a table
// (or JSON).
void StationsScan::Print()
{
    progress_.Clear();
    for (const QString &line : problemLines_)
        s_.Err() << "tq08r: " << line << Qt::endl;
    for (const QString &line : unansweredLines_)
        s_.Err() << "tq08r: " << line << Qt::endl;
    for (const QString &line : notes_)
        s_.Err() << "tq08r: note: " << line << Qt::endl;
    const bool interrupted = interruption_.Interrupted();
    QJsonObject result{{QStringLiteral("found"), found_},
                       {QStringLiteral("problems"), problems_},
                       {QStringLiteral("interrupted"), interrupted}};
    if (interrupted)
        result.insert(QStringLiteral("signal"), SignalName(interruption_.signal));
    if (!dropped_.isEmpty())
        result.insert(QStringLiteral("dropped"), dropped_);
    if (!unanswered_.isEmpty())
        result.insert(QStringLiteral("unanswered"), unanswered_);
    if (!found_.isEmpty() || opt_.json || interrupted)
        s_.PrintTable(result,
                      {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"),
                       QStringLiteral("station"), QStringLiteral("id")},
                      rows_);
    if (interrupted && !opt_.json) {
        s_.Out() << QStringLiteral("INTERRUPTED by %1: not every station was asked; %2 module(s) "
                                   "found so far")
                        .arg(SignalName(interruption_.signal))
                        .arg(modules_)
                 << '\n';
        s_.Out().flush();
    }
}

// The exit status, with its message when the scan is not clean.
int StationsScan::Verdict()
{
    if (interruption_.Interrupted())
        return s_.Fail({ExitSignalBase + interruption_.signal,
                        QStringLiteral("interrupted by %1: the stations found so far are printed")
                            .arg(SignalName(interruption_.signal))});
    if (!anyOpened_)
        return s_.Fail({ExitPort, QStringLiteral("no port of --ports opens")});
    // A port that did not open is a problem of the list, not of a station.
    if (problems_.size() > portsNotOpened_)
        return s_.Fail({ExitBadReply, QStringLiteral("%1 station(s) answered with something other "
                                                     "than one good module: see above")
                                          .arg(problems_.size() - portsNotOpened_)});
    // A module may be among the stations still owed: the list is not whole.
    if (!unanswered_.isEmpty())
        return s_.Fail({ExitNoReply, QStringLiteral("the gateway had not answered every station "
                                                    "when the scan ended: see above")});
    if (portsNotOpened_ > 0)
        return s_.Fail(
            {ExitPort,
             QStringLiteral("%1 port(s) of --ports did not open: see above").arg(portsNotOpened_)});
    if (found_.isEmpty())
        return s_.Fail({ExitNoReply,
                        QStringLiteral("no module answered at %1 station(s) on %2 port(s) at %3 "
                                       "rate(s): %4")
                            .arg(bus_.stations.size())
                            .arg(bus_.ports.size())
                            .arg(bus_.rates.size())
                            .arg(NoAnswerAdvice(bus_.ports))});
    return ExitOk;
}

// The stations of --stations on each port of --ports, at each rate.
int ScanStations(Session &s)
{
    BusOptions bus;
    if (auto refused = TakeBusOptions(s, bus))
        return *refused;
    StationsScan scan(s, bus);
    scan.ScanPorts();
    scan.Print();
    return scan.Verdict();
}

// The window's search probe on each port of --ports at each rate of
// --rates; a network port's stations in turn. A port that does not open is
// named with its reason, and makes the exit status 3 (9 when the PC had no
// descriptor left for it); the modules of the others are listed all the same.
int ScanRates(Session &s)
{
    const CommonOptions &opt = s.Options();
    std::vector<PortSpec> ports;
    std::vector<int32_t> rates;
    if (auto refused = TakePortsAndRates(s, ports, rates, tq08link::SearchRates()))
        return *refused;
    const int retries = opt.retriesGiven ? opt.retries : 0;
    const ByteArray probe = tq08::SearchProbeFrame();
    QJsonArray found;
    QJsonArray problems;
    QList<QStringList> rows;
    QStringList problemLines;
    QStringList notes;
    int portsNotOpened = 0;
    bool anyOpened = false;
    bool starved = false;
    // Opens the port at `line`; when it does not open, why is noted.
    auto open = [&](const PortSpec &p, const LineSettings &line, const QJsonValue &baud) {
        const auto f = s.OpenPort(line);
        if (!f) {
            anyOpened = true;
            return true;
        }
        ++portsNotOpened;
        starved = starved || f->code == ExitResources;
        problemLines << f->line;
        problems.append(QJsonObject{{QStringLiteral("port"), p.name},
                                    {QStringLiteral("device"), DeviceOf(p)},
                                    {QStringLiteral("baud"), baud},
                                    {QStringLiteral("problem"), f->line}});
        return false;
    };
    QStringList unanswered; // a gateway's stations whose answer did not come in time
    // A signal ends the scan with what was found so far: it stops a network
    // port's station scan at once, and no probe goes after it.
    TerminalSession terminal;
    QTimer watch;
    Interruption interruption;
    StationScan *running = nullptr;
    CatchCtrlC(terminal, watch, interruption, [&running] {
        if (running)
            running->Stop();
    });
    for (const PortSpec &p : ports) {
        if (terminal.Signal())
            break;
        if (NetworkAddressOf(p)) {
            // The line's rate is the device server's: its stations are asked
            // in turn over one connection, as scan --stations asks them.
            s.UsePort(p);
            if (!open(p, opt.line, QJsonValue()))
                continue;
            std::vector<int> stations;
            for (int station = 1; station <= tq08::LastStation; ++station)
                stations.push_back(station);
            StationScan scan(s.Link().Async(), stations, s.StationWaitOf(DefaultTurnaroundMs));
            QEventLoop loop;
            scan.onFinished = [&] { loop.quit(); };
            running = &scan;
            scan.Start();
            if (scan.Running())
                loop.exec();
            running = nullptr;
            s.Link().Close();
            if (!scan.Unanswered().empty())
                unanswered << QStringLiteral("%1: %2").arg(p.name, scan.UnansweredProblem());
            if (scan.PortLost()) {
                Exchange lost;
                lost.status = ReplyStatus::PortLost;
                return s.Fail(s.ReplyFailure(lost, 0));
            }
            const QString device = DeviceOf(p);
            for (const StationFinding &f : scan.Found()) {
                if (f.answer != StationAnswer::Module && f.answer != StationAnswer::Refused)
                    continue;
                found.append(QJsonObject{{QStringLiteral("port"), p.name},
                                         {QStringLiteral("device"), device},
                                         {QStringLiteral("baud"), QJsonValue()},
                                         {QStringLiteral("station"), f.station}});
                rows.append({p.name, device, QStringLiteral("-"), QString::number(f.station)});
            }
            continue;
        }
        s.UsePort(p);
        int32_t openedAt = 0;
        for (const int32_t rate : rates) {
            if (terminal.Signal())
                break;
            LineSettings line = opt.line;
            line.baud = rate;
            if (openedAt > 0) {
                // The port is there: a rate it does not take is left out.
                if (s.OpenPort(line)) {
                    notes << QStringLiteral("port %1 (%2) opens at %3 bit/s but does not take "
                                            "%4 bit/s: that rate was not tried")
                                 .arg(p.name, DeviceOf(p))
                                 .arg(openedAt)
                                 .arg(rate);
                    continue;
                }
            } else if (!open(p, line, rate)) {
                break; // this port does not open at all: the next port
            }
            openedAt = rate;
            const int wait =
                opt.timeoutGiven ? opt.timeoutMs : tq08link::SearchProbeWaitMs(probe.size(), rate);
            const Exchange ex = s.Link().Ask(probe, wait, retries);
            s.Link().Close();
            if (ex.status != ReplyStatus::Complete && ex.status != ReplyStatus::Exception)
                continue;
            const QString device = DeviceOf(p);
            const int station = ex.reply[0];
            found.append(QJsonObject{{QStringLiteral("port"), p.name},
                                     {QStringLiteral("device"), device},
                                     {QStringLiteral("baud"), rate},
                                     {QStringLiteral("station"), station}});
            rows.append({p.name, device, QString::number(rate), QString::number(station)});
        }
    }
    // Each port that did not open, with its reason; then what was found (the
    // JSON document whatever was found).
    for (const QString &line : problemLines)
        s.Err() << "tq08r: " << line << Qt::endl;
    for (const QString &line : notes)
        s.Err() << "tq08r: note: " << line << Qt::endl;
    for (const QString &line : unanswered)
        s.Err() << "tq08r: " << line << Qt::endl;
    const int signal = terminal.Signal();
    QJsonObject document{{QStringLiteral("found"), found},
                         {QStringLiteral("problems"), problems},
                         {QStringLiteral("interrupted"), signal != 0}};
    if (signal)
        document.insert(QStringLiteral("signal"), SignalName(signal));
    if (!found.isEmpty() || opt.json || signal)
        s.PrintTable(document,
                     {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"),
                      QStringLiteral("station")},
                     rows);
    if (signal) {
        if (!opt.json) {
            s.Out() << QStringLiteral("INTERRUPTED by %1: not every port and rate was asked")
                           .arg(SignalName(signal))
                    << '\n';
            s.Out().flush();
        }
        return s.Fail({ExitSignalBase + signal,
                       QStringLiteral("interrupted by %1: what was found so far is printed")
                           .arg(SignalName(signal))});
    }
    const int notOpenedStatus = starved ? ExitResources : ExitPort;
    if (!anyOpened)
        return s.Fail({notOpenedStatus,
                       QStringLiteral("none of the %1 port(s) to scan opens: see above")
                           .arg(ports.size())});
    if (portsNotOpened > 0)
        return s.Fail({notOpenedStatus,
                       QStringLiteral("%1 of the %2 port(s) to scan did not open: see above")
                           .arg(portsNotOpened)
                           .arg(ports.size())});
    if (found.isEmpty() && unanswered.isEmpty()) {
        // A network port tries no rates: the device server's line has its own.
        const auto network = std::count_if(ports.begin(), ports.end(), [](const PortSpec &p) {
            return NetworkAddressOf(p).has_value();
        });
        const auto serial = static_cast<qsizetype>(ports.size()) - network;
        QString where = QStringLiteral("%1 port(s) at %2 rate(s)").arg(serial).arg(rates.size());
        if (network > 0 && serial == 0)
            where = QStringLiteral("%1 network port(s) at stations 1 to %2")
                        .arg(network)
                        .arg(tq08::LastStation);
        else if (network > 0)
            where = QStringLiteral("%1 serial port(s) at %2 rate(s) and %3 network port(s)")
                        .arg(serial)
                        .arg(rates.size())
                        .arg(network);
        return s.Fail({ExitNoReply, QStringLiteral("no module answered on %1: check the wiring and "
                                                   "power, or give --ports and --rates")
                                        .arg(where)});
    }
    if (!unanswered.isEmpty())
        return s.Fail({ExitNoReply, QStringLiteral("the gateway had not answered every station "
                                                   "when the scan ended: see above")});
    return ExitOk;
}

} // namespace

int Scan(Session &s, const QStringList &)
{
    if (s.Own().IsSet(QStringLiteral("stations")))
        return ScanStations(s);
    if (s.Own().IsSet(QStringLiteral("turnaround")))
        return s.Usage(QStringLiteral("--turnaround goes with scan --stations"));
    return ScanRates(s);
}

} // namespace tq08cli
