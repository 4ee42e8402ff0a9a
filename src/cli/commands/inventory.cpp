// tq08r inventory: every module on every line, each read whole.
#include "cli/commands/commands.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include "cli/commands/bus_options.h"
#include "survey/inventory.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "module/registers.h"

namespace tq08cli
{

namespace
{
// Quotes a cell only when it holds a comma, a double quote or a line feed; other text passes
// unchanged. For example, a "b", c becomes "a ""b"", c".
QString CsvCell(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // Inner quotes are doubled before the outer pair is added; the other way round, the outer pair
    // would be doubled too.
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The table's columns; the CSV's header names them in lower case, spaces as
// underscores.
QStringList InventoryHeader()
{
    // The order here must match the order in which ModuleCells appends: seven cells for place and
    // settings, then four outputs, then four power-up outputs, 15 in all. A column added in one
    // place must be added in the other.
    return {QStringLiteral("port"),        QStringLiteral("rate"),
            QStringLiteral("station"),     QStringLiteral("id"),
            QStringLiteral("baud"),        QStringLiteral("parity"),
            QStringLiteral("stop"),        QStringLiteral("CH1 output"),
            QStringLiteral("CH2 output"),  QStringLiteral("CH3 output"),
            QStringLiteral("CH4 output"),  QStringLiteral("CH1 powerup"),
            QStringLiteral("CH2 powerup"), QStringLiteral("CH3 powerup"),
            QStringLiteral("CH4 powerup")};
}

// A module's row of the table: where it is, its line settings, its outputs
// and then its power-up outputs.
QStringList ModuleCells(const ModuleRow &r, tq08::Unit unit)
{
    if (!r.read) {
        // Found, not read: where it is and its ID.
        QStringList cells = {r.port, r.rate > 0 ? QString::number(r.rate) : QStringLiteral("-"),
                             QString::number(r.station), QString::number(r.id)};
        // Padding up to the header's length keeps the row as wide as the others: four known cells
        // are followed by 11 dashes.
        while (cells.size() < InventoryHeader().size())
            cells.append(QStringLiteral("-"));
        return cells;
    }
    // A baud code with no known rate is shown as its code, so the table still tells what the
    // module holds; ModuleJson gives null for it.
    const QString baud =
        r.baud > 0 ? QString::number(r.baud) : QStringLiteral("code %1").arg(r.baudCode);
    QStringList cells = {r.port,
                         r.rate > 0 ? QString::number(r.rate) : QStringLiteral("-"),
                         QString::number(r.station),
                         QString::number(r.id),
                         baud,
                         ParityName(r.parity),
                         StopName(r.stopCode)};
    for (int ch = 0; ch < tq08::OutputChannels; ++ch)
        cells.append(OutputText(r.output[ch], unit));
    for (int ch = 0; ch < tq08::OutputChannels; ++ch)
        cells.append(OutputText(r.powerUp[ch], unit));
    return cells;
}

// A module as the JSON's "modules" list holds it.
QJsonObject ModuleJson(const ModuleRow &r, tq08::Unit unit)
{
    // An unread module has the same keys as a read one, with null settings and an empty outputs
    // list. A consumer can look up the same names in both cases and use "read" to tell them apart.
    if (!r.read)
        return QJsonObject{{QStringLiteral("port"), r.port},
                           {QStringLiteral("device"), r.device},
                           {QStringLiteral("rate"), r.rate > 0 ? QJsonValue(r.rate) : QJsonValue()},
                           {QStringLiteral("station"), r.station},
                           {QStringLiteral("id"), r.id},
                           {QStringLiteral("read"), false},
                           {QStringLiteral("baud"), QJsonValue()},
                           {QStringLiteral("parity"), QJsonValue()},
                           {QStringLiteral("stop"), QJsonValue()},
                           {QStringLiteral("outputs"), QJsonArray()}};
    QJsonArray outputs;
    // The value in the chosen unit and the raw one go side by side, so the JSON does not lose the
    // register's own number to the conversion.
    for (int ch = 0; ch < tq08::OutputChannels; ++ch) {
        outputs.append(QJsonObject{{QStringLiteral("channel"), ChannelName(ch)},
                                   {QStringLiteral("output"), OutputJson(r.output[ch], unit)},
                                   {QStringLiteral("powerup"), OutputJson(r.powerUp[ch], unit)},
                                   {QStringLiteral("output_raw"), r.output[ch]},
                                   {QStringLiteral("powerup_raw"), r.powerUp[ch]}});
    }
    return QJsonObject{{QStringLiteral("port"), r.port},
                       {QStringLiteral("device"), r.device},
                       {QStringLiteral("rate"), r.rate > 0 ? QJsonValue(r.rate) : QJsonValue()},
                       {QStringLiteral("station"), r.station},
                       {QStringLiteral("id"), r.id},
                       {QStringLiteral("baud"), r.baud > 0 ? QJsonValue(r.baud) : QJsonValue()},
                       {QStringLiteral("parity"), ParityName(r.parity)},
                       {QStringLiteral("stop"), StopName(r.stopCode)},
                       {QStringLiteral("read"), true},
                       {QStringLiteral("outputs"), outputs}};
}

// The table as CSV (--csv), its lines ended with CR LF.
void PrintCsv(QTextStream &out, const QStringList &header, const QList<QStringList> &rows)
{
    // Works on a copy because the names are rewritten in place: "CH1 output" becomes "ch1_output".
    QStringList names = header;
    for (QString &n : names)
        n = n.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
    out << names.join(QLatin1Char(',')) << "\r\n";
    for (const QStringList &row : rows) {
        QStringList cells;
        for (const QString &c : row)
            cells.append(CsvCell(c));
        out << cells.join(QLatin1Char(',')) << "\r\n";
    }
    out.flush();
}

// The lines that could not be had for want of descriptors.
qsizetype StarvedLines(const QJsonArray &problems)
{
    // Lines are recognised by the wording of their problem, so a problem text must contain
    // OutOfDescriptorsText to be counted. Verdict's choice of ExitResources rests on this match.
    return std::count_if(problems.begin(), problems.end(), [](const QJsonValue &p) {
        return p.toObject()
            .value(QStringLiteral("problem"))
            .toString()
            .contains(OutOfDescriptorsText);
    });
}

// One line for each port of --ports.
std::vector<std::unique_ptr<InventoryLine>> InventoryLines(Session &s, const BusOptions &bus)
{
    const CommonOptions &opt = s.Options();
    std::vector<std::unique_ptr<InventoryLine>> lines;
    for (const PortSpec &p : bus.ports) {
        // The lines share the same rates, stations, wait and retries and differ in their port.
        // Holding them by pointer keeps their addresses fixed while the vector grows.
        lines.push_back(std::make_unique<InventoryLine>(
            s.Ports(), p, bus.rates, opt.line, bus.stations,
            s.StationWaitOf(bus.turnaroundMs), opt.retries));
        lines.back()->SetEcho(opt.echo);
    }
    return lines;
}

// Every line of the bus asked at once, with progress, until all are done or
// Ctrl+C stops them; then what they found, printed, and the exit status.
class InventoryRun
{
public:
    // Builds the lines and connects their callbacks, but starts nothing. The callbacks capture
    // this, and the session and bus options are held by reference, so both must outlive the run;
    // Inventory declares them before it.
    InventoryRun(Session &s, const BusOptions &bus)
        : s_(s), opt_(s.Options()), bus_(bus), progress_(s.Err(), ProgressOn(s)),
          lines_(InventoryLines(s, bus))
    {
        // The total is summed once, before the start, and serves as the fixed end mark of the
        // progress text.
        for (const auto &l : lines_)
            stationsAll_ += l->StationsAll();
        for (auto &l : lines_) {
            l->onStation = [this] { ShowProgress(); };
            // The last line to finish ends the loop: with three lines running_ goes 3, 2, 1, 0,
            // and only the step to 0 quits. The count relies on a line reporting its finish once.
            l->onFinished = [this] {
                if (--running_ == 0)
                    loop_.quit();
            };
        }
        // Ctrl+C only tells the lines to stop; it does not quit the loop. Run returns when their
        // onFinished calls have brought running_ to 0, so what they found can still be collected.
        CatchCtrlC(session_, watch_, interruption_, [this] {
            for (auto &l : lines_)
                l->Stop();
        });
    }

    void Run();
    void Collect();
    void Print();
    int Verdict();

private:
    void ShowProgress();

    Session &s_;
    const CommonOptions &opt_;
    const BusOptions &bus_;
    Progress progress_;
    std::vector<std::unique_ptr<InventoryLine>> lines_;
    QEventLoop loop_;
    int running_ = 0;
    int stationsAll_ = 0;
    TerminalSession session_;
    QTimer watch_;
    Interruption interruption_;
    QJsonArray modules_;
    QList<QStringList> rows_;
    int unread_ = 0; // modules found and not read (interrupted)
    QJsonArray problems_;
};

void InventoryRun::Run()
{
    // Every line at once: a slow or dead one holds none of the others.
    running_ = static_cast<int>(lines_.size());
    // running_ already counts all the lines here. Were it raised line by line, one finishing
    // inside Start could bring it to 0 while others had yet to begin.
    for (auto &l : lines_)
        l->Start();
    // If all lines finished during Start, or there were none, quit has already been called or
    // never will be, and exec would wait without end.
    if (running_ > 0)
        loop_.exec();
    // Progress is written to the error stream, which Collect uses next for the problems, so it is
    // cleared first.
    progress_.Clear();
}

void InventoryRun::ShowProgress()
{
    // The sums are taken afresh from all lines at each call, so there are no running totals to
    // keep in step. Two lines with 10 and 5 stations done, out of 40 in all, show "station 15 of
    // 40".
    int done = 0;
    int found = 0;
    for (const auto &l : lines_) {
        done += l->StationsDone();
        found += l->Found();
    }
    progress_.Show(QStringLiteral("%1 line(s) working: station %2 of %3, %4 module(s) found")
                       .arg(running_)
                       .arg(done)
                       .arg(stationsAll_)
                       .arg(found));
}

// The modules of every line, and its problems (each told on standard
// error as it is taken).
void InventoryRun::Collect()
{
    // Goes through the lines in the order of the ports given, not the order in which they
    // finished, so the output order does not depend on timing. It appends to the members, so a
    // second call would list the modules twice.
    for (const auto &l : lines_) {
        for (const ModuleRow &r : l->Rows()) {
            // rows_ and modules_ grow together, one entry per module; this lets rows_.size() serve
            // as the module count in Print and Verdict.
            rows_.append(ModuleCells(r, opt_.unit));
            modules_.append(ModuleJson(r, opt_.unit));
            unread_ += r.read ? 0 : 1;
        }
        for (const LineProblem &p : l->Problems()) {
            QJsonObject problem{{QStringLiteral("port"), p.port},
                                {QStringLiteral("problem"), p.text}};
            // A problem without a rate simply lacks the key, unlike a module's rate, which is null
            // when unknown.
            if (p.rate > 0)
                problem.insert(QStringLiteral("rate"), p.rate);
            problems_.append(problem);
            s_.Err() << "tq08r: " << p.port;
            if (p.rate > 0)
                s_.Err() << " at " << p.rate << " bit/s";
            s_.Err() << ": " << p.text << Qt::endl;
        }
    }
}

// The modules as CSV, or as the table (or JSON) when there is one to show.
void InventoryRun::Print()
{
    const bool interrupted = interruption_.Interrupted();
    // CSV is tested first and comes with its header even when no module was found. It has no place
    // for problems or an interruption; those reach the user through Collect's error lines and
    // Verdict.
    if (s_.Own().IsSet(QStringLiteral("csv"))) {
        PrintCsv(s_.Out(), InventoryHeader(), rows_);
    } else if (!rows_.isEmpty() || opt_.json || interrupted) {
        // Reached with no rows only for JSON or after an interruption. A plain run that found
        // nothing prints no empty table and leaves the message to Verdict.
        QJsonObject json{{QStringLiteral("modules"), modules_},
                         {QStringLiteral("unit"), UnitName(opt_.unit)},
                         {QStringLiteral("problems"), problems_},
                         {QStringLiteral("interrupted"), interrupted}};
        if (interrupted)
            json.insert(QStringLiteral("signal"), SignalName(interruption_.signal));
        s_.PrintTable(json, InventoryHeader(), rows_);
        // The sentence is kept out of JSON output, where text after the document would break
        // parsing; there the "interrupted" and "signal" keys say the same.
        if (interrupted && !opt_.json) {
            s_.Out() << QStringLiteral("INTERRUPTED by %1: not every station was asked; %2 "
                                       "module(s) found, %3 of them not read (shown with -)")
                            .arg(SignalName(interruption_.signal))
                            .arg(rows_.size())
                            .arg(unread_)
                     << '\n';
            s_.Out().flush();
        }
    }
}

// Picks the exit status, and the order of the tests matters: an interruption comes first, since it
// explains any gaps, then lines lacking descriptors, and only then an empty result. Otherwise a
// run that could not open its lines would be reported as modules not answering.
int InventoryRun::Verdict()
{
    // The status is the signal's number added to ExitSignalBase, so SIGINT, number 2, ends with
    // ExitSignalBase + 2.
    if (interruption_.Interrupted())
        return s_.Fail({ExitSignalBase + interruption_.signal,
                        QStringLiteral("interrupted by %1: the modules found so far are printed "
                                       "(%2 of them not read)")
                            .arg(SignalName(interruption_.signal))
                            .arg(unread_)});
    // Lines that could not be had for want of descriptors are no answer of
    // the modules: the inventory is not whole.
    if (const auto starved = StarvedLines(problems_); starved > 0)
        return s_.Fail({ExitResources, QStringLiteral("%1 line(s) were not asked: %2")
                                           .arg(starved)
                                           .arg(OutOfDescriptorsText)});
    if (rows_.isEmpty())
        return s_.Fail({ExitNoReply, QStringLiteral("no module answered on %1 port(s): %2")
                                         .arg(bus_.ports.size())
                                         .arg(NoAnswerAdvice(bus_.ports))});
    // Other problems do not change the status once a module was found; they have been told by
    // Collect and, outside CSV, are in the data handed to PrintTable.
    return ExitOk;
}

} // namespace

int Inventory(Session &s, const QStringList &)
{
    BusOptions bus;
    if (auto refused = TakeBusOptions(s, bus))
        return *refused;
    InventoryRun run(s, bus);
    // The order is fixed: Collect needs the lines finished, and Print and Verdict both use the
    // rows and problems it gathers. Verdict comes last, so the modules found are printed even when
    // the command fails.
    run.Run();
    run.Collect();
    run.Print();
    return run.Verdict();
}

} // namespace tq08cli
