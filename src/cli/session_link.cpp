/*
 * Opens the session's port, sends requests over it and turns each way of failing into a Failure
 * with an exit code and advice. OpenPort builds the link on first use and keeps it, so a later
 * port is opened on the same object. Requests run from Read through Ask to the link; an answer
 * that is not a complete, fitting reply goes to ReplyFailure for its text. The choice of port, the
 * gateway flag and the options are shared state: opening a port decides how long later requests
 * wait. A port must have been opened before anything is asked, because Ask uses the link without
 * testing it.
 */
#include "cli/session.h"

#include <optional>

#include <QTextStream>

#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "codec/codec.h"
#include "module/replies.h"
#include "module/requests.h"
#include "serial/port_library.h"

// The session's link: the port opened, requests asked, and what a missing or
// bad answer means.
namespace tq08cli
{

// The returned function holds this session's pointer, so the session must outlive whatever link
// was given it. The verbose option is looked at for each record, not when the function is made.
std::function<void(const QString &)> Session::Monitor()
{
    return [this](const QString &record) {
        if (options_.verbose) {
            QString text = record;
            // Qt::endl ends the line itself; a carriage return left inside a record would send a
            // terminal's cursor back over the text.
            text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            err_ << text << Qt::endl;
        }
    };
}

// Only closes the old port and notes the new one; nothing is opened until OpenPort runs.
void Session::UsePort(const PortSpec &port)
{
    if (link_)
        link_->Close();
    port_ = port;
}

bool Session::LinkOpen() const
{
    return link_ && link_->IsOpen();
}

void Session::CloseLink()
{
    if (link_)
        link_->Close();
}

// Opens a port on a link the caller owns, leaving the session's own link and port untouched. The
// result is the link's own code, 0 for opened; `why` receives the error text from opening the
// port, and is overwritten on each call.
int Session::OpenLinkOn(tq08link::Link &link, const PortSpec &port, const LineSettings &line,
                        QString &why)
{
    OpenedPort opened = ports_.Open(DeviceOf(port), LinkPortOptions(port));
    why = opened.error;
    link.SetEcho(options_.echo);
    return link.Open(std::move(opened.port), line, LinkKindOf(port));
}

// A time-out the user gave wins even behind a gateway; without one, a gateway gets its
// longer-standing default, since OpenPort has set the flag by then.
int Session::ReplyWaitMs() const
{
    // A gateway answers once its own wait on the line is over.
    if (gateway_ && !options_.timeoutGiven)
        return DefaultGatewayWaitMs;
    return options_.timeoutMs;
}

// Fills in the time-out only when the user gave one; otherwise the default of StationWait stands.
StationWait Session::StationWaitOf(int turnaroundMs) const
{
    StationWait wait;
    wait.turnaroundMs = turnaroundMs;
    if (options_.timeoutGiven)
        wait.timeoutMs = options_.timeoutMs;
    return wait;
}

// Returns nothing when the port is open, else the reason. Causes are told from the most specific
// to the most general: no port chosen, no descriptors left, a network connection that failed,
// serial support missing, and last a device that does not open.
std::optional<Failure> Session::OpenPort(const LineSettings &line)
{
    if (!port_)
        return Failure{ExitUsage, QStringLiteral("no port given: add --port COM5, --port 5 or "
                                                 "--port /dev/ttyUSB0 (tq08r ports lists them)")};
    if (!link_) {
        // Made once and kept over later port changes, which is why UsePort closes it rather than
        // dropping it.
        link_ = std::make_unique<BlockingLink>(Monitor());
        link_->Async().SetEcho(options_.echo);
    }
    const auto network = NetworkAddressOf(*port_);
    // Told once per session, and only to a user who set line options that a network port cannot
    // use.
    if (network && options_.verbose && !lineNoteGiven_ && options_.lineGiven) {
        lineNoteGiven_ = true;
        err_ << "tq08r: --baud, --parity and --stop do not apply to the network port "
             << port_->name << ": the device server's own settings rule the line" << Qt::endl;
    }
    // Cleared before the attempt, so that after a failure it does not point at a port of an
    // earlier opening.
    linkPort_ = nullptr;
    QString why;
    OpenedPort opened = ports_.Open(DeviceOf(*port_), LinkPortOptions(*port_));
    // The raw pointer on the next line has to be taken before the move below hands the port to the
    // link. It owns nothing and is stored only when the link reports success.
    why = opened.error;
    ::Port *port = opened.port.get();
    if (link_->Open(std::move(opened.port), line, LinkKindOf(*port_)) == 0) {
        linkPort_ = port;
        // From here ReplyWaitMs uses the gateway's default wait.
        if (link_->Async().PortKind() == Link::Kind::ModbusTcp)
            gateway_ = true;
        return std::nullopt;
    }
    // No descriptor left: the port may well be there; fewer lines at once
    // or a higher limit will open it.
    if (RanOutOfDescriptors(why))
        return Failure{ExitResources, network ? ConnectFailureText(ports_, why, *network)
                                              : SerialOutOfDescriptorsText(*port_)};
    if (network)
        return Failure{ExitPort, ConnectFailureText(ports_, why, *network)};
    if (!SerialMissing().isEmpty())
        return Failure{ExitPort,
                       QStringLiteral("serial ports are not available: %1").arg(SerialMissing())};
    const QString device = DeviceOf(*port_);
    return Failure{ExitPort,
                   QStringLiteral("port %1 (%2) does not open at %3: check the device and its "
                                  "permissions (dialout group), or see tq08r ports")
                       .arg(port_->name, device, LineText(line))};
}

// Picks the message by a chain of tests in which the first match wins, so the order matters:
// network cases stand before the general ones, and narrow causes before wide ones. With Modbus
// TCP, station 0 and no reply, the station 0 text is given, not the plain "no reply" further down;
// with station 5 and exception 11 the "no module answered" text is given.
Failure Session::ReplyFailure(const Exchange &ex, int station) const
{
    // The link's settings are preferred, as they are those of the opening; the options serve when
    // there is no link.
    const QString where =
        QStringLiteral("station %1 at %2 on %3")
            .arg(station)
            .arg(LineText(link_ ? link_->Line() : options_.line), port_ ? port_->name : QString());
    const auto network = port_ ? NetworkAddressOf(*port_) : std::nullopt;
    if (network && ex.gateway == tq08link::GatewayPathUnavailable)
        return {ExitNoReply,
                QStringLiteral("the gateway %1 has no path to station %2 (exception 10, gateway "
                               "path unavailable): no module answered; check the gateway's "
                               "serial port and routing settings")
                    .arg(network->HostAndPort())
                    .arg(station)};
    // Behind a gateway station 0 reaches every module on its line: where
    // several answer at once their replies garble each other, and the
    // gateway passes no single one on.
    if (network && network->kind == NetworkAddress::Kind::ModbusTcp && station == 0 &&
        (ex.status == ReplyStatus::None || ex.gateway == tq08link::GatewayTargetFailed))
        return {ExitNoReply,
                QStringLiteral("no single reply from station 0 through the gateway %1 after %2 "
                               "tries: station 0 reaches every module behind it; where several "
                               "answer at once no single answer can be taken, and where none "
                               "answers none comes; give the module's own --station (tq08r scan "
                               "--stations 1-254 --ports %3 lists the modules)")
                    .arg(network->HostAndPort())
                    .arg(ex.attempts)
                    .arg(port_->name)};
    // Station 0 over Modbus TCP has been dealt with above, so this names one particular station.
    if (network && ex.gateway == tq08link::GatewayTargetFailed)
        return {ExitNoReply,
                QStringLiteral("the gateway %1 says no module answered at station %2 (exception "
                               "11, gateway target device failed to respond) after %3 tries: "
                               "check the module's power and wiring, the gateway's line settings "
                               "and --station (tq08r scan finds the module)")
                    .arg(network->HostAndPort())
                    .arg(station)
                    .arg(ex.attempts)};
    if (network && ex.status == ReplyStatus::None)
        return {ExitNoReply,
                QStringLiteral("no reply from station %1 through %2 after %3 tries: check the "
                               "device server's line settings, the wiring, the module's power and "
                               "--station (tq08r scan finds the module)")
                    .arg(station)
                    .arg(network->HostAndPort())
                    .arg(ex.attempts)};
    if (network && ex.status == ReplyStatus::PortLost)
        return {ExitPort, QStringLiteral("the connection to %1 dropped: check the device server "
                                         "and the network, then run the command again")
                              .arg(network->HostAndPort())};
    // Must come before the switch, whose damaged case would blame the reply and the line settings
    // instead of a second master.
    if (ex.status == ReplyStatus::Damaged && ex.echoDiffers)
        return {ExitBadReply,
                QStringLiteral("what came back of the request on %1 was not what was sent (%2): "
                               "another master talking at the same time, or a fault on the line; "
                               "check the wiring and that no other master is on it")
                    .arg(port_ ? port_->name : QString(), GetHEXString(ex.reply))};
    // Reached by serial ports, and by network ports for whatever the tests above did not claim,
    // such as an exception from the module itself.
    switch (ex.status) {
    case ReplyStatus::None:
        return {ExitNoReply,
                QStringLiteral("no reply from %1 after %2 tries: check the wiring, the module's "
                               "power, --baud/--parity/--stop and --station (tq08r scan finds "
                               "the module)")
                    .arg(where)
                    .arg(ex.attempts)};
    case ReplyStatus::PortLost:
        return {ExitPort, QStringLiteral("the port %1 went away: check the cable or adapter")
                              .arg(port_ ? port_->name : QString())};
    case ReplyStatus::Exception: {
        // Falls back to 0 if no code can be taken from the reply, so a message is still formed.
        const uint8_t code = tq08::ExceptionCode(ex.reply).value_or(0);
        return {ExitBadReply,
                QStringLiteral("the module refused the request with exception %1 (%2): check "
                               "the value and that this is a TQ08-R module")
                    .arg(code)
                    .arg(tq08::ExceptionText(code))};
    }
    // Both leave the switch for the damaged text below. Ask does not pass a Complete exchange on;
    // it first marks one that does not fit its request as Damaged.
    case ReplyStatus::Damaged:
    case ReplyStatus::Complete: break;
    }
    return {ExitBadReply, QStringLiteral("a damaged reply from %1 (%2): check the wiring, "
                                         "--baud/--parity/--stop, and that one module answers")
                              .arg(where, GetHEXString(ex.reply))};
}

// Without a stop function set, nothing counts as an interruption. The exit code carries the
// signal: SIGINT, number 2, gives ExitSignalBase + 2.
std::optional<Failure> Session::Interrupted() const
{
    const int signal = stopSignal_ ? stopSignal_() : 0;
    if (signal == 0)
        return std::nullopt;
    return Failure{ExitSignalBase + signal,
                   QStringLiteral("interrupted by %1").arg(SignalName(signal))};
}

// Sends one request and gives back its reply, or the failure. `reply` is written only on success,
// so a caller's earlier bytes survive a failure. A signal is looked for before sending, so one
// that has already come stops a run of requests between two of them, not in the middle of an
// exchange.
std::optional<Failure> Session::Ask(int station, const ByteArray &request, ByteArray &reply)
{
    if (auto f = Interrupted())
        return f;
    // The retries are spent inside this call. A whole reply that turns out not to fit the request
    // is judged afterwards and is not asked for again.
    Exchange ex = link_->Ask(request, ReplyWaitMs(), options_.retries);
    // A read's answer carries the words asked for; a write's repeats the
    // request's function, register and value.
    if (ex.status == ReplyStatus::Complete && !tq08link::ReplyFits(ex.reply, request))
        ex.status = ReplyStatus::Damaged;
    if (ex.status != ReplyStatus::Complete)
        return ReplyFailure(ex, station);
    reply = ex.reply;
    return std::nullopt;
}

std::optional<Failure> Session::Read(int station, uint16_t reg, uint16_t count, ByteArray &reply)
{
    return Ask(station, tq08::ReadRequest(station, reg, count), reply);
}

} // namespace tq08cli
