/*
 * Turns the options for a bus of modules into checked ports, rates, stations and a turnaround, and
 * helps the commands that work on it with progress, Ctrl+C and advice. TakeBusOptions checks
 * stations and turnaround and then hands ports and rates to TakePortsAndRates; both return nothing
 * when all is well, or the exit status of a refusal already reported. Progress keeps one terminal
 * line and remembers how wide it got, so that it can be wiped. CatchCtrlC polls the terminal
 * session from a timer, so it works only while an event loop runs.
 */
#include "cli/commands/bus_options.h"

#include <algorithm>

#include <QTextStream>
#include <QTimer>

#include "cli/session.h"
#include "cli/terminal.h"
#include "codec/codec.h"
#include "module/line_codes.h"
#include "module/registers.h"
#include "serial/process_platform.h"

namespace tq08cli
{

// The carriage return goes back to the start of the line and the padding covers what a longer text
// left behind: a text of 9 characters after one of 11 is written with 2 spaces.
void Progress::Show(const QString &text)
{
    if (!on_)
        return;
    err_ << '\r' << text.leftJustified(width_) << Qt::flush;
    // Kept at the widest text since the last Clear, not the last one, so Clear wipes the whole
    // line.
    width_ = std::max(width_, static_cast<int>(text.size()));
}

// Wipes the line and leaves the cursor at its start, ready for other output. The width goes back
// to 0, so a second call, such as the destructor's after an explicit Clear, writes nothing.
void Progress::Clear()
{
    if (!on_ || width_ == 0)
        return;
    err_ << '\r' << QString(width_, QLatin1Char(' ')) << '\r' << Qt::flush;
    width_ = 0;
}

// Verbose output would run into a line that is written over, and in a file or pipe the carriage
// returns would be mere clutter.
bool ProgressOn(const Session &s)
{
    return !s.Options().verbose && tq08platform::StandardErrorIsTerminal();
}

// The timer's handler keeps references to terminal, watch and into, so all three must live as long
// as the timer can fire. The stop function is moved into the handler.
void CatchCtrlC(TerminalSession &terminal, QTimer &watch, Interruption &into,
                std::function<void()> stop)
{
    // The terminal session turns Ctrl+C (and a closed terminal, a
    // termination request) into a flag; a look at it now and then ends the
    // work.
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&terminal, &watch, &into, stop = std::move(stop)] {
        if (!terminal.Signal())
            return;
        // The timer is stopped first, so stop is called once even if it lets the event loop run
        // on. The signal is noted before the call, so that whatever stop sets off can already see
        // it.
        watch.stop();
        into.signal = terminal.Signal();
        stop();
    });
    watch.start();
}

// What is in ports and rates before the call is discarded. On a refusal they may be half filled,
// so the caller must return the status and not use them.
std::optional<int> TakePortsAndRates(Session &s, std::vector<PortSpec> &ports,
                                     std::vector<int32_t> &rates,
                                     const std::vector<int32_t> &defaultRates)
{
    const OwnOptions &own = s.Own();
    ports.clear();
    if (own.IsSet(QStringLiteral("ports"))) {
        // Empty pieces are dropped: COM5,,COM6 gives two ports. A lone comma gives none and is
        // refused below, so it does not fall through to the listed ports.
        for (const QString &piece :
             own.Value(QStringLiteral("ports")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const auto p = ParsePort(piece);
            if (!p)
                return s.Usage(QStringLiteral("--ports: \"%1\" is no port: give COM5, 5, a device "
                                              "path or tcp://HOST:PORT, comma separated")
                                   .arg(piece.trimmed()));
            ports.push_back(*p);
        }
        if (ports.empty())
            return s.Usage(QStringLiteral("--ports names no port: give COM5, 5 or a device path"));
    }
    rates = defaultRates;
    if (own.IsSet(QStringLiteral("rates"))) {
        const auto list = initArr_Long(own.Value(QStringLiteral("rates")));
        if (!list || list->empty())
            return s.Usage(QStringLiteral("--rates: give bit/s, comma separated, e.g. 9600,19200"));
        // One rate that a PC cannot open refuses the whole list; nothing is dropped silently.
        for (const int32_t rate : *list) {
            if (!PcCanOpen(rate))
                return s.Usage(
                    QStringLiteral("--rates: a PC cannot open %1 bit/s: leave it out").arg(rate));
        }
        rates = *list;
    }
    // Reached with no ports only when --ports was not given, as an empty --ports is refused above.
    // Missing serial support is reported only if the listing gave nothing.
    if (ports.empty()) {
        ports = s.ListedPortSpecs();
        if (ports.empty() && !s.SerialMissing().isEmpty()) {
            // No descriptor left to load the serial ports' module.
            if (RanOutOfDescriptors(s.SerialMissing()))
                return s.Fail({ExitResources, QStringLiteral("serial ports are not available: %1")
                                                  .arg(OutOfDescriptorsText)});
            return s.Fail(
                {ExitPort,
                 QStringLiteral("serial ports are not available: %1").arg(s.SerialMissing())});
        }
        if (ports.empty())
            return s.Fail({ExitPort, QStringLiteral("no port opens: connect the adapter, or map a "
                                                    "device in [Ports] (see tq08r help ports)")});
    }
    return std::nullopt;
}

// The turnaround keeps the value it had in bus when the option is not given; the other three are
// always set anew.
std::optional<int> TakeBusOptions(Session &s, BusOptions &bus)
{
    const OwnOptions &own = s.Own();
    if (own.IsSet(QStringLiteral("stations"))) {
        QString refusal;
        const auto list = ParseStations(own.Value(QStringLiteral("stations")), refusal);
        if (!list)
            return s.Usage(QStringLiteral("--stations \"%1\" refused: %2")
                               .arg(own.Value(QStringLiteral("stations")), refusal));
        bus.stations = *list;
    } else {
        bus.stations.clear();
        for (int station = 1; station <= tq08::LastStation; ++station)
            bus.stations.push_back(station);
    }
    if (own.IsSet(QStringLiteral("turnaround"))) {
        bool whole = false;
        // A text that is no number gives 0, which is in range, so the flag has to be tested as
        // well as the value.
        const int ms = own.Value(QStringLiteral("turnaround")).trimmed().toInt(&whole, 10);
        if (!whole || ms < 0 || ms > MaxTurnaroundMs)
            return s.Usage(QStringLiteral("--turnaround \"%1\" refused: give milliseconds, 0 to %2")
                               .arg(own.Value(QStringLiteral("turnaround")))
                               .arg(MaxTurnaroundMs));
        bus.turnaroundMs = ms;
    }
    // One rate unless told: a whole line at every rate of the search list
    // takes minutes at the slow ones.
    return TakePortsAndRates(s, bus.ports, bus.rates, {s.Options().line.baud});
}

// Collects which kinds of link are among the ports and names only the options that matter for
// them. A serial line alone gives "check the wiring, power, --rates and --turnaround"; with no
// ports at all it stays at wiring and power.
QString NoAnswerAdvice(const std::vector<PortSpec> &ports)
{
    bool line = false, deviceServer = false, gateway = false;
    for (const PortSpec &p : ports) {
        switch (LinkKindOf(p)) {
        case Link::Kind::Rtu: line = true; break;
        case Link::Kind::RtuOverTcp: deviceServer = true; break;
        case Link::Kind::ModbusTcp: gateway = true; break;
        }
    }
    QStringList options;
    if (line)
        options << QStringLiteral("--rates");
    if (line || deviceServer)
        options << QStringLiteral("--turnaround");
    if (gateway || deviceServer)
        options << QStringLiteral("--timeout");
    if (gateway && !line && !deviceServer)
        return QStringLiteral("check the wiring, the modules' power, the gateway's line settings "
                              "and --timeout (above the gateway's own wait on its line)");
    if (options.isEmpty())
        return QStringLiteral("check the wiring and power");
    // The last option is taken off to be joined with "and". When a gateway is among other kinds of
    // port, --timeout was added last, so the note about the gateway lands on it: "--rates,
    // --turnaround and --timeout (behind a gateway)".
    QString last = options.takeLast();
    if (gateway && (line || deviceServer))
        last += QStringLiteral(" (behind a gateway)");
    return QStringLiteral("check the wiring, power, %1%2%3")
        .arg(options.join(QStringLiteral(", ")), options.isEmpty() ? QString() : QStringLiteral(" and "), last);
}

} // namespace tq08cli
