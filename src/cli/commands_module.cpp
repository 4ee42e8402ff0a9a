/*
 * Carries out the commands that restart, reset, search for, show and set up a module, mostly over
 * the single link that OpenPort opens. Steps that can fail return an optional Failure, and the
 * command passes the first one to Fail and ends. Apply is the longest path: the plan is read from
 * the file, written at the old settings, put in force by a restart, awaited at the new settings,
 * and read back and compared. The order matters, since from the restart on the module has to be
 * addressed by its new station and line settings. Both kinds of scan take their ports and rates
 * from PortsAndRates.
 */
#include "cli/command.h"

#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include "autodetect/cAutoComm.h"
#include "files/apply_plan.h"
#include "ports/link_names.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "codec/codec.h"
#include "module/line_codes.h"
#include "module/module_words.h"
#include "module/number_text.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"
#include "serial/cComm.h"
#include "serial/port_devices.h"
#include "serial/settings_store.h"

// restart, reset, scan, show and apply.
namespace tq08cli
{

// Writes the restart word to the module and waits for the write to be acknowledged. It does not
// wait for the module to come back; AwaitRestart does that for apply.
int Command::Restart(const QStringList &)
{
    const ModuleWords::Words words = Words();
    if (auto f = OpenPort(line_))
        return Fail(*f);
    ByteArray reply;
    if (auto f = Write(station_, tq08::WritePieces(tq08::Reg::Restart, words.restart), reply))
        return Fail(*f);
    Print(QJsonObject{{QStringLiteral("restart"), true}},
          {{QStringLiteral("restart"), QStringLiteral("sent; the module restarts at its stored "
                                                      "settings")}});
    return ExitOk;
}

// Works in two ways. Without --wait the request is asked once, with the usual timeout and retries,
// and each kind of failure gets its own message. With --wait it is repeated until the module
// echoes the reset word or the time is up, because a module takes it only shortly after power-up.
int Command::Reset(const QStringList &)
{
    // 0 stands for "no --wait given". The check below refuses 0 as a value, so the two cannot be
    // mixed up.
    double waitSeconds = 0;
    if (parser_.isSet(QStringLiteral("wait"))) {
        const auto n = ParseNumber(parser_.value(QStringLiteral("wait")));
        // Fractions are accepted: --wait 0.5 keeps trying for 500 ms. The upper limit is one hour.
        if (!n || *n <= 0 || *n > 3600)
            return Usage(QStringLiteral("--wait \"%1\" refused: give the seconds to keep trying, "
                                        "e.g. --wait 30")
                             .arg(parser_.value(QStringLiteral("wait"))));
        waitSeconds = *n;
    }
    const ModuleWords::Words words = Words();
    const QString pieces = tq08::WritePieces(tq08::Reg::Reset, words.reset);
    // Built once and used for both ways, since neither the station nor the word changes between
    // repeats.
    const ByteArray request = Frame(station_, pieces);
    // The one success path for both ways: it prints the result and returns the status.
    auto done = [&] {
        Print(QJsonObject{{QStringLiteral("reset"), true}},
              {{QStringLiteral("reset"),
                QStringLiteral("taken; after its next restart the module talks at 9600 bit/s, "
                               "8 N 1, station 1")}});
        return ExitOk;
    };
    if (waitSeconds == 0) {
        if (auto f = OpenPort(line_))
            return Fail(*f);
        const Exchange ex = link_->Ask(request, timeoutMs_, retries_);
        // Only a reply that echoes the reset word counts as taken. The order of the tests matters:
        // a complete reply that gets past this line is known to carry a different word, which the
        // third test reports.
        if (ex.status == ReplyStatus::Complete && tq08::EchoesWord(ex.reply, words.reset))
            return done();
        if (ex.status == ReplyStatus::Exception)
            return Fail({ExitBadReply,
                         QStringLiteral("the module refused the reset: it takes it only within "
                                        "2 s of power-up; run tq08r reset --wait 30 and switch "
                                        "the module on")});
        if (ex.status == ReplyStatus::Complete)
            return Fail(
                {ExitBadReply, QStringLiteral("the reply does not echo the reset word (%1): "
                                              "check [Module] ResetWord in the settings")
                                   .arg(GetHEXString(ex.reply))});
        return Fail(ReplyFailure(ex, station_));
    }

    // Keep sending while the technician switches the module on. The port
    // may come and go with the module (a USB module, a virtual port).
    if (!port_)
        return Fail(*OpenPort(line_)); // without a port it always refuses
    // Written to the error stream, so the result on standard output stays free of it, and ended
    // with endl so that it appears before the long loop begins.
    err_ << "tq08r: sending the reset for up to " << waitSeconds << " s: switch the module on now"
         << Qt::endl;
    QElapsedTimer clock;
    clock.start();
    const auto limit = static_cast<qint64>(waitSeconds * 1000);
    // Two facts for the final message: whether the port opened at any time, and whether a module
    // answered without taking the reset.
    bool everOpened = false;
    bool heard = false;
    while (clock.elapsed() < limit) {
        // Start of this round; the pause at its end is measured from here, so the time spent on
        // opening and asking is part of the round.
        const qint64 began = clock.elapsed();
        if (!link_ || !link_->IsOpen()) {
            // OpenPort returns a failure or nothing, so "not" means that it opened. A failure is
            // passed over here, because the port may appear only when the module is switched on.
            if (!OpenPort(line_))
                everOpened = true;
        }
        if (link_ && link_->IsOpen()) {
            // A single try with a short wait: the loop does the repeating, and a long timeout
            // could let the short time after power-up go by.
            const Exchange ex = link_->AskOnce(request, ResetRepeatMs);
            if (ex.status == ReplyStatus::Complete && tq08::EchoesWord(ex.reply, words.reset))
                return done();
            // Closing the lost port makes the next round open it again.
            if (ex.status == ReplyStatus::PortLost)
                link_->Close();
            if (ex.status == ReplyStatus::Exception || ex.status == ReplyStatus::Complete)
                heard = true;
        }
        // Fills the round up to ResetRepeatMs. If a round were 100 ms and the ask took 30, the
        // pause would be 70. Without it a port that fails to open at once would keep the loop
        // spinning.
        const qint64 rest = ResetRepeatMs - (clock.elapsed() - began);
        if (rest > 0) {
            // Waits in an event loop instead of sleeping, so that Qt events are still handled
            // during the pause.
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(rest), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    // The failures in the loop were dropped, so one more try fetches the actual reason. Should the
    // port open now, the command goes on to the no-reply message.
    if (!everOpened) {
        if (auto f = OpenPort(line_))
            return Fail(*f);
    }
    return Fail({ExitNoReply,
                 heard ? QStringLiteral("the module answered but never took the reset within %1 s: "
                                        "switch it off and on while tq08r reset --wait runs")
                             .arg(waitSeconds)
                       : QStringLiteral("no module took the reset within %1 s: check the wiring "
                                        "and --baud, and switch the module on while tq08r reset "
                                        "--wait runs")
                             .arg(waitSeconds)});
}

// Fills ports and rates from --ports and --rates or from the defaults. It returns an exit status
// when it refuses, and the lists are then not to be used. ScanRates passes the search list as
// default, BusOptions the one rate of the line.
std::optional<int> Command::PortsAndRates(std::vector<PortSpec> &ports,
                                          std::vector<int32_t> &rates,
                                          const std::vector<int32_t> &defaultRates)
{
    ports.clear();
    if (parser_.isSet(QStringLiteral("ports"))) {
        // Empty pieces are skipped, so "COM5,,COM6" names two ports; a value of nothing but commas
        // names none and is refused after the loop.
        for (const QString &piece :
             parser_.value(QStringLiteral("ports")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const auto p = ParsePort(piece);
            if (!p)
                return Usage(QStringLiteral("--ports: \"%1\" is no port: give COM5, 5, a device "
                                            "path or tcp://HOST:PORT, comma separated")
                                 .arg(piece.trimmed()));
            ports.push_back(*p);
        }
        if (ports.empty())
            return Usage(QStringLiteral("--ports names no port: give COM5, 5 or a device path"));
    }
    rates = defaultRates;
    if (parser_.isSet(QStringLiteral("rates"))) {
        const auto list = initArr_Long(parser_.value(QStringLiteral("rates")));
        if (!list || list->empty())
            return Usage(QStringLiteral("--rates: give bit/s, comma separated, e.g. 9600,19200"));
        // One rate that the PC cannot open refuses the whole list, before any port is touched. The
        // default rates do not pass this check.
        for (const int32_t rate : *list) {
            if (!PcCanOpen(rate))
                return Usage(
                    QStringLiteral("--rates: a PC cannot open %1 bit/s: leave it out").arg(rate));
        }
        rates = *list;
    }
    // Reached with no ports only when --ports was not given, since an empty --ports has already
    // returned. The ports then come from the list that cComm finds.
    if (ports.empty()) {
        cComm comm(lib_, clock_);
        std::vector<int32_t> list;
        const int count = comm.GetComPortList(list);
        for (int i = 0; i < count; ++i)
            ports.push_back(
                PortSpec{list[i], PortDevice(list[i]), QStringLiteral("COM%1").arg(list[i])});
        // The specific reason is tested first; the general advice to connect an adapter would
        // mislead where serial ports are not available at all.
        if (ports.empty() && !SerialMissing().isEmpty())
            return Fail({ExitPort,
                         QStringLiteral("serial ports are not available: %1").arg(SerialMissing())});
        if (ports.empty())
            return Fail({ExitPort, QStringLiteral("no port opens: connect the adapter, or map a "
                                                  "device in [Ports] (see tq08r help ports)")});
    }
    return std::nullopt;
}

int Command::Scan(const QStringList &)
{
    if (parser_.isSet(QStringLiteral("stations")))
        return ScanStations();
    // The search over rates does not read --turnaround from the command line, so the option is
    // refused instead of being passed over in silence.
    if (parser_.isSet(QStringLiteral("turnaround")))
        return Usage(QStringLiteral("--turnaround goes with scan --stations"));
    return ScanRates();
}

// Sends one probe at each rate of each serial port and takes the station from the reply, which is
// far quicker than asking station by station. Network ports have no rates to try and get a station
// scan instead. A port that does not open is skipped, and that becomes an error only if none
// opens.
int Command::ScanRates()
{
    std::vector<PortSpec> ports;
    std::vector<int32_t> rates;
    if (auto refused = PortsAndRates(ports, rates, cAutoComm().BaudList))
        return *refused;
    const bool timeoutGiven = parser_.isSet(QStringLiteral("timeout"));
    // A search tries many rates that nobody answers, so the retries are 0 unless --retries asks
    // for them; each one would add a full wait per silent rate.
    const int retries = parser_.isSet(QStringLiteral("retries")) ? retries_ : 0;
    const ByteArray probe = tq08::SearchProbeFrame();
    QJsonArray found;
    QList<QStringList> rows;
    bool anyOpened = false;
    for (const PortSpec &p : ports) {
        if (NetworkAddressOf(p)) {
            // The line's rate is the device server's: its stations are asked
            // in turn over one connection, as scan --stations asks them.
            UsePort(p);
            // True means a failure here: the port is skipped without a message, and anyOpened
            // stays as it is.
            if (OpenPort(line_))
                continue;
            anyOpened = true;
            std::vector<int> stations;
            for (int station = 1; station <= tq08::LastStation; ++station)
                stations.push_back(station);
            StationScan scan(link_->Async(), stations, Wait());
            QEventLoop loop;
            scan.onFinished = [&] { loop.quit(); };
            scan.Start();
            // A scan that finished inside Start() has already used up its quit(), so the loop is
            // entered only while the scan is still running.
            if (scan.Running())
                loop.exec();
            link_->Close();
            if (scan.PortLost()) {
                // An Exchange made by hand, so that ReplyFailure words a lost port as it does
                // elsewhere. Station 0 is passed because the loss belongs to no single station.
                Exchange lost;
                lost.status = ReplyStatus::PortLost;
                return Fail(ReplyFailure(lost, 0));
            }
            const QString device = DeviceOf(p);
            for (const StationFinding &f : scan.Found()) {
                // A refusal counts as found too, for something at that station did answer. The
                // other kinds of answer are left out of the table.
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
        UsePort(p);
        // The port is opened afresh for each rate and closed again after the probe, because the
        // rate is part of the settings it is opened with.
        for (const int32_t rate : rates) {
            LineSettings line = line_;
            line.baud = rate;
            if (OpenPort(line))
                break; // this port does not open at all: the next port
            anyOpened = true;
            // Without --timeout the wait is worked out from the probe's length and the rate, since
            // the same bytes take longer on a slow line: 8 times as long at 1200 bit/s as at 9600.
            const int wait = timeoutGiven ? timeoutMs_ : cAutoComm::ProbeWaitMs(probe.size(), rate);
            const Exchange ex = link_->Ask(probe, wait, retries);
            link_->Close();
            // An exception reply is a find as well: a module must have understood the probe to
            // refuse it. Silence or a damaged reply moves on to the next rate.
            if (ex.status != ReplyStatus::Complete && ex.status != ReplyStatus::Exception)
                continue;
            const QString device = DeviceOf(p);
            // The first byte of a reply is the station that sent it. The test above lets only
            // complete replies and exceptions through to this line.
            const int station = ex.reply[0];
            found.append(QJsonObject{{QStringLiteral("port"), p.name},
                                     {QStringLiteral("device"), device},
                                     {QStringLiteral("baud"), rate},
                                     {QStringLiteral("station"), station}});
            rows.append({p.name, device, QString::number(rate), QString::number(station)});
        }
    }
    if (!anyOpened)
        return Fail({ExitPort, QStringLiteral("none of the %1 port(s) to scan opens: check the "
                                              "devices and their permissions (dialout group), or "
                                              "see tq08r ports")
                                   .arg(ports.size())});
    if (found.isEmpty()) {
        // A network port tries no rates: the device server's line has its own.
        const auto network = std::count_if(ports.begin(), ports.end(), [](const PortSpec &p) {
            return NetworkAddressOf(p).has_value();
        });
        // The cast makes the size signed like the count, so the subtraction does not mix signed
        // and unsigned. Of 3 ports with 1 on the network, 2 are serial.
        const auto serial = static_cast<qsizetype>(ports.size()) - network;
        // The wording for serial ports alone is the default. It is replaced when network ports
        // took part, because "rates" means nothing for those.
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
        return Fail({ExitNoReply, QStringLiteral("no module answered on %1: check the wiring and "
                                                 "power, or give --ports and --rates")
                                      .arg(where)});
    }
    PrintTable(QJsonObject{{QStringLiteral("found"), found}},
               {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"),
                QStringLiteral("station")},
               rows);
    return ExitOk;
}

// Reads the five settings one register at a time, then the outputs and their power-up values as
// two blocks. Nothing is printed until every read has worked, so a failure leaves no half table.
int Command::Show(const QStringList &)
{
    if (auto f = OpenPort(line_))
        return Fail(*f);
    // Name and register of each setting; the order of the table below is the order of the printed
    // rows.
    struct Setting {
        const char *name;
        uint16_t reg;
    };
    static const Setting settings[] = {{"station", tq08::Reg::Address},
                                       {"baud", tq08::Reg::BaudCode},
                                       {"parity", tq08::Reg::ParityCode},
                                       {"stop", tq08::Reg::StopCode},
                                       {"id", tq08::Reg::RandomId}};
    QJsonObject json;
    QList<QStringList> rows;
    for (const Setting &s : settings) {
        ByteArray reply;
        if (auto f = Read(station_, s.reg, 1, reply))
            return Fail(*f);
        const QString name = QLatin1String(s.name);
        // Both readings of the same reply are taken here: the baud, parity and stop settings use
        // the code, station and ID the word.
        const int code = tq08::ReplyCode(reply).value_or(0);
        const int word = tq08::ReplyWord(reply).value_or(0);
        QString text;
        if (s.reg == tq08::Reg::BaudCode) {
            const int32_t rate = tq08::BaudRateOfCode(code);
            // A code without a rate becomes null in the JSON, while the table still shows the code
            // itself.
            json.insert(name, rate > 0 ? QJsonValue(rate) : QJsonValue());
            text = rate > 0 ? QString::number(rate) : QStringLiteral("code %1 (no rate)").arg(code);
        } else if (s.reg == tq08::Reg::ParityCode) {
            text = ParityName(code);
            json.insert(name, text);
        } else if (s.reg == tq08::Reg::StopCode) {
            text = StopName(code);
            json.insert(name, text);
        } else {
            text = QString::number(word);
            json.insert(name, word);
        }
        rows.append({name, text});
    }
    // Each block holds one word per channel, so two requests serve all channels.
    ByteArray present;
    ByteArray powerUp;
    if (auto f = Read(station_, tq08::Reg::OutPresent, tq08::OutputChannels, present))
        return Fail(*f);
    if (auto f = Read(station_, tq08::Reg::OutPowerUp, tq08::OutputChannels, powerUp))
        return Fail(*f);
    QJsonArray outputs;
    for (int ch = 0; ch < tq08::OutputChannels; ++ch) {
        // Each value is two bytes, high byte first, beginning at byte 3. For ch = 1 these are
        // bytes 5 and 6; 0x01 0xF4 gives 256 + 244 = 500.
        const int32_t now = present[3 + 2 * ch] * 256 + present[4 + 2 * ch];
        const int32_t up = powerUp[3 + 2 * ch] * 256 + powerUp[4 + 2 * ch];
        outputs.append(QJsonObject{{QStringLiteral("channel"), ChannelName(ch)},
                                   {QStringLiteral("output"), OutputJson(now, unit_)},
                                   {QStringLiteral("powerup"), OutputJson(up, unit_)},
                                   {QStringLiteral("output_raw"), now},
                                   {QStringLiteral("powerup_raw"), up}});
        rows.append({ChannelName(ch) + QStringLiteral(" output"), OutputText(now, unit_)});
        rows.append({ChannelName(ch) + QStringLiteral(" powerup"), OutputText(up, unit_)});
    }
    json.insert(QStringLiteral("unit"), UnitName(unit_));
    json.insert(QStringLiteral("outputs"), outputs);
    PrintTable(json, {QStringLiteral("setting"), QStringLiteral("value")}, rows);
    return ExitOk;
}

// Wraps ApplyFile so that each of its returns, good or bad, passes through FinishRecord once a
// record is open.
int Command::Apply(const QStringList &pos)
{
    // Runs before record_ is tested, because ApplyFile is what opens it. An open record also means
    // that the check for exactly one argument has passed, so pos[0] exists.
    const int status = ApplyFile(pos);
    // With --record: one line for every module that was talked to.
    return record_ ? FinishRecord(pos[0], status) : status;
}

int Command::ApplyFile(const QStringList &pos)
{
    if (pos.size() != 1)
        return Usage(QStringLiteral("apply needs one settings file: tq08r apply FILE (see tq08r "
                                    "help apply)"));
    QString refusal;
    // The whole file is read and checked before the record or the port is opened, so a bad file
    // neither changes the module nor leaves an entry.
    const auto plan = ReadPlan(pos[0], refusal);
    if (!plan)
        return Usage(refusal);
    if (auto refused = OpenRecord())
        return *refused;
    const ModuleWords::Words words = Words();
    if (auto f = OpenPort(line_))
        return Fail(*f);
    // What the module held before: for the record.
    if (record_) {
        // If the old state cannot be read, apply stops here with the module unchanged.
        if (auto f = ReadBeforeApply(station_))
            return Fail(*f);
    }
    if (auto f = WritePlan(*plan, words.restart))
        return Fail(*f);

    // The module comes back at its new settings.
    LineSettings now = line_;
    if (plan->baud)
        now.baud = *plan->baud;
    if (plan->parity)
        now.parity = *plan->parity;
    if (plan->stopBits)
        now.stopBits = *plan->stopBits;
    // Without a station in the file the module keeps its old one.
    const int station = plan->station.value_or(station_);
    if (auto f = AwaitRestart(now, station))
        return Fail(*f);
    // Set only once the module has answered there; if it does not come back, the record keeps
    // null.
    applyLog_.insert(QStringLiteral("station_after"), station);
    // The module draws a new random ID at every restart: the record keeps both.
    if (record_) {
        ByteArray r;
        if (auto f = Read(station, tq08::Reg::RandomId, 1, r))
            return Fail(*f);
        applyLog_.insert(QStringLiteral("id_after"), tq08::ReplyWord(r).value_or(0));
    }

    std::vector<AppliedCheck> checks;
    // A read that fails ends apply with that failure; a value that differs does not, and is
    // reported after the whole table has been printed.
    if (auto f = ReadBackPlan(*plan, station, checks))
        return Fail(*f);
    if (!ReportApplied(checks, station, now))
        return Fail({ExitDiffers, QStringLiteral("the module does not hold every value of %1: "
                                                 "apply the file again, or replace the module")
                                      .arg(pos[0])});
    return ExitOk;
}

// At the present settings: the power-up values, then the line, the station
// last (each write is acknowledged at the old address), then the restart. A
// write that fails stops the run before the restart, and the line names it.
std::optional<Failure> Command::WritePlan(const ApplyPlan &plan, uint16_t restartWord)
{
    ByteArray reply;
    // Sends one setting and puts its name and value in front of a failure's text, so the user
    // learns how far apply came. The restart at the end does not go through it, as "before the
    // restart" would be wrong there.
    auto write = [&](const QString &setting, const QString &value,
                     const QString &pieces) -> std::optional<Failure> {
        auto f = Write(station_, pieces, reply);
        if (f)
            f->line = QStringLiteral("apply stopped at %1 %2, before the restart: %3")
                          .arg(setting, value, f->line);
        return f;
    };
    for (const auto &[ch, raw] : plan.powerUp) {
        // The plan holds raw values, so they are converted as raw; plan.unit serves only the text
        // of a possible message.
        const tq08::OutputFields fields = tq08::OutputWriteFields(raw, tq08::Unit::Raw);
        if (auto f =
                write(ChannelName(ch) + QStringLiteral(" powerup"), OutputText(raw, plan.unit),
                      tq08::WriteFieldPieces(tq08::Reg::OutPowerUp + ch, fields.high, fields.low)))
            return f;
    }
    if (plan.stopBits) {
        if (auto f =
                write(QStringLiteral("stop"), QString::number(*plan.stopBits),
                      tq08::WritePieces(tq08::Reg::StopCode,
                                        static_cast<uint16_t>(StopCodeOfBits(*plan.stopBits)))))
            return f;
    }
    if (plan.parity) {
        if (auto f = write(
                QStringLiteral("parity"), ParityName(*plan.parity),
                tq08::WritePieces(tq08::Reg::ParityCode, static_cast<uint16_t>(*plan.parity))))
            return f;
    }
    if (plan.baud) {
        if (auto f =
                write(QStringLiteral("baud"), QString::number(*plan.baud),
                      tq08::WritePieces(tq08::Reg::BaudCode,
                                        static_cast<uint16_t>(tq08::BaudCodeOfRate(*plan.baud)))))
            return f;
    }
    if (plan.station) {
        if (auto f =
                write(QStringLiteral("station"), QString::number(*plan.station),
                      tq08::WritePieces(tq08::Reg::Address, static_cast<uint16_t>(*plan.station))))
            return f;
    }
    // Sent to the old station, even when a new one has just been written, because the new settings
    // count only from the restart on.
    return Write(station_, tq08::WritePieces(tq08::Reg::Restart, restartWord), reply);
}

// Opens the port again at the module's new settings and asks until it
// answers, at most RestartWaitMs.
std::optional<Failure> Command::AwaitRestart(const LineSettings &now, int station)
{
    // The link is still open at the old settings and has to be closed before it can be opened at
    // the new ones.
    link_->Close();
    if (auto f = OpenPort(now))
        return f;
    // Addressed to the new station: an answer shows that the station and the line settings both
    // took effect.
    const ByteArray hello = Frame(station, tq08::ReadPieces(tq08::Reg::Address));
    QElapsedTimer waited;
    waited.start();
    Exchange ex;
    // Asks at least once and looks at the time only after an ask. One begun just before
    // RestartWaitMs still gets its full timeout, so the whole wait can be longer by that much.
    while (true) {
        // Each ask waits as long as any other (--timeout): a module that is
        // slow to answer after its restart is not asked again while its
        // answer is on the way.
        ex = link_->AskOnce(hello, timeoutMs_);
        if (ex.status == ReplyStatus::Complete || waited.elapsed() >= RestartWaitMs)
            break;
    }
    if (ex.status == ReplyStatus::Complete)
        return std::nullopt;
    // Only silence gets the special text with the new settings in it. A lost port or a bad reply
    // keeps the message of ReplyFailure.
    Failure f = ReplyFailure(ex, station);
    if (f.code == ExitNoReply)
        f.line = QStringLiteral("the module did not come back at station %1, %2 within %3 s "
                                "of its restart: find it with tq08r scan")
                     .arg(station)
                     .arg(LineText(now))
                     .arg(RestartWaitMs / 1000);
    return f;
}

// Reads back, at the new settings, every value the file gave.
std::optional<Failure> Command::ReadBackPlan(const ApplyPlan &plan, int station,
                                             std::vector<AppliedCheck> &checks)
{
    // Reads one register into code, which the checks below share, so each must use the value
    // before the next read replaces it. The station is taken as a whole word, the others as a
    // code.
    auto readCode = [&](uint16_t reg, int &code) -> std::optional<Failure> {
        ByteArray r;
        if (auto f = Read(station, reg, 1, r))
            return f;
        code = reg == tq08::Reg::Address ? tq08::ReplyWord(r).value_or(0)
                                         : tq08::ReplyCode(r).value_or(0);
        return std::nullopt;
    };
    int code = 0;
    if (plan.station) {
        if (auto f = readCode(tq08::Reg::Address, code))
            return f;
        // Wanted and read values are kept as texts, because ReportApplied compares and prints them
        // in that form.
        checks.push_back(
            {QStringLiteral("station"), QString::number(*plan.station), QString::number(code)});
    }
    if (plan.baud) {
        if (auto f = readCode(tq08::Reg::BaudCode, code))
            return f;
        const int32_t rate = tq08::BaudRateOfCode(code);
        // A code without a rate turns into a text such as "code 12", which cannot equal a number,
        // so the check comes out as differing.
        checks.push_back({QStringLiteral("baud"), QString::number(*plan.baud),
                          rate > 0 ? QString::number(rate) : QStringLiteral("code %1").arg(code)});
    }
    if (plan.parity) {
        if (auto f = readCode(tq08::Reg::ParityCode, code))
            return f;
        checks.push_back({QStringLiteral("parity"), ParityName(*plan.parity), ParityName(code)});
    }
    if (plan.stopBits) {
        if (auto f = readCode(tq08::Reg::StopCode, code))
            return f;
        // The wanted side is a plain number and the read side comes from StopName, so StopName
        // must write the stop bits as the same digits for them to agree.
        checks.push_back(
            {QStringLiteral("stop"), QString::number(*plan.stopBits), StopName(code)});
    }
    for (const auto &[ch, raw] : plan.powerUp) {
        ByteArray r;
        if (auto f = Read(station, tq08::Reg::OutPowerUp + ch, 1, r))
            return f;
        // Both values go through OutputText with the plan's unit, so their texts have the same
        // form and can be compared.
        checks.push_back({ChannelName(ch) + QStringLiteral(" powerup"), OutputText(raw, plan.unit),
                          OutputText(tq08::ReplyWord(r).value_or(0), plan.unit)});
    }
    return std::nullopt;
}

// Prints what was wanted and what was read; true when they all agree.
bool Command::ReportApplied(const std::vector<AppliedCheck> &checks, int station,
                            const LineSettings &now)
{
    QJsonArray items;
    QList<QStringList> rows;
    // Starts as true, so a plan without any value to check counts as agreeing.
    bool allOk = true;
    for (const AppliedCheck &c : checks) {
        // A comparison of texts: both sides must have been formatted alike in ReadBackPlan.
        const bool ok = c.wanted == c.read;
        allOk = allOk && ok;
        items.append(QJsonObject{{QStringLiteral("setting"), c.name},
                                 {QStringLiteral("wanted"), c.wanted},
                                 {QStringLiteral("read"), c.read},
                                 {QStringLiteral("ok"), ok}});
        rows.append(
            {c.name, c.wanted, c.read, ok ? QStringLiteral("ok") : QStringLiteral("DIFFERS")});
    }
    // Stored before the result is returned, so the record holds the read-back values also when
    // some of them differ.
    applyLog_.insert(QStringLiteral("read_back"), items);
    PrintTable(QJsonObject{{QStringLiteral("applied"), items},
                           {QStringLiteral("ok"), allOk},
                           {QStringLiteral("station"), station},
                           {QStringLiteral("baud"), now.baud}},
               {QStringLiteral("setting"), QStringLiteral("wanted"), QStringLiteral("read"),
                QStringLiteral("ok")},
               rows);
    return allOk;
}

} // namespace tq08cli
