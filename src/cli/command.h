#pragma once

#include <memory>
#include <functional>
#include <optional>
#include <vector>

#include <QCommandLineParser>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QStringList>

#include "cli/cli.h"
#include "cli/command_table.h"
#include "files/record.h"
#include "survey/station_scan.h"
#include "ports/link_names.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "module/module_words.h"
#include "module/outputs.h"
#include "meter/meter.h"

class QTextStream;
class QTimer;

// One run of the command line: its options, checked, and the commands.
namespace tq08cli
{

class TerminalSession;
struct ApplyPlan;
struct LoopMeter;
struct LoopPoint;
struct LoopChannel;
struct LoopReport;
struct LoopVerdict;
struct LoopPlan;
struct LoopOutcome;

inline constexpr int DefaultTimeoutMs = 500;
inline constexpr int DefaultRetries = 2;
// Requests go to station 0 unless told otherwise, like the window: every
// module answers it, with its own address in the reply.
inline constexpr int DefaultStation = 0;
// Between two reset requests while waiting for the module's power-up.
inline constexpr int ResetRepeatMs = 150;
// How long a module may take to talk again after a restart.
inline constexpr int RestartWaitMs = 5000;

// A failed step: the exit status and the one line that says what to do.
struct Failure {
    int code = ExitOk;
    QString line;
};

class Command
{
public:
    Command(ISerialLibrary &library, IClock &clock, QTextStream &out, QTextStream &err)
        : lib_(library), clock_(clock), out_(out), err_(err)
    {
    }

    int Run(const QStringList &args);

private:
    friend const std::vector<CommandEntry> &Commands();

    // Parsing and checks; nothing is sent.
    int Usage(const QString &line);
    std::optional<int> TakeCommonOptions();
    int Help(const QString &command);

    // Talking.
    // Why the serial library could not be had (its module did not load);
    // empty while serial ports can be used.
    QString SerialMissing() const;
    // Makes `port` the port the command talks on (the last one closed and
    // given back).
    void UsePort(const PortSpec &port);
    std::optional<Failure> OpenPort(const LineSettings &line);
    std::optional<Failure> Read(int station, uint16_t reg, uint16_t count, ByteArray &reply);
    std::optional<Failure> Write(int station, const QString &pieces, ByteArray &reply);
    Failure ReplyFailure(const Exchange &ex, int station) const;
    int Fail(const Failure &f);
    ByteArray Frame(int station, const QString &pieces) const;

    // Results.
    void Print(const QJsonObject &json, const QList<QPair<QString, QString>> &rows);
    void PrintTable(const QJsonObject &json, const QStringList &header,
                    const QList<QStringList> &rows);

    int Ports(const QStringList &arguments);
    int Get(const QStringList &pos);
    int Set(const QStringList &pos);
    int Restart(const QStringList &arguments);
    int Reset(const QStringList &arguments);
    // With --stations the stations of a bus, else the rates of each port.
    int Scan(const QStringList &arguments);
    int ScanRates();
    int Show(const QStringList &arguments);
    int Apply(const QStringList &pos);
    int ApplyFile(const QStringList &pos);
    // apply's steps.
    struct AppliedCheck {
        QString name;
        QString wanted;
        QString read;
    };
    std::optional<Failure> WritePlan(const ApplyPlan &plan, uint16_t restartWord);
    std::optional<Failure> AwaitRestart(const LineSettings &now, int station);
    std::optional<Failure> ReadBackPlan(const ApplyPlan &plan, int station,
                                        std::vector<AppliedCheck> &checks);
    bool ReportApplied(const std::vector<AppliedCheck> &checks, int station,
                       const LineSettings &now);

    // A bus of modules (commands_bus.cpp).
    std::optional<int> BusOptions();
    // What a station is given to answer: --turnaround, and --timeout behind
    // a gateway.
    StationWait Wait() const;
    // scan's and inventory's --ports and --rates, checked; without --ports
    // every port that opens.
    std::optional<int> PortsAndRates(std::vector<PortSpec> &ports, std::vector<int32_t> &rates,
                                     const std::vector<int32_t> &defaultRates);
    void CatchCtrlC(TerminalSession &session, QTimer &watch, std::function<void()> stop);
    int ScanStations();
    int Inventory(const QStringList &arguments);
    std::optional<int> OpenRecord();
    std::optional<Failure> ReadBeforeApply(int station);
    int FinishRecord(const QString &file, int status);

    int LoopCheck(const QStringList &pos);
    // loopcheck's steps (commands_loopcheck.cpp).
    std::optional<int> PlanLoopCheck(const QStringList &pos, LoopPlan &plan);
    void CheckChannel(LoopChannel &c, LoopPlan &plan, TerminalSession &terminal, LoopOutcome &o);
    void PromptPoint(LoopPoint &p, const QString &set, LoopReport &report,
                     TerminalSession &terminal);
    QJsonObject LoopCheckJson(const LoopPlan &plan, const LoopVerdict &verdict) const;
    void PrintLoopCheck(const LoopPlan &plan, const LoopVerdict &verdict);
    // Listens on the line and tells what others send (watch/watch_command.cpp).
    int Watch(const QStringList &arguments);
    // Sets output `ch` to `raw` and reads it back.
    std::optional<Failure> SetOutputChecked(int ch, int32_t raw, int32_t &readBack);
    // Puts output `ch` back to `raw`, opening the port again if it went away;
    // false with the reason in `note` when the module cannot be reached.
    bool PutBack(int ch, int32_t raw, QString &note);

    ModuleWords::Words Words();

    // The meter (commands_meter.cpp): the meter command; the meter of
    // --meter opened, set to the unit's quantity and proved by a reading
    // (an exit status when it is not); one point read until it settles.
    int Meter(const QStringList &pos);
    std::optional<int> OpenMeter(std::optional<tq08::Unit> unit, LoopMeter *info);
    // `interrupted` is asked at each reading: true ends the read at once,
    // the point not done.
    std::optional<Failure> MeasurePoint(LoopPoint &p, const LoopMeter &rule, const QString &where,
                                        double expected, double tolerance,
                                        const std::function<bool()> &interrupted);
    std::unique_ptr<tq08meter::Meter> meter_;

    ISerialLibrary &lib_;
    IClock &clock_;
    QTextStream &out_;
    QTextStream &err_;
    QCommandLineParser parser_;
    // The port of --port while the command uses it (given back after the
    // link closes).
    std::unique_ptr<AttachedPort> attached_;
    std::unique_ptr<BlockingLink> link_;

    // Common options, checked.
    std::optional<PortSpec> port_;
    LineSettings line_;
    int station_ = DefaultStation;
    int timeoutMs_ = DefaultTimeoutMs;
    int retries_ = DefaultRetries;
    tq08::Unit unit_ = tq08::Unit::Raw;
    bool json_ = false;
    bool verbose_ = false;
    bool lineNoteGiven_ = false; // --verbose told the line settings do not apply
    QString command_;
    QString lastFailure_;

    // A bus of modules.
    std::vector<PortSpec> busPorts_;
    std::vector<int32_t> busRates_;
    std::vector<int> stations_;
    int turnaroundMs_ = DefaultTurnaroundMs;
    bool csv_ = false;
    bool interrupted_ = false;
    int signal_ = 0;
    std::unique_ptr<RecordFile> record_;
    QJsonObject applyLog_;
};

} // namespace tq08cli
