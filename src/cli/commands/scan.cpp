// tq08r scan: where a module answers. On each port and rate the window's
// search probe; with --stations each station of a bus asked for its ID.
#include "cli/commands/commands.h"

#include <algorithm>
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

// The stations of --stations on each port of --ports, at each rate.
int ScanStations(Session &s)
{
    const CommonOptions &opt = s.Options();
    BusOptions bus;
    if (auto refused = TakeBusOptions(s, bus))
        return *refused;
    Progress progress(s.Err(), ProgressOn(s));
    Link link(s.Clock(), s.Monitor());
    QJsonArray found;
    QJsonArray problems;
    QList<QStringList> rows;
    QStringList problemLines;
    QJsonArray dropped;
    QStringList notes;
    int modules = 0;
    bool anyOpened = false;
    int portsNotOpened = 0;
    StationScan *running = nullptr;
    QEventLoop loop;
    TerminalSession session;
    QTimer watch;
    Interruption interruption;
    CatchCtrlC(session, watch, interruption, [&] {
        if (running)
            running->Stop();
    });
    for (const PortSpec &p : bus.ports) {
        const QString device = DeviceOf(p);
        // A network port's line runs at the device server's own settings: its
        // stations are asked once, and no rate is shown for what answers.
        const auto network = NetworkAddressOf(p);
        const std::vector<int32_t> rates =
            network ? std::vector<int32_t>{opt.line.baud} : bus.rates;
        const auto rateJson = [&](int32_t rate) {
            return network ? QJsonValue() : QJsonValue(rate);
        };
        const auto where = [&](int32_t rate) {
            return network ? p.name : QStringLiteral("%1 at %2 bit/s").arg(p.name).arg(rate);
        };
        for (const int32_t rate : rates) {
            if (interruption.Interrupted())
                break;
            LineSettings line = opt.line;
            line.baud = rate;
            QString why;
            if (s.OpenLinkOn(link, p, line, why) != 0) {
                problemLines.append(
                    network ? ConnectFailureText(s.Ports(), why, *network)
                            : QStringLiteral("port %1 (%2) does not open at %3")
                                  .arg(p.name, device, LineText(line)));
                problems.append(QJsonObject{{QStringLiteral("port"), p.name},
                                            {QStringLiteral("device"), device},
                                            {QStringLiteral("baud"), rateJson(rate)},
                                            {QStringLiteral("problem"), problemLines.last()}});
                ++portsNotOpened;
                break; // this port does not open at all: the next port
            }
            anyOpened = true;
            StationScan scan(link, bus.stations, s.StationWaitOf(bus.turnaroundMs));
            scan.onStation = [&](int done, int count, const StationFinding &f) {
                if (f.answer == StationAnswer::Module) {
                    ++modules;
                    found.append(QJsonObject{{QStringLiteral("port"), p.name},
                                             {QStringLiteral("device"), device},
                                             {QStringLiteral("baud"), rateJson(rate)},
                                             {QStringLiteral("station"), f.station},
                                             {QStringLiteral("id"), f.id.value_or(0)}});
                    rows.append({p.name, device,
                                 network ? QStringLiteral("-") : QString::number(rate),
                                 QString::number(f.station), QString::number(f.id.value_or(0))});
                } else if (f.answer != StationAnswer::Absent) {
                    const QString text = f.answer == StationAnswer::PortLost
                                             ? QStringLiteral("the port %1 went away").arg(p.name)
                                             : f.Problem();
                    problemLines.append(QStringLiteral("%1: %2").arg(where(rate), text));
                    QJsonObject problem{{QStringLiteral("port"), p.name},
                                        {QStringLiteral("device"), device},
                                        {QStringLiteral("baud"), rateJson(rate)},
                                        {QStringLiteral("station"), f.station},
                                        {QStringLiteral("problem"), text}};
                    if (!f.reply.empty())
                        problem.insert(QStringLiteral("reply"), GetHEXString(f.reply));
                    problems.append(problem);
                }
                progress.Show(QStringLiteral("%1: station %2 of %3, %4 found")
                                  .arg(where(rate))
                                  .arg(done)
                                  .arg(count)
                                  .arg(modules));
            };
            scan.onFinished = [&] { loop.quit(); };
            running = &scan;
            const Link::Dropped before = link.DroppedSoFar();
            scan.Start();
            if (scan.Running())
                loop.exec();
            running = nullptr;
            // What came that answered no request: late or repeated replies.
            const int frames = link.DroppedSoFar().frames - before.frames;
            const int bytes = link.DroppedSoFar().bytes - before.bytes;
            if (frames + bytes > 0) {
                dropped.append(QJsonObject{{QStringLiteral("port"), p.name},
                                           {QStringLiteral("baud"), rateJson(rate)},
                                           {QStringLiteral("frames"), frames},
                                           {QStringLiteral("bytes"), bytes}});
                notes.append(QStringLiteral("%1: %2 late or repeated frame(s) and %3 other "
                                            "byte(s) came after their wait and were dropped: "
                                            "raise %4 if a module answers slowly")
                                 .arg(where(rate))
                                 .arg(frames)
                                 .arg(bytes)
                                 .arg(network ? QStringLiteral("--timeout")
                                              : QStringLiteral("--turnaround")));
            }
            link.Close();
            if (scan.PortLost())
                break;
        }
        if (interruption.Interrupted())
            break;
    }
    progress.Clear();
    for (const QString &line : problemLines)
        s.Err() << "tq08r: " << line << Qt::endl;
    for (const QString &line : notes)
        s.Err() << "tq08r: note: " << line << Qt::endl;
    QJsonObject result{{QStringLiteral("found"), found}, {QStringLiteral("problems"), problems}};
    if (!dropped.isEmpty())
        result.insert(QStringLiteral("dropped"), dropped);
    if (!found.isEmpty() || opt.json)
        s.PrintTable(result,
                     {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"),
                      QStringLiteral("station"), QStringLiteral("id")},
                     rows);
    if (interruption.Interrupted())
        return s.Fail({ExitSignalBase + interruption.signal,
                       QStringLiteral("interrupted: the stations found so "
                                      "far are printed")});
    if (!anyOpened)
        return s.Fail({ExitPort, QStringLiteral("no port of --ports opens")});
    // A port that did not open is a problem of the list, not of a station.
    if (problems.size() > portsNotOpened)
        return s.Fail({ExitBadReply, QStringLiteral("%1 station(s) answered with something other "
                                                    "than one good module: see above")
                                         .arg(problems.size() - portsNotOpened)});
    if (portsNotOpened > 0)
        return s.Fail(
            {ExitPort,
             QStringLiteral("%1 port(s) of --ports did not open: see above").arg(portsNotOpened)});
    if (found.isEmpty())
        return s.Fail({ExitNoReply,
                       QStringLiteral("no module answered at %1 station(s) on %2 port(s) at %3 "
                                      "rate(s): check the wiring, power, --rates and --turnaround")
                           .arg(bus.stations.size())
                           .arg(bus.ports.size())
                           .arg(bus.rates.size())});
    return ExitOk;
}

// The window's search probe on each port of --ports at each rate of
// --rates; a network port's stations in turn.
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
    QList<QStringList> rows;
    bool anyOpened = false;
    for (const PortSpec &p : ports) {
        if (NetworkAddressOf(p)) {
            // The line's rate is the device server's: its stations are asked
            // in turn over one connection, as scan --stations asks them.
            s.UsePort(p);
            if (s.OpenPort())
                continue;
            anyOpened = true;
            std::vector<int> stations;
            for (int station = 1; station <= tq08::LastStation; ++station)
                stations.push_back(station);
            StationScan scan(s.Link().Async(), stations, s.StationWaitOf(DefaultTurnaroundMs));
            QEventLoop loop;
            scan.onFinished = [&] { loop.quit(); };
            scan.Start();
            if (scan.Running())
                loop.exec();
            s.Link().Close();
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
        for (const int32_t rate : rates) {
            LineSettings line = opt.line;
            line.baud = rate;
            if (s.OpenPort(line))
                break; // this port does not open at all: the next port
            anyOpened = true;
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
    if (!anyOpened)
        return s.Fail({ExitPort, QStringLiteral("none of the %1 port(s) to scan opens: check the "
                                                "devices and their permissions (dialout group), or "
                                                "see tq08r ports")
                                     .arg(ports.size())});
    if (found.isEmpty()) {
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
    s.PrintTable(QJsonObject{{QStringLiteral("found"), found}},
                 {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"),
                  QStringLiteral("station")},
                 rows);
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
