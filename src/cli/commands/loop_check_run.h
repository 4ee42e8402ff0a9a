#pragma once

#include <memory>
#include <optional>

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>

#include "book/book.h"
#include "cli/session.h"
#include "loopcheck/as_found.h"
#include "loopcheck/loopcheck.h"
#include "meter/meter.h"

// The loop check over the session's link, as the loopcheck command does it
// (commands/loopcheck.cpp): for loopcheck, and for each tag of a campaign.
namespace tq08cli
{

class TerminalSession;

// What a check asks for: loopcheck's options and argument, or a tag of an
// I/O list.
struct LoopPlan {
    LoopReport report; // station, unit, span, tolerance, dwell, meter; filled in as the check runs
    QList<int> channels;
    QList<QPair<double, int32_t>> points; // percent of the span, DA value
    bool leave = false;
    QString sheetPath;
    std::optional<AsFoundCheck> asFound;
    bool prompt = false; // readings typed at the prompt
    // loopcheck --tag: the book the check is recorded in, opened before anything is sent.
    QString tag;
    std::unique_ptr<Book> book;
};

// Each point's percent of the span and the DA value it sets.
QList<QPair<double, int32_t>> LoopPoints(const QList<double> &percents, const LoopSpan &span,
                                         tq08::Unit unit);

// What ended the check, beside its report.
struct LoopOutcome {
    std::optional<Failure> lost;
    std::optional<Failure> meterFailure;
    QString differs;
};

// The failure that ended a check that ran (the module lost, the meter, a
// read-back that differs), when one did.
std::optional<Failure> LoopFailure(const LoopReport &report, const LoopOutcome &o);

class LoopCheckRun
{
public:
    explicit LoopCheckRun(Session &session);
    ~LoopCheckRun();

    // The loopcheck command: its options and argument, the check, the results.
    int Run(const QStringList &pos);

    // A check planned elsewhere, read through `meter` (none: typed or held)
    // on the session's port, opened. Begin reads the module's random ID into
    // the report and lays out its channels (a failure there: nothing was
    // written); CheckChannels drives each through its points and puts it back.
    void UseMeter(tq08meter::Meter *meter) { shared_ = meter; }
    std::optional<Failure> Begin(LoopPlan &plan);
    void CheckChannels(LoopPlan &plan, TerminalSession &terminal, LoopOutcome &o);

    // The check as loopcheck --json gives it, and as its table for people.
    QJsonObject LoopCheckJson(const LoopPlan &plan, const LoopVerdict &verdict) const;
    void PrintLoopCheck(const LoopPlan &plan, const LoopVerdict &verdict);

private:
    std::optional<int> PlanLoopCheck(const QStringList &pos, LoopPlan &plan);
    void CheckChannel(LoopChannel &c, LoopPlan &plan, TerminalSession &terminal, LoopOutcome &o);
    void PromptPoint(LoopPoint &p, const QString &set, LoopReport &report,
                     TerminalSession &terminal);
    // Sets output `ch` to `raw` and reads it back.
    std::optional<Failure> SetOutputChecked(int ch, int32_t raw, int32_t &readBack);
    // Puts output `ch` back to `raw`, opening the port again if it went away;
    // false with the reason in `note` when the module cannot be reached.
    bool PutBack(int ch, int32_t raw, QString &note);
    tq08meter::Meter &MeterInUse() const { return shared_ ? *shared_ : *meter_; }

    Session &s;
    const CommonOptions &opt;
    const OwnOptions &own;
    std::unique_ptr<tq08meter::Meter> meter_; // loopcheck's --meter
    tq08meter::Meter *shared_ = nullptr;      // a campaign's
    // The check's station and unit (the plan's).
    int station_ = 0;
    tq08::Unit unit_ = tq08::Unit::Milliamps;
};

} // namespace tq08cli
