// tq08r doctor: what is wrong with a line, and what to mend first. It
// listens, then reads (never writes) each station, and prints the report.
#include "cli/commands/commands.h"

#include <optional>
#include <vector>

#include <QJsonDocument>
#include <QTextStream>

#include "cli/session.h"
#include "doctor/line_doctor.h"
#include "module/line_codes.h"
#include "module/number_text.h"
#include "module/registers.h"
#include "ports/ports.h"
#include "survey/station_scan.h"

namespace tq08cli
{

namespace
{

// The plan from the options, checked; the refusal's status when one is
// refused.
std::optional<int> TakeDoctorPlan(Session &s, DoctorPlan &plan)
{
    const CommonOptions &opt = s.Options();
    const OwnOptions &own = s.Own();
    if (own.IsSet(QStringLiteral("listen"))) {
        // With no --listen the plan keeps the listening time DoctorPlan starts with. Both ends of
        // the range are accepted, so 0 passes; text that does not parse leaves n empty and is
        // refused before it is dereferenced.
        const auto n = ParseNumber(own.Value(QStringLiteral("listen")));
        if (!n || *n < 0 || *n > MaxListenS)
            return s.Usage(QStringLiteral("--listen \"%1\" refused: give seconds, 0 to %2")
                               .arg(own.Value(QStringLiteral("listen")))
                               .arg(MaxListenS));
        plan.listenS = *n;
    }
    if (own.IsSet(QStringLiteral("reads"))) {
        const auto n = ParseInt32(own.Value(QStringLiteral("reads")));
        if (!n || *n < MinDoctorReads || *n > MaxDoctorReads)
            return s.Usage(QStringLiteral("--reads \"%1\" refused: give %2 to %3")
                               .arg(own.Value(QStringLiteral("reads")))
                               .arg(MinDoctorReads)
                               .arg(MaxDoctorReads));
        plan.reads = *n;
    }
    if (own.IsSet(QStringLiteral("stations"))) {
        // The clash is tested only when --stations was given, since --station alone is a valid
        // request and is handled below.
        if (opt.stationGiven)
            return s.Usage(QStringLiteral("give --station N or --stations RANGE, not both"));
        QString refusal;
        const auto stations = ParseStations(own.Value(QStringLiteral("stations")), refusal);
        if (!stations)
            return s.Usage(QStringLiteral("--stations: %1").arg(refusal));
        plan.scanStations = *stations;
    } else {
        // Without --stations the scan covers 1 to LastStation, also when --station was given.
        for (int station = 1; station <= tq08::LastStation; ++station)
            plan.scanStations.push_back(station);
    }
    // --station fills a different list from the scan's: --station 5 gives stations = {5}, while
    // scanStations still holds 1 to LastStation.
    if (opt.stationGiven)
        plan.stations = {opt.station};
    plan.fix = own.IsSet(QStringLiteral("fix"));
    plan.line = opt.line;
    plan.retries = opt.retries;
    plan.timeoutGiven = opt.timeoutGiven;
    return std::nullopt;
}

// Maps the worst finding to the exit status. Info counts as Ok, so a report holding nothing worse
// still ends with ExitOk. NotUsable leaves the switch for the last return, which also catches a
// value outside the listed levels.
int StatusOf(Finding::Level worst)
{
    switch (worst) {
    case Finding::Level::Ok:
    case Finding::Level::Info: return ExitOk;
    case Finding::Level::Warning: return ExitLineWarnings;
    case Finding::Level::NotUsable: break;
    }
    return ExitLineNotUsable;
}

} // namespace

int Doctor(Session &s, const QStringList &)
{
    DoctorPlan plan;
    // Options are settled before the port is opened, so a refused option never touches the line.
    if (auto refused = TakeDoctorPlan(s, plan))
        return *refused;
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    // The port is dereferenced only after OpenPort gave no failure; the device and the link kind
    // are then both derived from it.
    plan.port = *s.Port();
    plan.device = DeviceOf(plan.port);
    plan.kind = LinkKindOf(plan.port);
    plan.timeoutMs = s.ReplyWaitMs();
    const DoctorReport report = CheckLine(s.Link(), *s.LinkPort(), plan, s.Machine(), s.Monitor());
    s.CloseLink();
    // Worked out once, because the JSON report carries the same status the command ends with.
    const int status = StatusOf(report.Worst());
    if (s.Options().json)
        s.Out() << QJsonDocument(ReportJson(report, status)).toJson(QJsonDocument::Compact) << '\n';
    else
        s.Out() << ReportText(report);
    s.Out().flush();
    // Only a line that is not usable goes through Fail; warnings return their own status with
    // nothing added to the report.
    if (status == ExitLineNotUsable) {
        const Finding *first = report.MendFirst();
        return s.Fail(
            {status,
             QStringLiteral("the line is not usable: %1: %2").arg(first->topic, first->text)});
    }
    return status;
}

} // namespace tq08cli
