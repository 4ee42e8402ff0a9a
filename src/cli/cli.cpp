#include "cli/cli.h"

#include <optional>

#include <QCommandLineParser>
#include <QTextStream>

#include "cli/command.h"
#include "cli/command_table.h"
#include "cli/help.h"
#include "loopcheck/settling.h"
#include "module/words_text.h"
#include "ports/ports.h"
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
    const CommandEntry *h = FindCommand(command);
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
         << h->help << "\n\n";
    const QString text = parser_.helpText();
    const int at = text.indexOf(QLatin1String("Options:"));
    out_ << (at >= 0 ? text.mid(at) : text);
    out_.flush();
    return ExitOk;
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

// The values of the options every command takes, checked; the refusal's
// status when one is refused.
std::optional<int> Command::TakeCommonOptions()
{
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
    if (parser_.isSet(QStringLiteral("station"))) {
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
    return std::nullopt;
}

// The options every command takes.
static QList<QCommandLineOption> CommonOptions()
{
    return {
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
        {QStringLiteral("json"), QStringLiteral("Results as JSON on standard output.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Every frame sent and received on standard error, as the window's "
                        "monitor shows them.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    };
}

int Command::Run(const QStringList &args)
{
    parser_.setApplicationDescription(QString::fromLatin1(GeneralHelp));
    parser_.addPositionalArgument(QStringLiteral("command"), QStringLiteral("what to do"));
    const QList<QCommandLineOption> options = CommonOptions();
    parser_.addOptions(options);
    const QList<QCommandLineOption> ownOptions = CommandOptions();
    parser_.addOptions(ownOptions);

    if (!parser_.parse(QStringList{QStringLiteral("tq08r")} +
                       NegativeNumbersAsValues(args, options + ownOptions))) {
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
    const CommandEntry *entry = FindCommand(command_);
    if (!entry)
        return Usage(QStringLiteral("unknown command \"%1\": see tq08r --help").arg(command_));

    const bool stationGiven = parser_.isSet(QStringLiteral("station"));
    if (auto refused = TakeCommonOptions())
        return *refused;
    // The settling shapes a meter's readings: with --meter only.
    for (const QString &name : SettleOptionNames()) {
        if (parser_.isSet(name) && (!Takes(*entry, name) || !parser_.isSet(QStringLiteral("meter"))))
            return Usage(QStringLiteral("--%1 goes with %2 --meter only").arg(name, CommandsTaking(name)));
    }
    // Options that belong to some commands only.
    for (const QCommandLineOption &o : ownOptions) {
        const QString name = o.names().constFirst();
        if (parser_.isSet(name) && !Takes(*entry, name))
            return Usage(QStringLiteral("--%1 goes with %2 only").arg(name, CommandsTaking(name)));
    }
    const bool onBus = Takes(*entry, QStringLiteral("ports"));
    if (onBus && port_)
        return Usage(QStringLiteral("%1 takes --ports LIST, not --port").arg(command_));
    csv_ = parser_.isSet(QStringLiteral("csv"));
    if (csv_ && json_)
        return Usage(QStringLiteral("give --csv or --json, not both"));
    // Station 0 reaches every module on the line and each one acts on it: a
    // command that writes goes there only when asked to in so many words.
    if (entry->writes && !stationGiven)
        return Usage(QStringLiteral("%1 writes to the module: give its station (--station N), or "
                                    "--station 0 to write to every module on the line; tq08r "
                                    "scan --stations 1-254 finds them")
                         .arg(command_));
    if (!entry->arguments[0] && !pos.isEmpty())
        return Usage(QStringLiteral("%1 takes no argument \"%2\": see tq08r help %1")
                         .arg(command_, pos.join(QLatin1Char(' '))));
    return (this->*entry->run)(pos);
}

int Run(const QStringList &args, ISerialLibrary &library, IClock &clock, QTextStream &out,
        QTextStream &err)
{
    Command command(library, clock, out, err);
    return command.Run(args);
}

} // namespace tq08cli
