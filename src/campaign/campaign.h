#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include "campaign/io_list.h"
#include "files/junit.h"
#include "loopcheck/loopcheck.h"

// A campaign over an I/O list: which of its tags a run checks, how far it
// has come, and what became of each tag, as people, JSON and JUnit readers
// take it. No talking here; the command drives it.
namespace tq08cli
{

// The tags a run looks at: those of the list, or those named (`only`, any
// case) in the list's order; the indexes into list.tags. std::nullopt with
// the end of the refusing line when a name is no tag of the list.
std::optional<QList<int>> CampaignScope(const IoList &list, const QStringList &only,
                                        QString &refusal);
// "FT-101,FT-102" as --tags gives them: trimmed, none empty.
QStringList ParseTagNames(const QString &text);

// Of the tags in `scope`, those a run checks: each whose last check did not
// pass (`passed` holds the tags that did), or every one with `again`.
QList<int> TagsToCheck(const IoList &list, const QList<int> &scope, const QSet<QString> &passed,
                       bool again);

// The time left at the pace so far, for people: "about 4 min left",
// "about 40 s left"; empty before the first tag is done or after the last.
QString TimeLeftText(qint64 elapsedMs, int done, int total);
// "3 of 12 tags done: 2 passed, 1 failed, about 4 min left".
QString ProgressText(int done, int total, int passed, int failed, qint64 elapsedMs);

// The point that lies farthest out of a check: the largest deviation in %
// of the span among those measured, a failed point before any that passed,
// or the first that did not settle when no failed point was measured.
struct WorstPoint {
    int ch = 0;
    double percent = 0; // the point, in % of the span
    double expected = 0;
    std::optional<double> measured;
    std::optional<double> deviationPercent;
    PointResult result = PointResult::NotDone;
};
std::optional<WorstPoint> FindWorstPoint(const LoopReport &report);
// "CH2 at 100 %: 20.3000 mA measured for 20.0000 mA, +1.500 % of span
// (±0.500 % allowed)" or "CH2 at 50 %: did not settle".
QString WorstPointText(const LoopReport &report, const WorstPoint &worst);

// What became of one tag in a run.
struct TagOutcome {
    enum class State {
        PassedBefore, // not checked: its last check in the book passed
        Checked,      // checked in this run: report and verdict
        NotReached,   // its port or module could not be reached: failure
        Skipped,      // the technician went on to the next tag
        NotDone,      // the run ended before it came to the tag
    };
    int index = -1; // into the list's tags
    State state = State::NotDone;
    std::optional<LoopReport> report;
    LoopVerdict verdict;
    int status = 0;   // the loop check's exit status for it
    QString failure;  // why it could not be checked, or the line that ended the check
    QString entryId;  // its entry in the book
    double seconds = 0;
    bool Passed() const { return state == State::Checked && status == 0; }
};
QString TagStateName(TagOutcome::State state); // "passed before", "checked", ...

// One JUnit test case per tag: a failure with its worst point for a tag that
// failed, an error for one that could not be checked to its end, skipped for
// one not checked in this run.
JUnitSuite CampaignJUnit(const IoList &list, const QList<TagOutcome> &outcomes,
                         const QDateTime &began, const QString &bookLocation,
                         std::optional<qint64> listVersion);

} // namespace tq08cli
