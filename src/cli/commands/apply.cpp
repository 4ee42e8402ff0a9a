// tq08r apply: a settings file written to the module, the module restarted
// and everything read back; with --record one line per module appended to
// the commissioning record.
#include "cli/commands/commands.h"

#include <memory>
#include <optional>
#include <vector>

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include "files/apply_plan.h"
#include "files/files.h"
#include "book/book.h"
#include "files/record.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "module/line_codes.h"
#include "module/module_words.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

namespace tq08cli
{

namespace
{

// How long a module may take to talk again after a restart.
constexpr int RestartWaitMs = 5000;

// The word of register `reg` in the reply to a read of a block from `first`.
int BlockWord(const ByteArray &block, uint16_t first, uint16_t reg)
{
    // The data of a read reply starts after three bytes (station, function, byte count), two bytes
    // a register. For a block read from register 0, register 2 starts at 3 + 2 * 2 = 7. `reg` must
    // lie within the block that was read: a smaller one would wrap around in the cast.
    const size_t at = 3 + 2 * static_cast<size_t>(reg - first);
    // Modbus sends the high byte first: the bytes 1 and 44 make 1 * 256 + 44 = 300.
    return block[at] * 256 + block[at + 1];
}

// Both values are kept as text, ready for the table and the JSON, and ReportApplied() compares
// them as text. Whoever fills this in must spell both sides alike, or equal settings count as
// different.
struct AppliedCheck {
    QString name;
    QString wanted;
    QString read;
};

// One run of apply: the session, and with --record the record and what goes
// into this module's line. A signal (Ctrl+C, a termination request, a closed
// terminal) stops it before its next request: what was written is said and
// recorded.
class ApplyRun
{
public:
    // The session and its options are held by reference, so the session has to outlive the run.
    explicit ApplyRun(Session &session) : s(session), opt(session.Options())
    {
        // The callback reads terminal_ of this very object through `this`. The session may
        // therefore call it only while the run exists, and the run must not be copied or moved
        // after this.
        s.StopOnSignal([this] { return terminal_.Signal(); });
    }
    int Run(const QStringList &pos);

private:
    int ApplyFile(const QStringList &pos);
    std::optional<int> OpenRecord(const QString &file);
    std::optional<Failure> ReadBeforeApply(int station);
    int FinishRecord(const QString &file, int status);
    // Returns nothing when each write and the restart were answered as they should be, otherwise
    // the first failure.
    std::optional<Failure> WritePlan(const ApplyPlan &plan, uint16_t restartWord);
    std::optional<Failure> AwaitRestart(const LineSettings &now, int station);
    std::optional<Failure> ReadBackPlan(const ApplyPlan &plan, int station,
                                        std::vector<AppliedCheck> &checks);
    bool ReportApplied(const std::vector<AppliedCheck> &checks, int station,
                       const LineSettings &now);
    void ReportInterrupted(int signal);

    // With --record or --book: what goes into the module's entry is taken.
    bool Recording() const { return record_ || book_; }

    Session &s;
    const CommonOptions &opt;
    TerminalSession terminal_;
    // Null unless --record was given and the file could be opened; book_ follows the same rule for
    // --book. Recording() rests on this.
    std::unique_ptr<RecordFile> record_;
    std::unique_ptr<Book> book_;
    // Collected as the run goes on and merged into the entry by FinishRecord(). OpenRecord() sets
    // its keys to null first, so a run that stops early still shows what it never learned.
    QJsonObject applyLog_;
    QJsonArray written_; // each setting written, its echo checked, in turn
    // Set once the restart request has succeeded; an interrupted run reports from it whether the
    // new settings can be in force.
    bool restarted_ = false;
};

int ApplyRun::Run(const QStringList &pos)
{
    // ApplyFile() returns from many places, and its status comes back here each time, so the
    // record is written in one spot however the run ended.
    const int status = ApplyFile(pos);
    // A stop by signal comes back as ExitSignalBase plus the signal's number, so the subtraction
    // gives the signal: with a base of 128, status 130 is signal 2, Ctrl+C.
    if (status >= ExitSignalBase)
        ReportInterrupted(status - ExitSignalBase);
    // With --record (and --book): one entry for every module that was talked to.
    return Recording() ? FinishRecord(pos[0], status) : status;
}

// What an interrupted run wrote before it stopped, and whether the module
// was restarted.
void ApplyRun::ReportInterrupted(int signal)
{
    // Lists only writes whose echo was checked. A request that was cut short is not listed, though
    // the module may have taken it.
    QList<QStringList> rows;
    for (const QJsonValue &w : written_)
        rows.append({w[QStringLiteral("setting")].toString(), w[QStringLiteral("value")].toString()});
    s.PrintTable(QJsonObject{{QStringLiteral("interrupted"), true},
                             {QStringLiteral("signal"), SignalName(signal)},
                             {QStringLiteral("written"), written_},
                             {QStringLiteral("restarted"), restarted_}},
                 {QStringLiteral("setting"), QStringLiteral("written")}, rows);
    // With --json the object printed above already holds all this, and a sentence after it would
    // spoil the output for a JSON reader.
    if (opt.json)
        return;
    s.Out() << QStringLiteral("INTERRUPTED by %1: %2 setting(s) written, %3")
                   .arg(SignalName(signal))
                   .arg(written_.size())
                   .arg(restarted_ ? QStringLiteral("the module restarted, not read back")
                                   : QStringLiteral("the module not restarted: apply the file "
                                                    "again"))
            << '\n';
    s.Out().flush();
}

int ApplyRun::ApplyFile(const QStringList &pos)
{
    if (pos.size() != 1)
        return s.Usage(QStringLiteral("apply needs one settings file: tq08r apply FILE (see tq08r "
                                      "help apply)"));
    QString refusal;
    // The file is read and checked before the record, the book or the port is opened, so a bad
    // file leaves all three untouched.
    const auto plan = ReadPlan(pos[0], refusal);
    if (!plan)
        return s.Usage(refusal);
    // Opened before the port: a record that cannot be written has to stop the run while the module
    // is still unchanged.
    if (auto refused = OpenRecord(pos[0]))
        return *refused;
    const ModuleWords::Words words = s.Words();
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    // What the module held before: for the record.
    if (Recording()) {
        // This has to come before the first write, which would overwrite the old values, and
        // before the restart, after which the old random ID can no longer be read.
        if (auto f = ReadBeforeApply(opt.station))
            return s.Fail(*f);
    }
    if (auto f = WritePlan(*plan, words.restart))
        return s.Fail(*f);

    // The module comes back at its new settings.
    LineSettings now = opt.line;
    // Settings the file leaves out keep the command line's value. With a line at 9600 and a file
    // that gives only 19200 baud, the port reopens at 19200 with parity and stop bits as before.
    if (plan->baud)
        now.baud = *plan->baud;
    if (plan->parity)
        now.parity = *plan->parity;
    if (plan->stopBits)
        now.stopBits = *plan->stopBits;
    const int station = plan->station.value_or(opt.station);
    if (auto f = AwaitRestart(now, station))
        return s.Fail(*f);
    // Entered only after the module answered at this station; if it did not come back, the field
    // stays null.
    applyLog_.insert(QStringLiteral("station_after"), station);
    // The module draws a new random ID at every restart: the record keeps both.
    if (Recording()) {
        ByteArray r;
        if (auto f = s.Read(station, tq08::Reg::RandomId, 1, r))
            return s.Fail(*f);
        applyLog_.insert(QStringLiteral("id_after"), tq08::ReplyWord(r).value_or(0));
    }

    std::vector<AppliedCheck> checks;
    // Runs at the new station over the reopened port, so the values come from the module after its
    // restart and not from the echoes of the writes.
    if (auto f = ReadBackPlan(*plan, station, checks))
        return s.Fail(*f);
    // ReportApplied() has printed the table and logged the values by the time this fails, so the
    // record of a differing module shows which setting is wrong.
    if (!ReportApplied(checks, station, now))
        return s.Fail({ExitDiffers, QStringLiteral("the module does not hold every value of %1: "
                                                   "apply the file again, or replace the module")
                                        .arg(pos[0])});
    return ExitOk;
}

// A value returned is the exit status to stop with; nothing returned means go on, with or without
// a record.
std::optional<int> ApplyRun::OpenRecord(const QString &file)
{
    const OwnOptions &own = s.Own();
    if (own.IsSet(QStringLiteral("by")) && !own.IsSet(QStringLiteral("book")))
        return s.Usage(QStringLiteral("--by names who applied the file in the book: give --book "
                                      "BOOK too"));
    if (!own.IsSet(QStringLiteral("record")) && !own.IsSet(QStringLiteral("book")))
        return std::nullopt;
    if (own.IsSet(QStringLiteral("record"))) {
        const QString path = own.Value(QStringLiteral("record"));
        // Appended to, the settings file would no longer be one.
        if (const QString clash = WritesOverReadRefusal(
                QStringLiteral("--record"), path,
                {{QStringLiteral("the settings file \"%1\"").arg(file), file},
                 s.SettingsFileRead()});
            !clash.isEmpty())
            return s.Usage(clash);
        // Kept in a local until it is open, so that record_ is never set to a file that cannot
        // take the entry.
        auto record = std::make_unique<RecordFile>();
        QString error;
        // The empty path is tested first, so Open() is not called without a name and the message
        // gets its own reason.
        if (path.isEmpty() || !record->Open(path, error))
            return s.Usage(QStringLiteral("--record \"%1\" refused: cannot append there (%2)")
                               .arg(path, path.isEmpty() ? QStringLiteral("no file named") : error));
        record_ = std::move(record);
    }
    if (own.IsSet(QStringLiteral("book"))) {
        const QString location = own.Value(QStringLiteral("book"));
        auto book = std::make_unique<Book>();
        QString error;
        if (location.isEmpty() || !book->Open(location, error))
            return s.Usage(QStringLiteral("the book %1 cannot be opened: %2")
                               .arg(book->Location(), location.isEmpty()
                                                          ? QStringLiteral("no file named")
                                                          : error));
        book_ = std::move(book);
    }
    // Each key starts as null, so entries have the same fields whether the run finished or stopped
    // at the port.
    applyLog_ = QJsonObject{{QStringLiteral("id"), QJsonValue()},
                            {QStringLiteral("id_after"), QJsonValue()},
                            {QStringLiteral("station_before"), QJsonValue()},
                            {QStringLiteral("station_after"), QJsonValue()},
                            {QStringLiteral("before"), QJsonValue()},
                            {QStringLiteral("read_back"), QJsonValue()}};
    return std::nullopt;
}

std::optional<Failure> ApplyRun::ReadBeforeApply(int station)
{
    ByteArray block;
    // One request covers the registers from Address to ParityCode, both included, hence the + 1.
    // The random ID, the baud code and the stop code are taken from the same reply, so they have
    // to lie between the two.
    const uint16_t count = tq08::Reg::ParityCode - tq08::Reg::Address + 1;
    if (auto f = s.Read(station, tq08::Reg::Address, count, block))
        return f;
    auto word = [&](uint16_t reg) { return BlockWord(block, tq08::Reg::Address, reg); };
    // The code is in the low byte of the register; the mask drops the high one, so a word of
    // 0x0103 gives code 3.
    const int baudCode = word(tq08::Reg::BaudCode) & 0xFF;
    const int32_t rate = tq08::BaudRateOfCode(baudCode);
    applyLog_.insert(QStringLiteral("id"), word(tq08::Reg::RandomId));
    applyLog_.insert(QStringLiteral("station_before"), word(tq08::Reg::Address));
    // A baud code without a known rate is logged as null instead of a made-up number.
    QJsonObject before{{QStringLiteral("station"), word(tq08::Reg::Address)},
                       {QStringLiteral("baud"), rate > 0 ? QJsonValue(rate) : QJsonValue()},
                       {QStringLiteral("parity"), ParityName(word(tq08::Reg::ParityCode) & 0xFF)},
                       {QStringLiteral("stop"), StopName(word(tq08::Reg::StopCode) & 0xFF)}};
    ByteArray powerUp;
    if (auto f = s.Read(station, tq08::Reg::OutPowerUp, tq08::OutputChannels, powerUp))
        return f;
    QJsonObject values;
    for (int ch = 0; ch < tq08::OutputChannels; ++ch)
        values.insert(ChannelName(ch), BlockWord(powerUp, tq08::Reg::OutPowerUp,
                                                 static_cast<uint16_t>(tq08::Reg::OutPowerUp + ch)));
    before.insert(QStringLiteral("powerup_raw"), values);
    // Inserted only when both reads succeeded. If the second one fails, the entry has the ID and
    // the old station, but "before" stays null.
    applyLog_.insert(QStringLiteral("before"), before);
    return std::nullopt;
}

int ApplyRun::FinishRecord(const QString &file, int status)
{
    // The port can still be null if the run ended before one was chosen; its name is then left
    // empty.
    QJsonObject entry{
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("port"), s.Port() ? s.Port()->name : QString()},
        {QStringLiteral("file"), file},
    };
    for (auto it = applyLog_.constBegin(); it != applyLog_.constEnd(); ++it)
        entry.insert(it.key(), it.value());
    entry.insert(QStringLiteral("written"), written_);
    QByteArray wanted;
    QString unread;
    // The settings file is read once more to put its content into the entry. If that fails, the
    // entry simply has no "wanted" and is still written.
    if (ReadLimitedFile(file, InputFileLimit, wanted, unread))
        entry.insert(QStringLiteral("wanted"), QJsonDocument::fromJson(wanted).object());
    QString verdict;
    switch (status) {
    case ExitOk: verdict = QStringLiteral("ok"); break;
    case ExitDiffers: verdict = QStringLiteral("differs"); break;
    default:
        // Statuses from ExitSignalBase up are interruptions; any other failure is recorded with
        // the text the session kept.
        verdict = status >= ExitSignalBase ? QStringLiteral("interrupted")
                                           : QStringLiteral("failed: ") + s.LastFailure();
        break;
    }
    entry.insert(QStringLiteral("verdict"), verdict);
    entry.insert(QStringLiteral("exit_status"), status);
    bool lost = false;
    QString error;
    // When the append fails, the whole entry goes to standard error as one compact line, so the
    // user can still add it by hand. The book is tried afterwards all the same.
    if (record_ && !record_->Append(entry, error)) {
        s.Err() << "tq08r: the record " << record_->Path() << " could not be written (" << error
                << "): this module's entry is not in it; here it is:" << Qt::endl;
        s.Err() << QJsonDocument(entry).toJson(QJsonDocument::Compact) << Qt::endl;
        lost = true;
    }
    if (book_) {
        const auto id =
            book_->RecordApply(entry, error, nullptr, Technician(s.Own().Value(QStringLiteral("by"))));
        if (id) {
            s.Err() << "recorded in the book " << book_->Location() << ": entry " << *id
                    << Qt::endl;
        } else {
            s.Err() << "tq08r: the book " << book_->Location() << " could not take this "
                    << "module's entry (" << error << "); here it is:" << Qt::endl;
            s.Err() << QJsonDocument(entry).toJson(QJsonDocument::Compact) << Qt::endl;
            lost = true;
        }
    }
    // A lost entry changes the status only of a run that was otherwise fine. If the module differs
    // and the record fails too, ExitDiffers is returned, as the module's trouble matters more.
    return lost && status == ExitOk ? ExitNotWritten : status;
}

// Each request goes to the old station at the old line settings, even after the station and baud
// rate are written, because the module takes them up only at its restart. The restart therefore
// comes last, and a failed write returns before it.
std::optional<Failure> ApplyRun::WritePlan(const ApplyPlan &plan, uint16_t restartWord)
{
    ByteArray reply;
    auto write = [&](const QString &setting, const QString &value,
                     const ByteArray &request) -> std::optional<Failure> {
        auto f = s.Ask(opt.station, request, reply);
        // The failure's text gets the setting in front, so the user sees how far the run came;
        // only a write that succeeded is added to written_.
        if (f)
            f->line = QStringLiteral("apply stopped at %1 %2, before the restart: %3")
                          .arg(setting, value, f->line);
        else
            written_.append(QJsonObject{{QStringLiteral("setting"), setting},
                                        {QStringLiteral("value"), value}});
        return f;
    };
    for (const auto &[ch, raw] : plan.powerUp) {
        // The plan holds raw values whatever unit the file used, so they are sent as raw;
        // plan.unit serves only the text shown.
        const tq08::OutputFields fields = tq08::OutputWriteFields(raw, tq08::Unit::Raw);
        if (auto f = write(ChannelName(ch) + QStringLiteral(" powerup"), OutputText(raw, plan.unit),
                           tq08::WriteFieldRequest(opt.station, tq08::Reg::OutPowerUp + ch,
                                                   fields.high, fields.low)))
            return f;
    }
    if (plan.stopBits) {
        if (auto f =
                write(QStringLiteral("stop"), QString::number(*plan.stopBits),
                      tq08::WriteRequest(opt.station, tq08::Reg::StopCode,
                                         static_cast<uint16_t>(StopCodeOfBits(*plan.stopBits)))))
            return f;
    }
    if (plan.parity) {
        if (auto f = write(QStringLiteral("parity"), ParityName(*plan.parity),
                           tq08::WriteRequest(opt.station, tq08::Reg::ParityCode,
                                              static_cast<uint16_t>(*plan.parity))))
            return f;
    }
    if (plan.baud) {
        // The register holds a code, not the rate. BaudCodeOfRate() here and BaudRateOfCode() in
        // ReadBackPlan() have to be each other's inverse, or a correct write would be reported as
        // different.
        if (auto f =
                write(QStringLiteral("baud"), QString::number(*plan.baud),
                      tq08::WriteRequest(opt.station, tq08::Reg::BaudCode,
                                         static_cast<uint16_t>(tq08::BaudCodeOfRate(*plan.baud)))))
            return f;
    }
    if (plan.station) {
        if (auto f = write(QStringLiteral("station"), QString::number(*plan.station),
                           tq08::WriteRequest(opt.station, tq08::Reg::Address,
                                              static_cast<uint16_t>(*plan.station))))
            return f;
    }
    auto f =
        s.Ask(opt.station, tq08::WriteRequest(opt.station, tq08::Reg::Restart, restartWord), reply);
    restarted_ = !f;
    return f;
}

std::optional<Failure> ApplyRun::AwaitRestart(const LineSettings &now, int station)
{
    // The open port still has the old line settings, at which a module restarted at another rate
    // or parity cannot be understood.
    s.Link().Close();
    if (auto f = s.OpenPort(now))
        return f;
    // Reading the address register changes nothing, so it can be repeated until the module
    // answers.
    const ByteArray hello = tq08::ReadRequest(station, tq08::Reg::Address);
    QElapsedTimer waited;
    waited.start();
    Exchange ex;
    while (true) {
        if (auto f = s.Interrupted())
            return f;
        // Each ask waits as long as any other (--timeout): a module that is
        // slow to answer after its restart is not asked again while its
        // answer is on the way.
        ex = s.Link().AskOnce(hello, s.ReplyWaitMs());
        // The time is checked after the ask, so there is at least one, and the last may run past
        // the limit: with a reply wait of 3000 ms, silent asks end at about 3 and 6 s, and the
        // loop stops at 6.
        if (ex.status == ReplyStatus::Complete || waited.elapsed() >= RestartWaitMs)
            break;
    }
    if (ex.status == ReplyStatus::Complete)
        return std::nullopt;
    // Made from the last exchange. Only silence is reworded as a module that did not come back; a
    // damaged reply, say, keeps its own message.
    Failure f = s.ReplyFailure(ex, station);
    if (f.code == ExitNoReply)
        f.line = QStringLiteral("the module did not come back at station %1, %2 within %3 s "
                                "of its restart: find it with tq08r scan")
                     .arg(station)
                     .arg(LineText(now))
                     .arg(RestartWaitMs / 1000);
    return f;
}

std::optional<Failure> ApplyRun::ReadBackPlan(const ApplyPlan &plan, int station,
                                              std::vector<AppliedCheck> &checks)
{
    // Each block read once: no two reads whose replies would look the same,
    // so a late answer to one can never be taken for the other.
    if (plan.station || plan.baud || plan.parity || plan.stopBits) {
        ByteArray block;
        const uint16_t count = tq08::Reg::ParityCode - tq08::Reg::Address + 1;
        if (auto f = s.Read(station, tq08::Reg::Address, count, block))
            return f;
        auto word = [&](uint16_t reg) { return BlockWord(block, tq08::Reg::Address, reg); };
        if (plan.station)
            checks.push_back({QStringLiteral("station"), QString::number(*plan.station),
                              QString::number(word(tq08::Reg::Address))});
        if (plan.baud) {
            const int code = word(tq08::Reg::BaudCode) & 0xFF;
            const int32_t rate = tq08::BaudRateOfCode(code);
            // An unknown code is shown as such, for example "code 99", which can never equal the
            // wanted rate and so counts as different.
            checks.push_back({QStringLiteral("baud"), QString::number(*plan.baud),
                              rate > 0 ? QString::number(rate) : QStringLiteral("code %1").arg(code)});
        }
        if (plan.parity)
            checks.push_back({QStringLiteral("parity"), ParityName(*plan.parity),
                              ParityName(word(tq08::Reg::ParityCode) & 0xFF)});
        // The wanted side is a plain number, so StopName() has to give the same digits for the two
        // to match.
        if (plan.stopBits)
            checks.push_back({QStringLiteral("stop"), QString::number(*plan.stopBits),
                              StopName(word(tq08::Reg::StopCode) & 0xFF)});
    }
    if (plan.powerUp.empty())
        return std::nullopt;
    ByteArray powerUp;
    if (auto f = s.Read(station, tq08::Reg::OutPowerUp, tq08::OutputChannels, powerUp))
        return f;
    // Only channels the file names are checked, though all of them were read. Both values go
    // through OutputText() in the same unit, so equal raw values give equal texts.
    for (const auto &[ch, raw] : plan.powerUp)
        checks.push_back({ChannelName(ch) + QStringLiteral(" powerup"), OutputText(raw, plan.unit),
                          OutputText(BlockWord(powerUp, tq08::Reg::OutPowerUp,
                                               static_cast<uint16_t>(tq08::Reg::OutPowerUp + ch)),
                                     plan.unit)});
    return std::nullopt;
}

bool ApplyRun::ReportApplied(const std::vector<AppliedCheck> &checks, int station,
                             const LineSettings &now)
{
    QJsonArray items;
    QList<QStringList> rows;
    // Stays true when there is nothing to check.
    bool allOk = true;
    for (const AppliedCheck &c : checks) {
        const bool ok = c.wanted == c.read;
        allOk = allOk && ok;
        items.append(QJsonObject{{QStringLiteral("setting"), c.name},
                                 {QStringLiteral("wanted"), c.wanted},
                                 {QStringLiteral("read"), c.read},
                                 {QStringLiteral("ok"), ok}});
        rows.append(
            {c.name, c.wanted, c.read, ok ? QStringLiteral("ok") : QStringLiteral("DIFFERS")});
    }
    // Logged before printing and before the caller turns a difference into a failure, so the entry
    // holds the values read back in either case.
    applyLog_.insert(QStringLiteral("read_back"), items);
    s.PrintTable(QJsonObject{{QStringLiteral("applied"), items},
                             {QStringLiteral("ok"), allOk},
                             {QStringLiteral("station"), station},
                             {QStringLiteral("baud"), now.baud}},
                 {QStringLiteral("setting"), QStringLiteral("wanted"), QStringLiteral("read"),
                  QStringLiteral("ok")},
                 rows);
    return allOk;
}

} // namespace

int Apply(Session &s, const QStringList &pos)
{
    // The temporary lives until Run() has returned, and its record, book and terminal session are
    // released after that.
    return ApplyRun(s).Run(pos);
}

} // namespace tq08cli
