#include "cli/cli.h"

#include <optional>

#include <QCommandLineParser>
#include <QTextStream>

#include "cli/command.h"
#include "cli/help.h"
#include "cli/loopcheck.h"
#include "cli/meter_spec.h"
#include "cli/values.h"
#include "cli/watch/watch_options.h"
#include "module/line_codes.h"
#include "module/number_text.h"
#include "serial/clock.h"

namespace tq08cli
{

int Command::Usage(const QString &line)
{
    err_ << "tq08r: " << line << Qt::endl;
    return ExitUsage;
}

int Command::Fail(const Failure &f)
{
    err_ << "tq08r: " << f.line << Qt::endl;
    lastFailure_ = f.line;
    return f.code;
}

int Command::Help(const QString &command)
{
    const CommandHelp *h = FindHelp(command);
    if (!h) {
        out_ << "Usage: tq08r COMMAND [options]\n\n" << GeneralHelp << "\n\n";
        parser_.clearPositionalArguments();
        const QString text = parser_.helpText();
        // Only the options part of Qt's help; the usage line is ours.
        const int at = text.indexOf(QLatin1String("Options:"));
        out_ << (at >= 0 ? text.mid(at) : text);
        out_.flush();
        return ExitOk;
    }
    out_ << "Usage: tq08r " << h->name << (h->arguments[0] ? " " : "") << h->arguments
         << " [options]\n\n"
         << h->text << "\n\n";
    const QString text = parser_.helpText();
    const int at = text.indexOf(QLatin1String("Options:"));
    out_ << (at >= 0 ? text.mid(at) : text);
    out_.flush();
    return ExitOk;
}

// The commands that change something in the module.
static bool WritesToModule(const QString &command)
{
    return command == QLatin1String("set") || command == QLatin1String("apply") ||
           command == QLatin1String("restart") || command == QLatin1String("reset") ||
           command == QLatin1String("loopcheck");
}

// A negative number where a value goes ("set output CH1 -5") is that value,
// not an option: when one is given, the arguments that are no options go
// after "--", in their order, so that the parser takes them as they are.
static QStringList NegativeNumbersAsValues(const QStringList &args,
                                           const QList<QCommandLineOption> &options)
{
    QStringList withValue; // the names of the options that take a value
    for (const QCommandLineOption &o : options) {
        if (!o.valueName().isEmpty())
            withValue += o.names();
    }
    QStringList given, values;
    bool negative = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        if (a == QLatin1String("--")) {
            values += args.mid(i + 1);
            break;
        }
        const bool number = ParseNumber(a).has_value();
        if (a.size() > 1 && a.startsWith(QLatin1Char('-')) && !number) {
            given << a;
            // Its value is the next argument unless written with it.
            bool nextIsValue = false;
            if (a.startsWith(QLatin1String("--"))) {
                nextIsValue = !a.contains(QLatin1Char('=')) && withValue.contains(a.mid(2));
            } else {
                for (qsizetype j = 1; j < a.size(); ++j) {
                    if (withValue.contains(a.mid(j, 1))) {
                        nextIsValue = j == a.size() - 1;
                        break;
                    }
                }
            }
            if (nextIsValue && i + 1 < args.size())
                given << args[++i];
            continue;
        }
        negative = negative || (number && a.startsWith(QLatin1Char('-')));
        values << a;
    }
    if (!negative)
        return args;
    return given + QStringList{QStringLiteral("--")} + values;
}

int Command::Run(const QStringList &args)
{
    parser_.setApplicationDescription(QString::fromLatin1(GeneralHelp));
    parser_.addPositionalArgument(QStringLiteral("command"), QStringLiteral("what to do"));
    const QList<QCommandLineOption> options = {
        {{QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("Port: COM5, 5, a device path such as /dev/ttyUSB0, or a device server "
                        "tcp://HOST:PORT (RTU over TCP) or modbus-tcp://HOST:PORT (Modbus TCP "
                        "gateway); --baud, --parity and --stop do not apply to a network port."),
         QStringLiteral("port")},
        {{QStringLiteral("b"), QStringLiteral("baud")},
         QStringLiteral("The PC's baud rate (default 9600)."),
         QStringLiteral("rate")},
        {QStringLiteral("parity"), QStringLiteral("none, odd or even (default none)."),
         QStringLiteral("parity")},
        {QStringLiteral("stop"), QStringLiteral("Stop bits: 1 or 2 (default 1)."),
         QStringLiteral("bits")},
        {{QStringLiteral("s"), QStringLiteral("station")},
         QStringLiteral("The module's station address, 1 to 254; 0 reaches every module on "
                        "the line (reads default to 0: one module on the line answers it; a "
                        "command that writes needs --station)."),
         QStringLiteral("n")},
        {{QStringLiteral("u"), QStringLiteral("unit")},
         QStringLiteral("Output values as raw (0 to 16000, the default), V (0 to 10) or mA "
                        "(0 to 20)."),
         QStringLiteral("unit")},
        {{QStringLiteral("t"), QStringLiteral("timeout")},
         QStringLiteral("Milliseconds to wait for a reply (default 500; 1500 behind a Modbus TCP "
                        "gateway, where it is also scan's and inventory's wait per station)."),
         QStringLiteral("ms")},
        {{QStringLiteral("r"), QStringLiteral("retries")},
         QStringLiteral("Times to send again after no reply or a damaged one (default 2)."),
         QStringLiteral("n")},
        {QStringLiteral("wait"),
         QStringLiteral("reset: keep sending for up to this many seconds while the module is "
                        "switched on."),
         QStringLiteral("seconds")},
        {QStringLiteral("ports"),
         QStringLiteral("scan: the ports to try, comma separated (default: every port that "
                        "opens)."),
         QStringLiteral("list")},
        {QStringLiteral("rates"),
         QStringLiteral("scan: the rates to try, comma separated (default: the window's search "
                        "list)."),
         QStringLiteral("list")},
        {QStringLiteral("stations"),
         QStringLiteral("scan, inventory: the stations to ask, e.g. 1-254 or 1-10,20 (inventory "
                        "default 1-254)."),
         QStringLiteral("range")},
        {QStringLiteral("turnaround"),
         QStringLiteral("scan --stations, inventory: milliseconds a module is given to begin "
                        "its reply after the request (default 20)."),
         QStringLiteral("ms")},
        {QStringLiteral("record"),
         QStringLiteral("apply: append one JSON line per module to this file (the "
                        "commissioning record)."),
         QStringLiteral("file")},
        {QStringLiteral("csv"), QStringLiteral("inventory: the rows as CSV with a header row.")},
        {QStringLiteral("json"), QStringLiteral("Results as JSON on standard output.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Every frame sent and received on standard error, as the window's "
                        "monitor shows them.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    };
    parser_.addOptions(options);
    parser_.addOptions(LoopCheckOptions());
    parser_.addOptions(WatchOptions());
    parser_.addOptions(MeterOptions());

    if (!parser_.parse(QStringList{QStringLiteral("tq08r")} +
                       NegativeNumbersAsValues(args, options + LoopCheckOptions() + MeterOptions()))) {
        QString error = parser_.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        return Usage(error + QStringLiteral(": see tq08r --help"));
    }
    QStringList pos = parser_.positionalArguments();
    command_ = pos.isEmpty() ? QString() : pos.takeFirst().toLower();

    if (parser_.isSet(QStringLiteral("help")) || command_.isEmpty())
        return Help(command_);
    if (command_ == QLatin1String("help"))
        return Help(pos.isEmpty() ? QString() : pos[0].toLower());
    if (!FindHelp(command_))
        return Usage(QStringLiteral("unknown command \"%1\": see tq08r --help").arg(command_));

    json_ = parser_.isSet(QStringLiteral("json"));
    verbose_ = parser_.isSet(QStringLiteral("verbose"));
    if (parser_.isSet(QStringLiteral("port"))) {
        port_ = ParsePort(parser_.value(QStringLiteral("port")));
        if (!port_)
            return Usage(QStringLiteral("--port \"%1\" refused: give COM1 to COM100, 1 to 100, "
                                        "a device path, tcp://HOST:PORT or modbus-tcp://HOST:PORT")
                             .arg(parser_.value(QStringLiteral("port"))));
    }
    if (parser_.isSet(QStringLiteral("baud"))) {
        const auto rate = ParseInt32(parser_.value(QStringLiteral("baud")));
        if (!rate || *rate <= 0 || !PcCanOpen(*rate))
            return Usage(QStringLiteral("--baud \"%1\" refused: give a rate in bit/s such as 9600 "
                                        "or 19200")
                             .arg(parser_.value(QStringLiteral("baud"))));
        line_.baud = *rate;
    }
    if (parser_.isSet(QStringLiteral("parity"))) {
        const auto code = ParseParity(parser_.value(QStringLiteral("parity")));
        if (!code)
            return Usage(QStringLiteral("--parity \"%1\" refused: give none, odd or even")
                             .arg(parser_.value(QStringLiteral("parity"))));
        line_.parity = *code;
    }
    if (parser_.isSet(QStringLiteral("stop"))) {
        const auto bits = ParseStopBits(parser_.value(QStringLiteral("stop")));
        if (!bits)
            return Usage(QStringLiteral("--stop \"%1\" refused: give 1 or 2")
                             .arg(parser_.value(QStringLiteral("stop"))));
        line_.stopBits = *bits;
    }
    const bool stationGiven = parser_.isSet(QStringLiteral("station"));
    if (stationGiven) {
        const auto n = ParseNumber(parser_.value(QStringLiteral("station")));
        const auto s = n ? RoundToInt32(*n) : std::nullopt;
        if (!s || *s != *n || *s < tq08::BroadcastStation || *s > tq08::LastStation)
            return Usage(QStringLiteral("--station \"%1\" refused: give 1 to 254, or 0 for any "
                                        "module")
                             .arg(parser_.value(QStringLiteral("station"))));
        station_ = *s;
    }
    if (parser_.isSet(QStringLiteral("unit"))) {
        const auto unit = ParseUnit(parser_.value(QStringLiteral("unit")));
        if (!unit)
            return Usage(QStringLiteral("--unit \"%1\" refused: give raw, V or mA")
                             .arg(parser_.value(QStringLiteral("unit"))));
        unit_ = *unit;
    }
    if (parser_.isSet(QStringLiteral("timeout"))) {
        const auto ms = ParseInt32(parser_.value(QStringLiteral("timeout")));
        if (!ms || *ms < 1 || *ms > 60000)
            return Usage(QStringLiteral("--timeout \"%1\" refused: give milliseconds, 1 to 60000")
                             .arg(parser_.value(QStringLiteral("timeout"))));
        timeoutMs_ = *ms;
    }
    if (parser_.isSet(QStringLiteral("retries"))) {
        const auto n = ParseInt32(parser_.value(QStringLiteral("retries")));
        if (!n || *n < 0 || *n > 100)
            return Usage(QStringLiteral("--retries \"%1\" refused: give 0 to 100")
                             .arg(parser_.value(QStringLiteral("retries"))));
        retries_ = *n;
    }
    // Options that belong to one command only.
    if (parser_.isSet(QStringLiteral("wait")) && command_ != QLatin1String("reset"))
        return Usage(QStringLiteral("--wait goes with reset only"));
    const bool onBus = command_ == QLatin1String("scan") || command_ == QLatin1String("inventory");
    if ((parser_.isSet(QStringLiteral("ports")) || parser_.isSet(QStringLiteral("rates"))) &&
        !onBus)
        return Usage(QStringLiteral("--ports and --rates go with scan and inventory only"));
    if (onBus && port_)
        return Usage(QStringLiteral("%1 takes --ports LIST, not --port").arg(command_));
    if ((parser_.isSet(QStringLiteral("stations")) || parser_.isSet(QStringLiteral("turnaround"))) &&
        !onBus)
        return Usage(QStringLiteral("--stations and --turnaround go with scan and inventory only"));
    if (parser_.isSet(QStringLiteral("turnaround")) && command_ == QLatin1String("scan") &&
        !parser_.isSet(QStringLiteral("stations")))
        return Usage(QStringLiteral("--turnaround goes with scan --stations"));
    if (parser_.isSet(QStringLiteral("record")) && command_ != QLatin1String("apply"))
        return Usage(QStringLiteral("--record goes with apply only"));
    csv_ = parser_.isSet(QStringLiteral("csv"));
    if (csv_ && command_ != QLatin1String("inventory"))
        return Usage(QStringLiteral("--csv goes with inventory only"));
    if (csv_ && json_)
        return Usage(QStringLiteral("give --csv or --json, not both"));
    if (const QString o = LoopCheckOptionGiven(parser_);
        !o.isEmpty() && command_ != QLatin1String("loopcheck"))
        return Usage(QStringLiteral("%1 goes with loopcheck only").arg(o));
    // The meter's options.
    if (parser_.isSet(QStringLiteral("meter")) && command_ != QLatin1String("loopcheck") &&
        command_ != QLatin1String("meter"))
        return Usage(QStringLiteral("--meter goes with loopcheck and meter only"));
    if (parser_.isSet(QStringLiteral("scan")) && command_ != QLatin1String("meter"))
        return Usage(QStringLiteral("--scan goes with meter only"));
    for (const char *settle : {"settle-readings", "settle-band", "settle-timeout"}) {
        if (parser_.isSet(QLatin1String(settle)) &&
            (command_ != QLatin1String("loopcheck") || !parser_.isSet(QStringLiteral("meter"))))
            return Usage(QStringLiteral("--%1 goes with loopcheck --meter only")
                             .arg(QLatin1String(settle)));
    }
    if (const QString o = WatchOptionGiven(parser_); !o.isEmpty() && command_ != QLatin1String("watch"))
        return Usage(QStringLiteral("%1 goes with watch only").arg(o));
    // Station 0 reaches every module on the line and each one acts on it: a
    // command that writes goes there only when asked to in so many words.
    if (WritesToModule(command_) && !stationGiven)
        return Usage(QStringLiteral("%1 writes to the module: give its station (--station N), or "
                                    "--station 0 to write to every module on the line; tq08r "
                                    "scan --stations 1-254 finds them")
                         .arg(command_));

    const bool noArguments = command_ == QLatin1String("ports") ||
                             command_ == QLatin1String("restart") ||
                             command_ == QLatin1String("reset") ||
                             command_ == QLatin1String("scan") || command_ == QLatin1String("show") ||
                             command_ == QLatin1String("inventory") ||
                             command_ == QLatin1String("watch");
    if (noArguments && !pos.isEmpty())
        return Usage(QStringLiteral("%1 takes no argument \"%2\": see tq08r help %1")
                         .arg(command_, pos.join(QLatin1Char(' '))));
    if (command_ == QLatin1String("ports"))
        return Ports();
    if (command_ == QLatin1String("get"))
        return Get(pos);
    if (command_ == QLatin1String("set"))
        return Set(pos);
    if (command_ == QLatin1String("restart"))
        return Restart();
    if (command_ == QLatin1String("reset"))
        return Reset();
    if (command_ == QLatin1String("scan"))
        return parser_.isSet(QStringLiteral("stations")) ? ScanStations() : Scan();
    if (command_ == QLatin1String("inventory"))
        return Inventory();
    if (command_ == QLatin1String("show"))
        return Show();
    if (command_ == QLatin1String("loopcheck"))
        return LoopCheck(pos);
    if (command_ == QLatin1String("watch"))
        return Watch();
    if (command_ == QLatin1String("meter"))
        return Meter(pos);
    return Apply(pos);
}

int Run(const QStringList &args, ISerialLibrary &library, IClock &clock, QTextStream &out,
        QTextStream &err)
{
    Command command(library, clock, out, err);
    return command.Run(args);
}

} // namespace tq08cli
