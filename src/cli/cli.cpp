/*
 * Turns one command line into one call of a command's entry and gives back its exit status. The
 * arguments are first reordered where a negative number would look like an option, then parsed by
 * Qt, and a request for help is answered before any option value is checked. The common options
 * are checked next, then whether the options given suit the command and each other, and a refusal
 * along the way ends the run with one line on the error stream and ExitUsage. Only after these
 * checks is the Session built, which carries the ports, the streams and the checked options into
 * the command. The command table decides which options and arguments a command takes, so the
 * checks here ask it instead of naming commands.
 */
#include "cli/cli.h"

#include <optional>

#include <QCommandLineParser>
#include <QTextStream>

#include "cli/session.h"
#include "cli/command_table.h"
#include "cli/help.h"
#include "doctor/machine_facts.h"
#include "loopcheck/settling.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "module/line_codes.h"
#include "module/number_text.h"

namespace tq08cli
{

namespace
{

// Qt::endl flushes as well as ending the line, so the refusal is out before the program ends. The
// status is returned so that a caller can write the line and leave in one statement.
int Usage(QTextStream &err, const QString &line)
{
    err << "tq08r: " << line << Qt::endl;
    return ExitUsage;
}

// A command that is not in the table, the empty one included, gets the general help, and the
// status is ExitOk either way. The options printed are all those registered with the parser, so
// Run adds them before it comes here.
int Help(QCommandLineParser &parser, QTextStream &out, const QString &command)
{
    const CommandEntry *h = FindCommand(command);
    if (!h) {
        out << "Usage: tq08r COMMAND [options]\n\n" << GeneralHelp << "\n\n";
        // Qt lists positional arguments after the options, so the text kept from "Options:" on
        // would otherwise end with a section about "command".
        parser.clearPositionalArguments();
        const QString text = parser.helpText();
        // Only the options part of Qt's help; the usage line is ours.
        const int at = text.indexOf(QLatin1String("Options:"));
        // Where the heading is not found, as when Qt's texts are translated, indexOf gives -1 and
        // the whole text is printed rather than nothing.
        out << (at >= 0 ? text.mid(at) : text);
        out.flush();
        return ExitOk;
    }
    out << "Usage: tq08r " << h->name << (h->arguments[0] ? " " : "") << h->arguments
         << " [options]\n\n"
         << h->help << "\n\n";
    const QString text = parser.helpText();
    const int at = text.indexOf(QLatin1String("Options:"));
    out << (at >= 0 ? text.mid(at) : text);
    out.flush();
    return ExitOk;
}

// A negative number where a value goes ("set output CH1 -5") is that value,
// not an option: when one is given, the arguments that are no options go
// after "--", in their order, so that the parser takes them as they are.
QStringList NegativeNumbersAsValues(const QStringList &args,
                                           const QList<QCommandLineOption> &options)
{
    // Qt's names carry no dashes ("s", "station"), which is why the dashes are cut off below
    // before a name is looked up here.
    QStringList withValue; // the names of the options that take a value
    for (const QCommandLineOption &o : options) {
        if (!o.valueName().isEmpty())
            withValue += o.names();
    }
    QStringList given, values;
    bool negative = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // The user's own "--" is dropped and what follows is kept as values, because the result
        // gets a "--" of its own. Numbers after it do not set `negative`: the parser already takes
        // them as values.
        if (a == QLatin1String("--")) {
            values += args.mid(i + 1);
            break;
        }
        // This test is what tells "-5" from "-s": a text that reads as a number is a value even
        // with its dash. A lone "-" is a value too, by the size check below.
        const bool number = ParseNumber(a).has_value();
        if (a.size() > 1 && a.startsWith(QLatin1Char('-')) && !number) {
            given << a;
            // Its value is the next argument unless written with it.
            bool nextIsValue = false;
            if (a.startsWith(QLatin1String("--"))) {
                // "--station 3" takes the next argument along; "--station=3" already holds its
                // value.
                nextIsValue = !a.contains(QLatin1Char('=')) && withValue.contains(a.mid(2));
            } else {
                // Short options may be run together, and the first one that takes a value claims
                // the rest. In "-vs 3" the s comes last, so 3 is its value; in "-s3" the value is
                // written with it and the next argument stands for itself.
                for (qsizetype j = 1; j < a.size(); ++j) {
                    if (withValue.contains(a.mid(j, 1))) {
                        nextIsValue = j == a.size() - 1;
                        break;
                    }
                }
            }
            // The value goes with its option whatever it looks like, so a negative number given to
            // an option does not count as a negative argument. An option at the very end without
            // its value is left for the parser to refuse.
            if (nextIsValue && i + 1 < args.size())
                given << args[++i];
            continue;
        }
        negative = negative || (number && a.startsWith(QLatin1Char('-')));
        values << a;
    }
    // Without a negative number the arguments reach the parser exactly as typed, a "--" of the
    // user's included.
    if (!negative)
        return args;
    // "set output CH1 -5 -s 3" becomes "-s 3 -- set output CH1 -5". The command's name moves
    // behind "--" as well, but it stays the first positional argument, which Run relies on.
    return given + QStringList{QStringLiteral("--")} + values;
}

// The values of the options every command takes, checked; the refusal's
// status when one is refused.
std::optional<int> TakeCommonOptions(const QCommandLineParser &parser, QTextStream &err,
                                     CommonOptions &o)
{
    // Binds the error stream so that each refusal below needs its line only. The call inside is
    // qualified because the lambda's own name already hides the function.
    auto Usage = [&err](const QString &line) { return tq08cli::Usage(err, line); };
    o.json = parser.isSet(QStringLiteral("json"));
    o.verbose = parser.isSet(QStringLiteral("verbose"));
    // The values alone cannot tell a default from the same value typed out, so what was given is
    // noted apart. Run needs this for the station: 0 by default is refused for a command that
    // writes, 0 on request is not.
    o.lineGiven = parser.isSet(QStringLiteral("baud")) || parser.isSet(QStringLiteral("parity")) ||
                  parser.isSet(QStringLiteral("stop"));
    o.stationGiven = parser.isSet(QStringLiteral("station"));
    o.timeoutGiven = parser.isSet(QStringLiteral("timeout"));
    o.retriesGiven = parser.isSet(QStringLiteral("retries"));
    if (parser.isSet(QStringLiteral("port"))) {
        o.port = ParsePort(parser.value(QStringLiteral("port")));
        if (!o.port)
            return Usage(QStringLiteral("--port \"%1\" refused: give COM1 to COM100, 1 to 100, "
                                        "a device path, tcp://HOST:PORT or modbus-tcp://HOST:PORT")
                             .arg(parser.value(QStringLiteral("port"))));
    }
    if (parser.isSet(QStringLiteral("baud"))) {
        const auto rate = ParseInt32(parser.value(QStringLiteral("baud")));
        // The order matters: the rate is read only once it is known to have parsed, and PcCanOpen
        // is asked about positive rates only.
        if (!rate || *rate <= 0 || !PcCanOpen(*rate))
            return Usage(QStringLiteral("--baud \"%1\" refused: give a rate in bit/s such as 9600 "
                                        "or 19200")
                             .arg(parser.value(QStringLiteral("baud"))));
        o.line.baud = *rate;
    }
    if (parser.isSet(QStringLiteral("parity"))) {
        const auto code = ParseParity(parser.value(QStringLiteral("parity")));
        if (!code)
            return Usage(QStringLiteral("--parity \"%1\" refused: give none, odd or even")
                             .arg(parser.value(QStringLiteral("parity"))));
        o.line.parity = *code;
    }
    if (parser.isSet(QStringLiteral("stop"))) {
        const auto bits = ParseStopBits(parser.value(QStringLiteral("stop")));
        if (!bits)
            return Usage(QStringLiteral("--stop \"%1\" refused: give 1 or 2")
                             .arg(parser.value(QStringLiteral("stop"))));
        o.line.stopBits = *bits;
    }
    if (parser.isSet(QStringLiteral("station"))) {
        const auto n = ParseNumber(parser.value(QStringLiteral("station")));
        const auto s = n ? RoundToInt32(*n) : std::nullopt;
        // The rounded number must equal the one given, so a fraction such as 2.5 is refused
        // instead of reaching a neighbouring station.
        if (!s || *s != *n || *s < tq08::BroadcastStation || *s > tq08::LastStation)
            return Usage(QStringLiteral("--station \"%1\" refused: give 1 to 254, or 0 for any "
                                        "module")
                             .arg(parser.value(QStringLiteral("station"))));
        o.station = *s;
    }
    if (parser.isSet(QStringLiteral("unit"))) {
        const auto unit = ParseUnit(parser.value(QStringLiteral("unit")));
        if (!unit)
            return Usage(QStringLiteral("--unit \"%1\" refused: give raw, V or mA")
                             .arg(parser.value(QStringLiteral("unit"))));
        o.unit = *unit;
    }
    if (parser.isSet(QStringLiteral("timeout"))) {
        const auto ms = ParseInt32(parser.value(QStringLiteral("timeout")));
        if (!ms || *ms < 1 || *ms > 60000)
            return Usage(QStringLiteral("--timeout \"%1\" refused: give milliseconds, 1 to 60000")
                             .arg(parser.value(QStringLiteral("timeout"))));
        o.timeoutMs = *ms;
    }
    if (parser.isSet(QStringLiteral("echo"))) {
        // Upper and lower case are alike here. "auto" sets nothing and so leaves the mode that
        // CommonOptions starts with.
        const QString echo = parser.value(QStringLiteral("echo")).toLower();
        if (echo == QLatin1String("on"))
            o.echo = tq08link::EchoMode::On;
        else if (echo == QLatin1String("off"))
            o.echo = tq08link::EchoMode::Off;
        else if (echo != QLatin1String("auto"))
            return Usage(QStringLiteral("--echo \"%1\" refused: give on, off or auto")
                             .arg(parser.value(QStringLiteral("echo"))));
    }
    if (parser.isSet(QStringLiteral("retries"))) {
        const auto n = ParseInt32(parser.value(QStringLiteral("retries")));
        if (!n || *n < 0 || *n > 100)
            return Usage(QStringLiteral("--retries \"%1\" refused: give 0 to 100")
                             .arg(parser.value(QStringLiteral("retries"))));
        o.retries = *n;
    }
    return std::nullopt;
}

// The options every command takes.
QList<QCommandLineOption> CommonOptionList()
{
    // An option with a value name, the last text of its entry, takes a value;
    // NegativeNumbersAsValues goes by the same mark, so an entry must not leave it out. Help is
    // listed as an ordinary option because Run answers it with its own text.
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
        {QStringLiteral("echo"),
         QStringLiteral("Whether the line hands back what the PC sends (a 2-wire RS-485 adapter "
                        "that listens while it sends): auto (the default) finds it out, on and "
                        "off say it. Its echo is taken off before the reply. Serial lines and "
                        "tcp:// only."),
         QStringLiteral("on|off|auto")},
        {QStringLiteral("json"), QStringLiteral("Results as JSON on standard output.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Every frame sent and received on standard error, as the window's "
                        "monitor shows them.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    };
}

// The values of the options of `entry`'s own, as given.
OwnOptions OwnOptionsOf(const QCommandLineParser &parser, const CommandEntry &entry)
{
    // Both are keyed by an option's first name, the one without dashes that comes first in its
    // list. An option that was not given still has an entry in `values`, with the default Qt holds
    // for it, and `given` tells the two apart.
    QSet<QString> given;
    QHash<QString, QString> values;
    if (entry.options) {
        for (const QCommandLineOption &o : entry.options()) {
            const QString name = o.names().constFirst();
            if (parser.isSet(name))
                given.insert(name);
            values.insert(name, parser.value(name));
        }
    }
    return OwnOptions(std::move(given), std::move(values));
}

} // namespace

int Run(const QStringList &args, PortLibrary &ports, QTextStream &out,
        QTextStream &err)
{
    return Run(args, ports, out, err, RealMachine());
}

int Run(const QStringList &args, PortLibrary &ports, QTextStream &out, QTextStream &err,
        const MachineFacts &machine)
{
    auto Usage = [&err](const QString &line) { return tq08cli::Usage(err, line); };
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(GeneralHelp));
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("what to do"));
    const QList<QCommandLineOption> options = CommonOptionList();
    parser.addOptions(options);
    // The options of all commands are registered, not just this one's, since the command is known
    // only after parsing. One that belongs elsewhere is therefore parsed here and refused further
    // down with the names of the commands that take it.
    const QList<QCommandLineOption> ownOptions = CommandOptions();
    parser.addOptions(ownOptions);

    // Qt skips the first argument as the program's name, which `args` lacks, so one is put in
    // front. parse() reports an error back, where process() would print it and end the program
    // itself.
    if (!parser.parse(QStringList{QStringLiteral("tq08r")} +
                       NegativeNumbersAsValues(args, options + ownOptions))) {
        QString error = parser.errorText();
        // Qt's sentence ends with a full stop, which has to go before the hint is joined on with a
        // colon.
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        return Usage(error + QStringLiteral(": see tq08r --help"));
    }
    QStringList pos = parser.positionalArguments();
    // After this `pos` holds the command's arguments alone, and the command's name is compared in
    // lower case.
    const QString command_ = pos.isEmpty() ? QString() : pos.takeFirst().toLower();

    // Help comes before the checks, so a bad value such as "--baud x" next to --help does not keep
    // it from being shown. An empty command line gets the general help and ExitOk.
    if (parser.isSet(QStringLiteral("help")) || command_.isEmpty())
        return Help(parser, out, command_);
    if (command_ == QLatin1String("help"))
        return Help(parser, out, pos.isEmpty() ? QString() : pos[0].toLower());
    const CommandEntry *entry = FindCommand(command_);
    if (!entry)
        return Usage(QStringLiteral("unknown command \"%1\": see tq08r --help").arg(command_));

    CommonOptions common;
    if (auto refused = TakeCommonOptions(parser, err, common))
        return *refused;
    // The settling shapes a meter's readings: with --meter only.
    for (const QString &name : SettleOptionNames()) {
        // This comes before the general check below because it is stricter: an option of the
        // settling is refused without --meter even for a command that takes it.
        if (parser.isSet(name) && (!Takes(*entry, name) || !parser.isSet(QStringLiteral("meter"))))
            return Usage(QStringLiteral("--%1 goes with %2 --meter only").arg(name, CommandsTaking(name)));
    }
    // Options that belong to some commands only.
    for (const QCommandLineOption &o : ownOptions) {
        const QString name = o.names().constFirst();
        if (parser.isSet(name) && !Takes(*entry, name))
            return Usage(QStringLiteral("--%1 goes with %2 only").arg(name, CommandsTaking(name)));
    }
    // Taking --ports is what marks a command as one for several ports, and such a command has no
    // use for a single --port.
    const bool onBus = Takes(*entry, QStringLiteral("ports"));
    if (onBus && common.port)
        return Usage(QStringLiteral("%1 takes --ports LIST, not --port").arg(command_));
    if (parser.isSet(QStringLiteral("csv")) && common.json)
        return Usage(QStringLiteral("give --csv or --json, not both"));
    // Station 0 reaches every module on the line and each one acts on it: a
    // command that writes goes there only when asked to in so many words.
    if (entry->writes && !common.stationGiven)
        return Usage(QStringLiteral("%1 writes to the module: give its station (--station N), or "
                                    "--station 0 to write to every module on the line; tq08r "
                                    "scan --stations 1-254 finds them")
                         .arg(command_));
    // An empty argument text in the table means that the command takes none, so a stray word is
    // refused here and the command need not look for it.
    if (!entry->arguments[0] && !pos.isEmpty())
        return Usage(QStringLiteral("%1 takes no argument \"%2\": see tq08r help %1")
                         .arg(command_, pos.join(QLatin1Char(' '))));
    // From here on a command reads the options as checked: the common ones
    // and its own entry's.
    Session session(ports, out, err, std::move(common), OwnOptionsOf(parser, *entry), machine);
    // The command's own result is the exit status. `common` has been moved into the session and
    // must not be read any more at this point.
    return entry->run(session, pos);
}

} // namespace tq08cli
