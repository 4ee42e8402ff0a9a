// tq08r campaign: the loop check of each tag of an I/O list, one after the
// other, as loopcheck does it, each result in the commissioning book as soon
// as it is known; a run goes on where the one before stopped.
#include "cli/commands/commands.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTextStream>

#include "book/book.h"
#include "campaign/campaign.h"
#include "campaign/io_list.h"
#include "cli/commands/book_command.h"
#include "cli/commands/loop_check_run.h"
#include "cli/commands/meter.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "files/files.h"
#include "files/junit.h"
#include "loopcheck/loop_json.h"
#include "loopcheck/loop_sheet.h"
#include "loopcheck/settling.h"
#include "module/words_text.h"
#include "ports/ports.h"

namespace tq08cli
{

namespace
{

// One run of the campaign. Run calls Plan first, which fills the list, the book, the scope and the
// meter; the other methods use list_ without testing it and so must come after. Then each tag goes
// through Announce, CheckTag and Record, which report back through its TagOutcome and through
// signal_ and stopped_.
class CampaignRun
{
public:
    explicit CampaignRun(Session &session)
        : s(session), opt(session.Options()), own(session.Own()), check_(session)
    {
    }
    int Run(const QStringList &pos);

private:
    // Gives the exit status of a refusal already reported, or nothing when the run can start.
    std::optional<int> Plan(const QStringList &pos);
    // The loop check of `tag`, as loopcheck would plan it for its options.
    LoopPlan PlanOf(const IoTag &tag) const;
    // On checks the tag, Skip marks it skipped and goes to the next, End leaves it and the tags
    // after it not done.
    enum class Go { On, Skip, End };
    Go Announce(const IoTag &tag, int n, int count, TerminalSession &terminal);
    void CheckTag(TagOutcome &o, TerminalSession &terminal);
    void Record(TagOutcome &o);
    QJsonObject Json(const QList<TagOutcome> &outcomes, int status) const;
    void Say(const QString &line) { s.Err() << line << Qt::endl; }

    Session &s;
    const CommonOptions &opt;
    const OwnOptions &own;
    // Used again for every tag; the plan that changes from tag to tag is handed to it each time.
    LoopCheckRun check_;
    std::optional<IoList> list_;
    Book book_;
    // The list's version in the book, written into each recorded check so that an entry can be
    // traced to the list it was checked against.
    std::optional<qint64> version_;
    // Both lists hold indexes into list_->tags. scope_ is what --tags chose, toCheck_ the part of
    // it that this run has to check.
    QList<int> scope_;
    QList<int> toCheck_;
    QString technician_;
    QString junitPath_;
    bool unattended_ = false;
    std::unique_ptr<tq08meter::Meter> meter_;
    // Empty without a meter, and also when no tag is left to check; PlanOf takes that as the sign
    // to ask for the readings.
    std::optional<LoopMeter> meterRule_; // its identity and the settling options as given
    // Remembered so that the meter is switched only when the next tag has another unit.
    std::optional<tq08::Unit> meterUnit_; // the quantity it is set to
    QDateTime began_;
    // What stops the campaign before its last tag: a signal, the meter, the book.
    int signal_ = 0;
    // Holds the exit status to end with. It is set by a meter that fails or by a result that the
    // book did not take, and Run leaves its loop on it.
    std::optional<int> stopped_;
};

// The list, the book, the meter and the tags to check, before anything is
// sent to a module.
std::optional<int> CampaignRun::Plan(const QStringList &pos)
{
    if (pos.size() != 1)
        return s.Usage(QStringLiteral("campaign takes one I/O list: tq08r campaign LIST.csv (see "
                                      "tq08r help campaign)"));
    if (opt.port || opt.stationGiven || opt.unit != tq08::Unit::Raw)
        return s.Usage(QStringLiteral("campaign takes each tag's port, station and unit from the "
                                      "I/O list: leave out --port, --station and --unit"));
    QList<IoListProblem> problems;
    QString refusal;
    // Two kinds of failure come back: refusal is set when the list as a whole is turned down,
    // otherwise problems holds what is wrong in it. All problems are printed, so the list can be
    // mended in one go.
    list_ = ReadIoList(pos[0], DefaultIntervalDays, problems, refusal);
    if (!refusal.isEmpty())
        return s.Usage(refusal);
    if (!list_) {
        for (const IoListProblem &p : problems)
            s.Err() << "tq08r: " << IoListProblemText(pos[0], p) << Qt::endl;
        return s.Usage(QStringLiteral("the I/O list %1 has %2 problem%3: nothing was sent; mend "
                                      "it and start again")
                           .arg(pos[0])
                           .arg(problems.size())
                           .arg(problems.size() == 1 ? "" : "s"));
    }
    // A --tags that yields no name is refused here; passed on, it could not be told from no --tags
    // at all.
    const QStringList names = ParseTagNames(own.Value(QStringLiteral("tags")));
    if (own.IsSet(QStringLiteral("tags")) && names.isEmpty())
        return s.Usage(QStringLiteral("--tags names no tag: give tags of the list, comma "
                                      "separated"));
    const auto scope = CampaignScope(*list_, names, refusal);
    if (!scope)
        return s.Usage(QStringLiteral("--tags refused: %1").arg(refusal));
    scope_ = *scope;
    if (own.IsSet(QStringLiteral("junit"))) {
        junitPath_ = own.Value(QStringLiteral("junit"));
        // Tested before anything is sent, so that a mistyped path does not come to light only
        // after hours of checking.
        if (const QString why = OutputPathRefusal(junitPath_); !why.isEmpty())
            return s.Usage(QStringLiteral("--junit \"%1\" cannot be written (%2): name a file in "
                                          "a folder that can be written")
                               .arg(junitPath_, why));
    }
    unattended_ = own.IsSet(QStringLiteral("unattended"));
    const bool meter = own.IsSet(QStringLiteral("meter"));
    // Without a terminal nobody can press Enter or type a reading, so both --unattended and
    // --meter are needed: the first does away with the wait, the second with the typing. The
    // message depends on which of them is missing.
    if (!TerminalSession::StandardInputIsTerminal() && (!unattended_ || !meter))
        return s.Usage(meter ? QStringLiteral("campaign waits at a terminal before each tag, and "
                                              "standard input is none: run it at a terminal, or "
                                              "give --unattended (a rig whose meter follows the "
                                              "channel)")
                             : QStringLiteral("campaign asks for each reading at a terminal, and "
                                              "standard input is none: run it at a terminal, or "
                                              "give --meter and --unattended"));
    // Starts with the defaults of LoopMeter; only the options given replace them. The settling
    // options are checked even without --meter.
    LoopMeter rule;
    const auto given = [this](const char *name) { return own.IsSet(QString::fromLatin1(name)); };
    const auto value = [this](const char *name) { return own.Value(QString::fromLatin1(name)); };
    if (given("settle-readings")) {
        const auto n = ParseSettleReadings(value("settle-readings"), refusal);
        if (!n)
            return s.Usage(refusal);
        rule.settleReadings = *n;
    }
    if (given("settle-timeout")) {
        const auto t = ParseSettleTimeout(value("settle-timeout"), refusal);
        if (!t)
            return s.Usage(refusal);
        rule.settleTimeoutS = *t;
    }
    // The band is each tag's: in its unit, or in % of its span.
    if (given("settle-band")) {
        // The same text is read anew for each tag, since its meaning hangs on the tag's unit.
        // Checking every tag in scope here is what lets PlanOf use the parsed band without a test.
        for (const int i : scope_) {
            const IoTag &tag = list_->tags[i];
            const auto band = ParseTolerance(value("settle-band"), tag.unit);
            if (!band || band->number <= 0)
                return s.Usage(QStringLiteral("--settle-band \"%1\" refused for %2: give how far "
                                              "the settle readings may lie apart, in %3 (0.002) "
                                              "or in % of the span (0.01%)")
                                   .arg(value("settle-band"), tag.tag, UnitName(tag.unit)));
        }
    }

    technician_ = Technician(own.Value(QStringLiteral("by")));
    if (const auto refused = OpenSessionBook(s, book_, true))
        return refused;
    const QString location = book_.Location();
    QString error;
    // The list as it is now is a version of it in the book: the campaign names it.
    QList<ListRow> rows;
    // Every row of the list goes in, not only those that --tags chose: the version in the book is
    // the whole file.
    for (const IoTag &tag : list_->tags) {
        ListRow row;
        row.line = tag.line;
        for (const auto &[name, cell] : tag.cells)
            row.cells.insert(name, cell);
        rows.append(row);
    }
    // Stored under the file name without its folder, along with the file's bytes. This comes
    // before the first check because each record names the version.
    version_ = book_.ImportList(QFileInfo(list_->path).fileName(), list_->bytes, rows, error);
    if (!version_)
        return s.Fail({ExitNotWritten, QStringLiteral("the I/O list could not be put into the "
                                                      "book %1 (%2): nothing was sent")
                                           .arg(location, error)});
    // Stays empty with --again, so no tag is held to have passed before.
    QSet<QString> passed;
    if (!own.IsSet(QStringLiteral("again"))) {
        const auto tags = book_.PassedTags(error);
        if (!tags)
            return s.Fail({ExitNotWritten,
                           QStringLiteral("the book %1 could not be read (%2): nothing was sent")
                               .arg(location, error)});
        passed = *tags;
    }
    toCheck_ = TagsToCheck(*list_, scope_, passed, own.IsSet(QStringLiteral("again")));

    // The meter is ready, at the first tag's quantity, before any module is
    // written to.
    if (meter && !toCheck_.isEmpty()) {
        // With nothing left to check the meter is not opened at all, so a finished campaign can be
        // run again without the instrument connected.
        const tq08::Unit first = list_->tags[toCheck_.first()].unit;
        LoopMeter info = rule;
        if (const auto status = OpenMeter(s, first, &info, meter_))
            return *status;
        // Set only once the meter is open, so meterRule_, meterUnit_ and meter_ are filled
        // together.
        meterRule_ = info;
        meterUnit_ = first;
    }
    return std::nullopt;
}

// Builds a fresh plan from one row of the list: a single channel, with the tag's own span,
// tolerance and points. Nothing carries over from the tag before but the meter's rule, which is
// copied because the band differs from tag to tag.
LoopPlan CampaignRun::PlanOf(const IoTag &tag) const
{
    LoopPlan plan;
    LoopReport &report = plan.report;
    report.station = tag.station;
    report.unit = tag.unit;
    report.span = tag.span;
    report.tolerance = tag.tolerance;
    plan.channels = {tag.channel};
    plan.points = LoopPoints(tag.points, tag.span, tag.unit);
    if (meterRule_) {
        LoopMeter m = *meterRule_;
        // Without --settle-band the band is a tenth of the tolerance, both in the tag's unit: a
        // tolerance of 0.02 mA gives a band of 0.002 mA.
        m.settleBand = tag.tolerance.InUnit(tag.span) / 10;
        // Plan has parsed this text for each tag in scope and refused the run if one failed, so
        // the result is there to use.
        if (own.IsSet(QStringLiteral("settle-band")))
            m.settleBand = ParseTolerance(own.Value(QStringLiteral("settle-band")), tag.unit)
                               ->InUnit(tag.span);
        report.meter = m;
    }
    // A reading is asked for at the terminal only when no meter takes it.
    plan.prompt = !report.meter;
    return plan;
}

// Which tag comes, where it is and which channel to connect; at a terminal
// the campaign waits for Enter (s skips the tag, q ends the campaign).
CampaignRun::Go CampaignRun::Announce(const IoTag &tag, int n, int count,
                                      TerminalSession &terminal)
{
    // Numbers are written with up to six significant digits and no trailing zeros, so a span reads
    // 4 to 20 and not 4.00000 to 20.0000.
    QString line = QStringLiteral("tag %1 (%2 of %3): %4 of station %5 on %6, %7 to %8 %9")
                       .arg(tag.tag)
                       .arg(n)
                       .arg(count)
                       .arg(ChannelName(tag.channel))
                       .arg(tag.station)
                       .arg(tag.port.name, QString::number(tag.span.low, 'g', 6),
                            QString::number(tag.span.high, 'g', 6), UnitName(tag.unit));
    if (const QString place = IoTagPlace(tag); !place.isEmpty())
        line += QStringLiteral("; ") + place;
    Say(line);
    // The line above is written in any case, so an unattended run still leaves a trace of which
    // tag it was at.
    if (unattended_)
        return Go::On;
    // Asks again until the answer is one it knows; a typing slip neither starts a check nor skips
    // a tag.
    for (;;) {
        s.Err() << QStringLiteral("connect %1 to %2 of station %3 on %4, then Enter (s: skip this "
                                  "tag, q: end the campaign): ")
                       .arg(meter_ ? QStringLiteral("the meter") : QStringLiteral("your meter"),
                            ChannelName(tag.channel))
                       .arg(tag.station)
                       .arg(tag.port.name);
        s.Err().flush();
        QString answer;
        const TerminalSession::Read got = terminal.ReadLine(answer);
        // The cursor still stands behind the prompt, so a line end is written before anything
        // else. Run looks at the signal itself and tells this End from a typed q.
        if (got == TerminalSession::Read::Signal) {
            s.Err() << Qt::endl;
            return Go::End;
        }
        if (got == TerminalSession::Read::End) {
            Say(QStringLiteral("\nthe input ended: the campaign ends here"));
            return Go::End;
        }
        // Blanks and capitals do not matter: " S " skips the tag, and a line of blanks counts as
        // Enter.
        const QString t = answer.trimmed().toLower();
        if (t.isEmpty())
            return Go::On;
        if (t == QLatin1String("s") || t == QLatin1String("skip"))
            return Go::Skip;
        if (t == QLatin1String("q") || t == QLatin1String("quit"))
            return Go::End;
        Say(QStringLiteral("\"%1\" is no answer: Enter goes on, s skips the tag, q ends the "
                           "campaign")
                .arg(answer.trimmed()));
    }
}

// The tag's loop check, as loopcheck does it, on the tag's port at the
// line of the options; its result into the book.
void CampaignRun::CheckTag(TagOutcome &o, TerminalSession &terminal)
{
    const IoTag &tag = list_->tags[o.index];
    QElapsedTimer took;
    took.start();
    // If the meter cannot be switched, the campaign stops before the port is opened: the tag stays
    // not done and nothing is recorded, since every later reading would be in the wrong quantity.
    if (meter_ && meterUnit_ != tag.unit) {
        if (const auto status = SetMeterUnit(s, *meter_, *meterRule_, tag.unit)) {
            stopped_ = *status;
            return;
        }
        meterUnit_ = tag.unit;
    }
    s.UsePort(tag.port);
    // A port that does not open is the failure of this tag alone: it is noted as not reached, with
    // its status, and the campaign goes on to the next. No entry is made in the book.
    if (auto f = s.OpenPort()) {
        o.state = TagOutcome::State::NotReached;
        o.status = s.Fail(*f);
        o.failure = f->line;
        o.seconds = took.elapsed() / 1000.0;
        return;
    }
    LoopPlan plan = PlanOf(tag);
    // Handed over before Begin for each tag; CampaignRun keeps ownership of the meter.
    check_.UseMeter(meter_.get());
    // The link is open by now, so this way out has to close it, unlike the one above.
    if (auto f = check_.Begin(plan)) {
        o.state = TagOutcome::State::NotReached;
        o.status = s.Fail(*f);
        o.failure = f->line;
        o.seconds = took.elapsed() / 1000.0;
        s.CloseLink();
        return;
    }
    LoopOutcome ended;
    // The results go into plan.report, which is why the plan is not const and the report is copied
    // out of it only afterwards.
    check_.CheckChannels(plan, terminal, ended);
    // Closed after every tag, whatever the outcome, since the next one may be on another port.
    s.CloseLink();
    o.seconds = took.elapsed() / 1000.0;
    // A check cut short by a signal is lost with the campaign: only a whole
    // result goes into the book.
    if (plan.report.end == LoopEnd::Interrupted) {
        // The outcome keeps its state of not done and gets no report, so it is not among the
        // checked tags and the next run takes it up again.
        signal_ = terminal.Signal();
        o.failure = QStringLiteral("interrupted");
        return;
    }
    o.state = TagOutcome::State::Checked;
    o.report = plan.report;
    // Needed before Record, which prints the verdict along with the report if the book refuses it.
    o.verdict = Verdict(plan.report);
    // A check that broke off takes its status from the failure; one that ran to its end without
    // passing gets ExitPointFailed. A passed tag keeps the status it began with.
    if (const auto f = LoopFailure(plan.report, ended)) {
        o.status = s.Fail(*f);
        o.failure = f->line;
        if (ended.meterFailure)
            stopped_ = f->code; // the meter serves every tag: the campaign stops
    } else if (o.verdict.word != QLatin1String("pass")) {
        // A failed point, or a check ended at the prompt: not passed.
        o.status = ExitPointFailed;
    }
    // Also reached after a failure, so a check that broke off is in the book too, and the result
    // of a meter failure is written before the campaign stops.
    Record(o);
    // Under --json the standard output holds one document, written at the end of the run, so
    // nothing may be printed per tag.
    if (!opt.json) {
        QString line = QStringLiteral("%1  %2").arg(tag.tag, o.verdict.line);
        if (o.verdict.word == QLatin1String("fail")) {
            if (const auto worst = FindWorstPoint(plan.report))
                line += QStringLiteral("; worst %1").arg(WorstPointText(plan.report, *worst));
        }
        s.Out() << line << '\n';
        s.Out().flush();
    }
}

// The result into the book, in a transaction of its own that is on the disk
// before the next tag begins.
void CampaignRun::Record(TagOutcome &o)
{
    // Needs o.report and o.verdict filled by CheckTag. On success the outcome gets the id of the
    // entry.
    const IoTag &tag = list_->tags[o.index];
    CheckRecord record;
    record.tag = tag.tag;
    record.technician = technician_;
    record.report = *o.report;
    record.line = opt.line;
    record.phase = CheckPhase::AsFoundAndLeft;
    // The sheet is made now, from this report, and kept with the entry.
    record.sheetHtml = LoopSheetHtml(*o.report, nullptr);
    record.listVersion = version_;
    QString error;
    if (const auto id = book_.RecordCheck(record, error)) {
        o.entryId = *id;
        return;
    }
    Say(QStringLiteral("tq08r: the result of %1 could not be put into the book %2 (%3): the "
                       "campaign stops here; here it is:")
            .arg(tag.tag, book_.Location(), error));
    // The check has been made and would be lost with the program, so the whole result is written
    // to standard error as one line of JSON.
    Say(QString::fromUtf8(
        QJsonDocument(LoopReportJson(*o.report, o.verdict)).toJson(QJsonDocument::Compact)));
    // No further tag is checked once a result could not be kept. Entries made before stay in the
    // book.
    stopped_ = ExitNotWritten;
}

// Describes the whole scope, not just what this run checked. The totals are counted afresh from
// the outcomes.
QJsonObject CampaignRun::Json(const QList<TagOutcome> &outcomes, int status) const
{
    QJsonArray tags;
    int passed = 0, failed = 0, checked = 0;
    for (const TagOutcome &o : outcomes) {
        const IoTag &tag = list_->tags[o.index];
        // The time is rounded to the millisecond: 12.34567 s becomes 12.346.
        QJsonObject t{{QStringLiteral("tag"), tag.tag},
                      {QStringLiteral("line"), tag.line},
                      {QStringLiteral("port"), tag.port.name},
                      {QStringLiteral("station"), tag.station},
                      {QStringLiteral("channel"), ChannelName(tag.channel)},
                      {QStringLiteral("unit"), UnitName(tag.unit)},
                      {QStringLiteral("state"), TagStateName(o.state)},
                      // Whether the tag stands passed: in this run, or before it.
                      {QStringLiteral("passed"),
                       o.Passed() || o.state == TagOutcome::State::PassedBefore},
                      {QStringLiteral("seconds"), std::round(o.seconds * 1000) / 1000}};
        if (!tag.description.isEmpty())
            t.insert(QStringLiteral("description"), tag.description);
        QJsonObject extra;
        for (const auto &[name, value] : tag.extra)
            extra.insert(name, value);
        if (!extra.isEmpty())
            t.insert(QStringLiteral("columns"), extra);
        if (o.state == TagOutcome::State::Checked) {
            ++checked;
            (o.Passed() ? passed : failed) += 1;
            t.insert(QStringLiteral("verdict"), o.verdict.word);
            t.insert(QStringLiteral("status"), o.status);
            // Null when the book did not take the result.
            t.insert(QStringLiteral("entry"), o.entryId.isEmpty() ? QJsonValue() : o.entryId);
            // Goes through the text form and back, so the number has the same digits as the one
            // shown to people. Left out when no worst point has a deviation in percent.
            if (const auto worst = FindWorstPoint(*o.report); worst && worst->deviationPercent)
                t.insert(QStringLiteral("worstPercent"),
                         SignedPercentText(*worst->deviationPercent).toDouble());
            t.insert(QStringLiteral("check"), LoopReportJson(*o.report, o.verdict));
        } else if (o.state == TagOutcome::State::NotReached) {
            // A tag whose port did not open or whose check could not begin has no report, so it
            // counts as failed and gets only a status and the failure text.
            ++failed;
            t.insert(QStringLiteral("status"), o.status);
        }
        if (!o.failure.isEmpty())
            t.insert(QStringLiteral("failure"), o.failure);
        tags.append(t);
    }
    return {{QStringLiteral("list"), list_->path},
            {QStringLiteral("listVersion"), version_ ? QJsonValue(*version_) : QJsonValue()},
            {QStringLiteral("book"), book_.Location()},
            {QStringLiteral("technician"), technician_},
            {QStringLiteral("date"), began_.toUTC().toString(Qt::ISODate)},
            {QStringLiteral("tags"), tags},
            {QStringLiteral("totals"),
             QJsonObject{{QStringLiteral("tags"), int(outcomes.size())},
                         {QStringLiteral("checked"), checked},
                         {QStringLiteral("passed"), passed},
                         {QStringLiteral("failed"), failed}}},
            {QStringLiteral("status"), status}};
}

// Plans, checks the tags one by one, then works out the exit status and writes the JUnit file and
// the summary. After the plan there is no early return: a run stopped by a signal, the meter or
// the book still reports what was done.
int CampaignRun::Run(const QStringList &pos)
{
    if (const auto refused = Plan(pos))
        return *refused;
    began_ = QDateTime::currentDateTimeUtc();
    QList<TagOutcome> outcomes;
    // Needed because --tags can leave gaps: with a scope of list indexes 2 and 5, index 5 is at
    // place 1 of outcomes.
    QMap<int, int> at; // list index -> place in outcomes
    for (const int i : scope_) {
        TagOutcome o;
        o.index = i;
        // Every tag in scope gets an outcome before the first check, so the ones never reached are
        // still in the report, as not done.
        o.state = toCheck_.contains(i) ? TagOutcome::State::NotDone
                                       : TagOutcome::State::PassedBefore;
        at.insert(i, int(outcomes.size()));
        outcomes.append(o);
    }
    // Only a message: the run goes on, skips the loop and still writes the summary and the JUnit
    // file.
    if (toCheck_.isEmpty())
        Say(QStringLiteral("every tag of %1 has passed in the book %2: nothing to check (--again "
                           "checks them again)")
                .arg(list_->path, book_.Location()));

    // From here on Ctrl+C puts the output being checked back and ends the
    // campaign; what was recorded stays.
    TerminalSession terminal;
    // Depends on standard error alone, where the progress goes, so it shows even when the results
    // are sent to a file.
    const bool progress = TerminalSession::StandardErrorIsTerminal();
    QElapsedTimer elapsed;
    elapsed.start();
    int done = 0, passed = 0, failed = 0;
    for (int n = 0; n < toCheck_.size(); ++n) {
        if (terminal.Signal()) {
            signal_ = terminal.Signal();
            break;
        }
        // A reference, so CheckTag writes straight into the list. Nothing may be added to outcomes
        // inside this loop, or the reference could dangle.
        TagOutcome &o = outcomes[at.value(toCheck_[n])];
        const Go go = Announce(list_->tags[o.index], n + 1, int(toCheck_.size()), terminal);
        // Looked at before go, because Announce gives End for a signal as well: a Ctrl+C at the
        // prompt must end with the signal's status, a typed q with an ordinary one.
        if (terminal.Signal()) {
            signal_ = terminal.Signal();
            break;
        }
        if (go == Go::End)
            break;
        if (go == Go::Skip) {
            o.state = TagOutcome::State::Skipped;
            continue;
        }
        CheckTag(o, terminal);
        // Either one ends the loop; the tags after this one keep the state not done.
        if (signal_ || stopped_)
            break;
        ++done;
        (o.Passed() ? passed : failed) += 1;
        if (progress)
            Say(QStringLiteral("campaign: ") +
                ProgressText(done, int(toCheck_.size()), passed, failed, elapsed.elapsed()));
    }

    // The exit status: the first tag that did not pass, in the list's order.
    int status = ExitOk;
    for (const TagOutcome &o : outcomes) {
        // Tags skipped, not done or passed before do not count, so a campaign ended with q after
        // passed tags only gives ExitOk.
        if ((o.state == TagOutcome::State::Checked || o.state == TagOutcome::State::NotReached) &&
            o.status != ExitOk) {
            status = o.status;
            break;
        }
    }
    // Later assignments win: a reason that stopped the campaign goes before the status of a tag,
    // and a signal goes before both.
    if (stopped_)
        status = *stopped_;
    if (signal_)
        status = ExitSignalBase + signal_;

    // Written before the summary, so that the status in the JSON already takes in a failed write.
    if (!junitPath_.isEmpty()) {
        QString why;
        const QByteArray xml =
            JUnitXml({CampaignJUnit(*list_, outcomes, began_, book_.Location(), version_)});
        if (!WriteWholeFile(junitPath_, xml, why)) {
            Say(QStringLiteral("tq08r: the JUnit file %1 could not be written (%2): a file there "
                               "before is as it was")
                    .arg(junitPath_, why));
            // A failed write changes the status only when all else went well, so it does not hide
            // a failed tag.
            if (status == ExitOk)
                status = ExitNotWritten;
        }
    }
    // One form or the other, never both, so the output under --json can be parsed as it is.
    if (opt.json) {
        s.Out() << QJsonDocument(Json(outcomes, status)).toJson(QJsonDocument::Compact) << '\n';
        s.Out().flush();
    } else {
        s.Out() << QStringLiteral("campaign %1 (version %2 in the book %3): %4 tags, %5 checked, "
                                  "%6 passed, %7 not passed")
                       .arg(list_->path)
                       .arg(version_ ? QString::number(*version_) : QStringLiteral("-"))
                       .arg(book_.Location())
                       .arg(outcomes.size())
                       .arg(done)
                       .arg(passed)
                       .arg(failed)
                << '\n';
        s.Out().flush();
    }
    return status;
}

} // namespace

int Campaign(Session &s, const QStringList &pos)
{
    // The run object lives until Run returns, and the book and the meter it holds go with it.
    return CampaignRun(s).Run(pos);
}

} // namespace tq08cli
