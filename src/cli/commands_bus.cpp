/*
 * Runs the commands that work on a whole line of modules and keeps the record that an apply leaves
 * behind. BusOptions turns the command line into stations, ports, rates and waits, and both bus
 * commands call it before they touch a port. ScanStations then goes through ports and rates one
 * after the other, while Inventory runs its ports side by side in one event loop. Both collect
 * rows and problems first, print them, and only then choose the exit status, so an interrupted or
 * partly failed run still shows what it found. For apply, OpenRecord must come first,
 * ReadBeforeApply fills applyLog_ while the old settings still hold, and FinishRecord writes the
 * entry at the end.
 */
#include "cli/command.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include "files/files.h"
#include "survey/inventory.h"
#include "ports/link_names.h"
#include "files/record.h"
#include "survey/station_scan.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "codec/codec.h"
#include "module/line_codes.h"
#include "module/number_text.h"
#include "module/registers.h"
#include "module/replies.h"
#include "serial/cComm.h"
#include "serial/process_platform.h"
#include "serial/settings_store.h"

// The commands for a bus of modules: scan --stations, inventory, and the
// commissioning record of apply.
namespace tq08cli
{

namespace
{
// Quotes a cell only when it holds a comma, a quote or a line feed, and doubles the quotes inside
// it. So a,b becomes "a,b" in quotes, and 5" becomes "5""" in the file.
QString CsvCell(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    // The inner quotes are doubled before the outer pair is added; the other way round the outer
    // pair would be doubled too.
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// Progress on a terminal: one line, written over.
class Progress
{
public:
    Progress(QTextStream &err, bool on) : err_(err), on_(on) {}
    ~Progress() { Clear(); }
    // Pads the text with blanks to the widest one shown since the last Clear, so a shorter text
    // covers the tail of a longer one. After a text of 40 characters, one of 35 is written with 5
    // blanks behind it.
    void Show(const QString &text)
    {
        if (!on_)
            return;
        err_ << '\r' << text.leftJustified(width_) << Qt::flush;
        width_ = std::max(width_, static_cast<int>(text.size()));
    }
    // Blanks the line and puts the cursor back at its start, so the next message begins on an
    // empty line. Setting width_ to 0 makes a second call do nothing, which lets the destructor
    // follow an explicit Clear without writing again.
    void Clear()
    {
        if (!on_ || width_ == 0)
            return;
        err_ << '\r' << QString(width_, QLatin1Char(' ')) << '\r' << Qt::flush;
        width_ = 0;
    }

private:
    // Held by reference: the stream must outlive this object, because the destructor still writes
    // to it.
    QTextStream &err_;
    bool on_;
    // Widest text now on the line, in characters; 0 means that nothing is there to wipe.
    int width_ = 0;
};
} // namespace

// Returns an exit status when an option is refused, and nothing when the command may go on. On
// success stations_, busPorts_ and busRates_ are filled, and turnaroundMs_ is changed only if
// --turnaround was given.
std::optional<int> Command::BusOptions()
{
    if (parser_.isSet(QStringLiteral("stations"))) {
        QString refusal;
        const auto list = ParseStations(parser_.value(QStringLiteral("stations")), refusal);
        if (!list)
            return Usage(QStringLiteral("--stations \"%1\" refused: %2")
                             .arg(parser_.value(QStringLiteral("stations")), refusal));
        stations_ = *list;
    } else {
        // Without --stations the whole range from 1 to LastStation is asked; the list is emptied
        // first so that no station stands in it twice.
        stations_.clear();
        for (int s = 1; s <= tq08::LastStation; ++s)
            stations_.push_back(s);
    }
    if (parser_.isSet(QStringLiteral("turnaround"))) {
        bool whole = false;
        // toInt clears the flag for anything but a whole decimal number, so "5ms", "2.5" and an
        // empty value are refused along with numbers out of range. Both limits, 0 and
        // MaxTurnaroundMs, are accepted.
        const int ms = parser_.value(QStringLiteral("turnaround")).trimmed().toInt(&whole, 10);
        if (!whole || ms < 0 || ms > MaxTurnaroundMs)
            return Usage(QStringLiteral("--turnaround \"%1\" refused: give milliseconds, 0 to %2")
                             .arg(parser_.value(QStringLiteral("turnaround")))
                             .arg(MaxTurnaroundMs));
        turnaroundMs_ = ms;
    }
    // One rate unless told: a whole line at every rate of the search list
    // takes minutes at the slow ones.
    return PortsAndRates(busPorts_, busRates_, {line_.baud});
}

// Builds the waits that the station scans use. timeoutMs is set only when --timeout was given;
// otherwise the default of StationWait stays, and not the timeoutMs_ that single requests use.
StationWait Command::Wait() const
{
    StationWait wait;
    wait.turnaroundMs = turnaroundMs_;
    if (parser_.isSet(QStringLiteral("timeout")))
        wait.timeoutMs = timeoutMs_;
    return wait;
}

// Polls the session from a timer, so it works only while an event loop runs. The lambda keeps
// references to session and watch, and the callers' stop functions refer to their own locals, so
// these must live as long as the timer can fire.
void Command::CatchCtrlC(TerminalSession &session, QTimer &watch, std::function<void()> stop)
{
    // The session turns Ctrl+C (and a closed terminal, a termination
    // request) into a flag; a look at it now and then ends the work.
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [this, &session, &watch, stop = std::move(stop)] {
        if (!session.Signal())
            return;
        // The timer ends before stop() runs, so stop() is called at most once. interrupted_ and
        // signal_ are set first, since the callers read them after their loop to choose the exit
        // status.
        watch.stop();
        interrupted_ = true;
        signal_ = session.Signal();
        stop();
    });
    watch.start();
}

// Asks each station on each port and rate in turn over one Link. Every scan runs in the local
// event loop until it reports that it has finished; the findings gather in arrays that are printed
// after the last port, and the exit status is derived from them at the end.
int Command::ScanStations()
{
    if (auto refused = BusOptions())
        return *refused;
    // The progress line is rewritten in place, so it is shown only on a terminal, and not with
    // --verbose, whose trace lines go to the same stream.
    const bool progressOn = !verbose_ && tq08platform::StandardErrorIsTerminal();
    Progress progress(err_, progressOn);
    Link link(lib_, clock_, [this](const QString &record) {
        if (verbose_) {
            QString text = record;
            // The trace record may carry CR LF line ends; they become plain line feeds before they
            // go to the text stream.
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            err_ << text << Qt::endl;
        }
    });
    QJsonArray found;
    QJsonArray problems;
    QList<QStringList> rows;
    QStringList problemLines;
    QJsonArray dropped;
    QStringList notes;
    int modules = 0;
    bool anyOpened = false;
    int portsNotOpened = 0;
    // The scan that Ctrl+C has to stop. It is null between scans, and then the interrupt only sets
    // interrupted_, which both loops below test.
    StationScan *running = nullptr;
    QEventLoop loop;
    TerminalSession session;
    QTimer watch;
    CatchCtrlC(session, watch, [&] {
        if (running)
            running->Stop();
    });
    for (const PortSpec &p : busPorts_) {
        const AttachedPort attached(lib_, p);
        const QString device = DeviceOf(p);
        // A network port's line runs at the device server's own settings: its
        // stations are asked once, and no rate is shown for what answers.
        const auto network = NetworkAddressOf(p);
        const std::vector<int32_t> rates = network ? std::vector<int32_t>{line_.baud} : busRates_;
        // A network port gets a JSON null as its rate, so that a reader does not take line_.baud
        // for the real speed of the line.
        const auto rateJson = [&](int32_t rate) {
            return network ? QJsonValue() : QJsonValue(rate);
        };
        const auto where = [&](int32_t rate) {
            return network ? p.name : QStringLiteral("%1 at %2 bit/s").arg(p.name).arg(rate);
        };
        for (const int32_t rate : rates) {
            if (interrupted_)
                break;
            LineSettings line = line_;
            line.baud = rate;
            // OpenLink returns 0 on success; any other value records the port as a problem and
            // leaves the rate loop.
            if (OpenLink(link, attached, line) != 0) {
                problemLines.append(network ? ConnectFailureText(lib_, attached.Number(), *network)
                                            : QStringLiteral("port %1 (%2) does not open at %3")
                                                  .arg(p.name, device, LineText(line)));
                problems.append(QJsonObject{{QStringLiteral("port"), p.name},
                                            {QStringLiteral("device"), device},
                                            {QStringLiteral("baud"), rateJson(rate)},
                                            {QStringLiteral("problem"), problemLines.last()}});
                // Counted apart because the same failure also went into problems; the exit status
                // below has to tell closed ports from bad stations. The break keeps this to one
                // count for each port in the list.
                ++portsNotOpened;
                break; // this port does not open at all: the next port
            }
            anyOpened = true;
            StationScan scan(link, stations_, Wait());
            // Called as stations are finished. A good module goes to found and rows, an absent
            // station leaves no trace but the progress count, and any other answer becomes a
            // problem with its text.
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
                    // The raw bytes are kept in hex when there were any, so that a garbled answer
                    // can be judged later.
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
            // The link's drop counters run on over all scans, so the share of this one is the
            // difference: 3 frames before and 5 after make 2 for this port and rate.
            const Link::Dropped before = link.DroppedSoFar();
            scan.Start();
            // A scan that ended inside Start() has already called quit() on a loop that was not
            // running, which has no effect; exec() would then wait for a finish that never comes.
            if (scan.Running())
                loop.exec();
            // Cleared before scan leaves its scope, so that the Ctrl+C callback never holds a
            // dangling pointer.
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
            // The next rate opens the same link again with other line settings, so it is closed
            // after each scan.
            link.Close();
            // A port that went away is not tried at its remaining rates; the scan goes on with the
            // next port.
            if (scan.PortLost())
                break;
        }
        if (interrupted_)
            break;
    }
    // The progress line must be gone before the messages, which go to the same stream.
    progress.Clear();
    for (const QString &line : problemLines)
        err_ << "tq08r: " << line << Qt::endl;
    for (const QString &line : notes)
        err_ << "tq08r: note: " << line << Qt::endl;
    QJsonObject result{{QStringLiteral("found"), found}, {QStringLiteral("problems"), problems}};
    if (!dropped.isEmpty())
        result.insert(QStringLiteral("dropped"), dropped);
    // An empty table is left out for a human reader, but with --json the object is printed even
    // when nothing was found, so that the problems reach the caller.
    if (!found.isEmpty() || json_)
        PrintTable(result,
                   {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"),
                    QStringLiteral("station"), QStringLiteral("id")},
                   rows);
    // The order of these tests decides which status wins: an interrupt first, then no port at all,
    // bad answers, closed ports, and last a line where nobody answered.
    if (interrupted_)
        return Fail({ExitSignalBase + signal_, QStringLiteral("interrupted: the stations found so "
                                                             "far are printed")});
    if (!anyOpened)
        return Fail({ExitPort, QStringLiteral("no port of --ports opens")});
    // A port that did not open is a problem of the list, not of a station.
    if (problems.size() > portsNotOpened)
        return Fail({ExitBadReply, QStringLiteral("%1 station(s) answered with something other "
                                                  "than one good module: see above")
                                       .arg(problems.size() - portsNotOpened)});
    if (portsNotOpened > 0)
        return Fail(
            {ExitPort,
             QStringLiteral("%1 port(s) of --ports did not open: see above").arg(portsNotOpened)});
    if (found.isEmpty())
        return Fail({ExitNoReply,
                     QStringLiteral("no module answered at %1 station(s) on %2 port(s) at %3 "
                                    "rate(s): check the wiring, power, --rates and --turnaround")
                         .arg(stations_.size())
                         .arg(busPorts_.size())
                         .arg(busRates_.size())});
    return ExitOk;
}

// Gives every port its own InventoryLine, starts them together and waits in one event loop until
// the last has finished. The rows and problems are then put together port by port, in the order of
// busPorts_ and not in the order of the answers.
int Command::Inventory(const QStringList &)
{
    if (auto refused = BusOptions())
        return *refused;
    const bool progressOn = !verbose_ && tq08platform::StandardErrorIsTerminal();
    Progress progress(err_, progressOn);
    // Held through pointers, so an InventoryLine keeps its address when the vector grows.
    std::vector<std::unique_ptr<InventoryLine>> lines;
    for (const PortSpec &p : busPorts_) {
        lines.push_back(std::make_unique<InventoryLine>(lib_, clock_, p, busRates_, line_,
                                                        stations_, Wait(), retries_));
    }
    QEventLoop loop;
    // Number of lines not yet finished. The callbacks below share it by reference, and the one
    // that brings it to 0 ends the loop.
    int running = 0;
    int stationsAll = 0;
    for (const auto &l : lines)
        stationsAll += l->StationsAll();
    // Adds up over all lines on each call instead of keeping a running total: two lines at 10 and
    // 25 of 50 stations each show station 35 of 100.
    auto showProgress = [&] {
        int done = 0;
        int found = 0;
        for (const auto &l : lines) {
            done += l->StationsDone();
            found += l->Found();
        }
        progress.Show(QStringLiteral("%1 line(s) working: station %2 of %3, %4 module(s) found")
                          .arg(running)
                          .arg(done)
                          .arg(stationsAll)
                          .arg(found));
    };
    for (auto &l : lines) {
        l->onStation = showProgress;
        l->onFinished = [&] {
            if (--running == 0)
                loop.quit();
        };
    }
    TerminalSession session;
    QTimer watch;
    // Stop is passed on to every line, but the loop is not quit here: it still ends through the
    // count in onFinished.
    CatchCtrlC(session, watch, [&] {
        for (auto &l : lines)
            l->Stop();
    });
    // Every line at once: a slow or dead one holds none of the others.
    running = static_cast<int>(lines.size());
    for (auto &l : lines)
        l->Start();
    // If every line finished during Start(), the quit() came before exec() and was lost, so the
    // loop must not be entered.
    if (running > 0)
        loop.exec();
    progress.Clear();

    // The cells of each row below follow this order: seven line and module columns, then the
    // outputs, then the power-up values. Four channels are named here, so the columns fit only
    // while OutputChannels is 4.
    const QStringList header = {
        QStringLiteral("port"),       QStringLiteral("rate"),        QStringLiteral("station"),
        QStringLiteral("id"),         QStringLiteral("baud"),        QStringLiteral("parity"),
        QStringLiteral("stop"),       QStringLiteral("CH1 output"),  QStringLiteral("CH2 output"),
        QStringLiteral("CH3 output"), QStringLiteral("CH4 output"),  QStringLiteral("CH1 powerup"),
        QStringLiteral("CH2 powerup"), QStringLiteral("CH3 powerup"), QStringLiteral("CH4 powerup")};
    QJsonArray modules;
    QList<QStringList> rows;
    QJsonArray problems;
    for (const auto &l : lines) {
        for (const ModuleRow &r : l->Rows()) {
            // A baud code without a known rate is shown as its code, as in "code 12"; the JSON
            // object gets null for it instead.
            const QString baud =
                r.baud > 0 ? QString::number(r.baud) : QStringLiteral("code %1").arg(r.baudCode);
            QStringList cells = {r.port,
                                 r.rate > 0 ? QString::number(r.rate) : QStringLiteral("-"),
                                 QString::number(r.station),
                                 QString::number(r.id),
                                 baud,
                                 ParityName(r.parity),
                                 StopName(r.stopCode)};
            QJsonArray outputs;
            for (int ch = 0; ch < tq08::OutputChannels; ++ch) {
                cells.append(OutputText(r.output[ch], unit_));
                // The value goes out twice, in the chosen unit and as the raw register word, so
                // that a reader of the JSON does not depend on the unit.
                outputs.append(QJsonObject{{QStringLiteral("channel"), ChannelName(ch)},
                                           {QStringLiteral("output"), OutputJson(r.output[ch], unit_)},
                                           {QStringLiteral("powerup"), OutputJson(r.powerUp[ch], unit_)},
                                           {QStringLiteral("output_raw"), r.output[ch]},
                                           {QStringLiteral("powerup_raw"), r.powerUp[ch]}});
            }
            // A second loop, because the header lists all outputs before the first power-up value.
            for (int ch = 0; ch < tq08::OutputChannels; ++ch)
                cells.append(OutputText(r.powerUp[ch], unit_));
            rows.append(cells);
            modules.append(QJsonObject{
                {QStringLiteral("port"), r.port},
                {QStringLiteral("device"), r.device},
                {QStringLiteral("rate"), r.rate > 0 ? QJsonValue(r.rate) : QJsonValue()},
                {QStringLiteral("station"), r.station},
                {QStringLiteral("id"), r.id},
                {QStringLiteral("baud"), r.baud > 0 ? QJsonValue(r.baud) : QJsonValue()},
                {QStringLiteral("parity"), ParityName(r.parity)},
                {QStringLiteral("stop"), StopName(r.stopCode)},
                {QStringLiteral("outputs"), outputs}});
        }
        // Problems go to the error stream in each output format, and also into the JSON; the CSV
        // output has no place for them.
        for (const LineProblem &p : l->Problems()) {
            QJsonObject problem{{QStringLiteral("port"), p.port},
                                {QStringLiteral("problem"), p.text}};
            if (p.rate > 0)
                problem.insert(QStringLiteral("rate"), p.rate);
            problems.append(problem);
            err_ << "tq08r: " << p.port;
            if (p.rate > 0)
                err_ << " at " << p.rate << " bit/s";
            err_ << ": " << p.text << Qt::endl;
        }
    }
    // CSV is tested first, so it wins when --json is set as well. Its header line is written even
    // when there are no rows.
    if (csv_) {
        QStringList names = header;
        // Turns the table titles into plain column names: "CH1 output" becomes "ch1_output". They
        // hold no comma or quote, so they do not pass through CsvCell.
        for (QString &n : names)
            n = n.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
        out_ << names.join(QLatin1Char(',')) << "\r\n";
        for (const QStringList &row : rows) {
            QStringList cells;
            for (const QString &c : row)
                cells.append(CsvCell(c));
            out_ << cells.join(QLatin1Char(',')) << "\r\n";
        }
        out_.flush();
    } else if (!rows.isEmpty() || json_) {
        PrintTable(QJsonObject{{QStringLiteral("modules"), modules},
                               {QStringLiteral("unit"), UnitName(unit_)},
                               {QStringLiteral("problems"), problems}},
                   header, rows);
    }
    if (interrupted_)
        return Fail({ExitSignalBase + signal_, QStringLiteral("interrupted: the modules found so "
                                                             "far are printed")});
    // Lines that could not be had for want of descriptors are no answer of
    // the modules: the inventory is not whole.
    if (const auto starved = std::count_if(problems.begin(), problems.end(),
                                           [](const QJsonValue &p) {
                                               return p.toObject()
                                                   .value(QStringLiteral("problem"))
                                                   .toString()
                                                   .contains(OutOfDescriptorsText);
                                           });
        starved > 0)
        return Fail({ExitResources, QStringLiteral("%1 line(s) were not asked: %2")
                                        .arg(starved)
                                        .arg(OutOfDescriptorsText)});
    // Problems of other kinds do not change the status once at least one module is listed; they
    // have been printed above.
    if (rows.isEmpty())
        return Fail({ExitNoReply, QStringLiteral("no module answered on %1 port(s): check the "
                                                 "wiring, power, --rates and --turnaround")
                                      .arg(busPorts_.size())});
    return ExitOk;
}

// Returns nothing both when --record is absent and when the file is open; record_ tells the two
// apart for the rest of apply.
std::optional<int> Command::OpenRecord()
{
    if (!parser_.isSet(QStringLiteral("record")))
        return std::nullopt;
    const QString path = parser_.value(QStringLiteral("record"));
    auto record = std::make_unique<RecordFile>();
    QString error;
    // The empty path is tested first, so Open is not called without a name and the message can say
    // that no file was named.
    if (path.isEmpty() || !record->Open(path, error))
        return Usage(QStringLiteral("--record \"%1\" refused: cannot append there (%2)")
                         .arg(path, path.isEmpty() ? QStringLiteral("no file named") : error));
    // Set only after the file has opened, since Apply takes a set record_ as the order to write an
    // entry.
    record_ = std::move(record);
    // Every key starts as null and is replaced as apply gets on. An apply that stops early thus
    // still leaves an entry with the same keys, and the nulls show how far it came.
    applyLog_ = QJsonObject{{QStringLiteral("id"), QJsonValue()},
                            {QStringLiteral("id_after"), QJsonValue()},
                            {QStringLiteral("station_before"), QJsonValue()},
                            {QStringLiteral("station_after"), QJsonValue()},
                            {QStringLiteral("before"), QJsonValue()},
                            {QStringLiteral("read_back"), QJsonValue()}};
    return std::nullopt;
}

// Must run before the first write, at the old settings. What it learns goes straight into
// applyLog_; a failure returned here stops apply before anything has been changed.
std::optional<Failure> Command::ReadBeforeApply(int station)
{
    ByteArray block;
    // One read covers the registers from Address to ParityCode, both included, hence the + 1. The
    // registers picked out below must lie in that range.
    const uint16_t count = tq08::Reg::ParityCode - tq08::Reg::Address + 1;
    if (auto f = Read(station, tq08::Reg::Address, count, block))
        return f;
    // The data begins at byte 3 of the reply, high byte first. The register at offset 2 lies in
    // bytes 7 and 8, and the bytes 0x12 0x34 give 18 * 256 + 52 = 4660.
    auto word = [&](uint16_t reg) { return block[3 + 2 * (reg - tq08::Reg::Address)] * 256 +
                                           block[4 + 2 * (reg - tq08::Reg::Address)]; };
    // The line codes are taken from the low byte of their words; station and ID use the whole
    // word.
    const int baudCode = word(tq08::Reg::BaudCode) & 0xFF;
    const int32_t rate = tq08::BaudRateOfCode(baudCode);
    // Stored before the second read, so the ID and station are on record even if reading the
    // power-up values fails; "before" then stays null.
    applyLog_.insert(QStringLiteral("id"), word(tq08::Reg::RandomId));
    applyLog_.insert(QStringLiteral("station_before"), word(tq08::Reg::Address));
    QJsonObject before{{QStringLiteral("station"), word(tq08::Reg::Address)},
                       {QStringLiteral("baud"), rate > 0 ? QJsonValue(rate) : QJsonValue()},
                       {QStringLiteral("parity"), ParityName(word(tq08::Reg::ParityCode) & 0xFF)},
                       {QStringLiteral("stop"), StopName(word(tq08::Reg::StopCode) & 0xFF)}};
    ByteArray powerUp;
    if (auto f = Read(station, tq08::Reg::OutPowerUp, tq08::OutputChannels, powerUp))
        return f;
    QJsonObject values;
    for (int ch = 0; ch < tq08::OutputChannels; ++ch)
        values.insert(ChannelName(ch), powerUp[3 + 2 * ch] * 256 + powerUp[4 + 2 * ch]);
    before.insert(QStringLiteral("powerup_raw"), values);
    applyLog_.insert(QStringLiteral("before"), before);
    return std::nullopt;
}

// Builds the entry from applyLog_, the settings file and the outcome, for failed runs as well as
// good ones. It needs an open record_ and returns the status that the program should end with.
int Command::FinishRecord(const QString &file, int status)
{
    QJsonObject entry{
        {QStringLiteral("time"),
         QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("port"), port_ ? port_->name : QString()},
        {QStringLiteral("file"), file},
    };
    for (auto it = applyLog_.constBegin(); it != applyLog_.constEnd(); ++it)
        entry.insert(it.key(), it.value());
    QByteArray wanted;
    QString unread;
    // The file is read again for its text. If that fails the entry has no "wanted" key, and if the
    // text is no JSON object the key holds an empty one; neither stops the entry.
    if (ReadLimitedFile(file, InputFileLimit, wanted, unread))
        entry.insert(QStringLiteral("wanted"), QJsonDocument::fromJson(wanted).object());
    QString verdict;
    switch (status) {
    case ExitOk: verdict = QStringLiteral("ok"); break;
    case ExitDiffers: verdict = QStringLiteral("differs"); break;
    default: verdict = QStringLiteral("failed: ") + lastFailure_; break;
    }
    entry.insert(QStringLiteral("verdict"), verdict);
    entry.insert(QStringLiteral("exit_status"), status);
    QString error;
    if (record_->Append(entry, error))
        return status;
    err_ << "tq08r: the record " << record_->Path() << " could not be written (" << error
         << "): this module's entry is not in it; here it is:" << Qt::endl;
    // The entry goes to the error stream as one compact line, so it can still be added to the
    // record by hand.
    err_ << QJsonDocument(entry).toJson(QJsonDocument::Compact) << Qt::endl;
    // An apply that worked must not end as a success when its record is lost, but an earlier
    // failure keeps its own status.
    return status == ExitOk ? ExitNotWritten : status;
}

} // namespace tq08cli
