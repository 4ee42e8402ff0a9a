#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include <QString>

#include "survey/station_scan.h"
#include "module/words_text.h"
#include "ports/ports.h"

class QTextStream;
class QTimer;

// What scan and inventory share for a bus of modules: their --ports,
// --rates, --stations and --turnaround, checked; the progress line; Ctrl+C.
namespace tq08cli
{

class Session;
class TerminalSession;

struct BusOptions {
    std::vector<PortSpec> ports;
    std::vector<int32_t> rates;
    std::vector<int> stations;
    int turnaroundMs = DefaultTurnaroundMs;
};

// --ports and --rates, checked (`defaultRates` without --rates); without
// --ports every port the port library lists. The refusal's status when one
// is refused.
std::optional<int> TakePortsAndRates(Session &s, std::vector<PortSpec> &ports,
                                     std::vector<int32_t> &rates,
                                     const std::vector<int32_t> &defaultRates);
// All four: the stations default to 1-254, the rates to --baud.
std::optional<int> TakeBusOptions(Session &s, BusOptions &bus);

// What to check when no module answered on `ports`: the wiring and power,
// and the options that give the modules their time, by the kind of port:
// --rates and --turnaround on a serial line (and a transparent device
// server's line), --timeout behind a Modbus TCP gateway (its own wait on the
// line, which --turnaround does not set).
QString NoAnswerAdvice(const std::vector<PortSpec> &ports);

// Progress on a terminal: one line, written over.
class Progress
{
public:
    Progress(QTextStream &err, bool on) : err_(err), on_(on) {}
    ~Progress() { Clear(); }
    void Show(const QString &text);
    void Clear();

private:
    QTextStream &err_;
    bool on_;
    int width_ = 0;
};
// Whether progress shows: on a terminal, without --verbose.
bool ProgressOn(const Session &s);

// A signal that ended the work: its number (0: none came).
struct Interruption {
    int signal = 0;
    bool Interrupted() const { return signal != 0; }
};
// Looks at `terminal` now and then; once a signal came, notes it in `into`
// and calls `stop`.
void CatchCtrlC(TerminalSession &terminal, QTimer &watch, Interruption &into,
                std::function<void()> stop);

} // namespace tq08cli
