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
QString CsvCell(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}
} // namespace

int Inventory(Session &s, const QStringList &)
{
    const CommonOptions &opt = s.Options();
    BusOptions bus;
    if (auto refused = TakeBusOptions(s, bus))
        return *refused;
    const bool csv = s.Own().IsSet(QStringLiteral("csv"));
    Progress progress(s.Err(), ProgressOn(s));
    std::vector<std::unique_ptr<InventoryLine>> lines;
    for (const PortSpec &p : bus.ports) {
        lines.push_back(std::make_unique<InventoryLine>(
            s.Ports(), s.Clock(), p, bus.rates, opt.line, bus.stations,
            s.StationWaitOf(bus.turnaroundMs), opt.retries));
    }
    QEventLoop loop;
    int running = 0;
    int stationsAll = 0;
    for (const auto &l : lines)
        stationsAll += l->StationsAll();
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
    Interruption interruption;
    CatchCtrlC(session, watch, interruption, [&] {
        for (auto &l : lines)
            l->Stop();
    });
    // Every line at once: a slow or dead one holds none of the others.
    running = static_cast<int>(lines.size());
    for (auto &l : lines)
        l->Start();
    if (running > 0)
        loop.exec();
    progress.Clear();

    const QStringList header = {QStringLiteral("port"),        QStringLiteral("rate"),
                                QStringLiteral("station"),     QStringLiteral("id"),
                                QStringLiteral("baud"),        QStringLiteral("parity"),
                                QStringLiteral("stop"),        QStringLiteral("CH1 output"),
                                QStringLiteral("CH2 output"),  QStringLiteral("CH3 output"),
                                QStringLiteral("CH4 output"),  QStringLiteral("CH1 powerup"),
                                QStringLiteral("CH2 powerup"), QStringLiteral("CH3 powerup"),
                                QStringLiteral("CH4 powerup")};
    QJsonArray modules;
    QList<QStringList> rows;
    QJsonArray problems;
    for (const auto &l : lines) {
        for (const ModuleRow &r : l->Rows()) {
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
                cells.append(OutputText(r.output[ch], opt.unit));
                outputs.append(
                    QJsonObject{{QStringLiteral("channel"), ChannelName(ch)},
                                {QStringLiteral("output"), OutputJson(r.output[ch], opt.unit)},
                                {QStringLiteral("powerup"), OutputJson(r.powerUp[ch], opt.unit)},
                                {QStringLiteral("output_raw"), r.output[ch]},
                                {QStringLiteral("powerup_raw"), r.powerUp[ch]}});
            }
            for (int ch = 0; ch < tq08::OutputChannels; ++ch)
                cells.append(OutputText(r.powerUp[ch], opt.unit));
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
        for (const LineProblem &p : l->Problems()) {
            QJsonObject problem{{QStringLiteral("port"), p.port},
                                {QStringLiteral("problem"), p.text}};
            if (p.rate > 0)
                problem.insert(QStringLiteral("rate"), p.rate);
            problems.append(problem);
            s.Err() << "tq08r: " << p.port;
            if (p.rate > 0)
                s.Err() << " at " << p.rate << " bit/s";
            s.Err() << ": " << p.text << Qt::endl;
        }
    }
    if (csv) {
        QStringList names = header;
        for (QString &n : names)
            n = n.toLower().replace(QLatin1Char(' '), QLatin1Char('_'));
        s.Out() << names.join(QLatin1Char(',')) << "\r\n";
        for (const QStringList &row : rows) {
            QStringList cells;
            for (const QString &c : row)
                cells.append(CsvCell(c));
            s.Out() << cells.join(QLatin1Char(',')) << "\r\n";
        }
        s.Out().flush();
    } else if (!rows.isEmpty() || opt.json) {
        s.PrintTable(QJsonObject{{QStringLiteral("modules"), modules},
                                 {QStringLiteral("unit"), UnitName(opt.unit)},
                                 {QStringLiteral("problems"), problems}},
                     header, rows);
    }
    if (interruption.Interrupted())
        return s.Fail({ExitSignalBase + interruption.signal,
                       QStringLiteral("interrupted: the modules found so "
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
        return s.Fail({ExitResources, QStringLiteral("%1 line(s) were not asked: %2")
                                          .arg(starved)
                                          .arg(OutOfDescriptorsText)});
    if (rows.isEmpty())
        return s.Fail({ExitNoReply, QStringLiteral("no module answered on %1 port(s): check the "
                                                   "wiring, power, --rates and --turnaround")
                                        .arg(bus.ports.size())});
    return ExitOk;
}

} // namespace tq08cli
