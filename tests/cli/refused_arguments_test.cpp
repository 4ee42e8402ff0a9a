// Arguments the command line refuses: each with its one line on standard
// error and exit status 2, before any port is opened or anything is sent.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "cli/cli.h"
#include "support/fake_port_library.h"
#include "cli/refusal_run.h"

namespace
{

// Runs command lines through tq08cli::Run inside the test process, with both output streams caught
// in strings, and checks the exit status and the text that come back. The refusal test builds one
// table of cases, part of it from settings files written to a temporary folder, and hands each
// case to RunRefused, where a request for a port is itself a failure. The help test goes through
// RunCli instead, with one fake port library shared by its runs, so that a single check at the end
// covers them together. The settings files must be on disk before the table runs, since the cases
// name them by path.
struct Outcome {
    int status = -1;
    QString out;
    QString err;
};

// Takes the library from the caller, unlike RunRefused, which builds its own for each run. The
// caller can therefore use one library for several runs and question it afterwards.
Outcome RunCli(const QStringList &args, PortLibrary &lib)
{
    QString out;
    QString err;
    QTextStream outStream(&out);
    QTextStream errStream(&err);
    Outcome o;
    o.status = tq08cli::Run(args, lib, outStream, errStream);
    // Both streams write into the local strings through pointers, so the strings are copied into
    // the result only after the flush, when they hold all that Run wrote.
    outStream.flush();
    errStream.flush();
    o.out = out;
    o.err = err;
    return o;
}

// One row of the refusal table: the arguments as typed after the program's name, and the start of
// the error line they must give.
struct Refusal {
    QStringList args;
    // Null marks an apply case whose text depends on a path known only at run time; the loop then
    // takes the message from `files`. Being a prefix, a message may stop early: "--listen \"31\"
    // refused" leaves the rest of that line unchecked, while the "-1" case also pins the range.
    const char *message; // the whole line after "tq08r: " starts with this
};

// Owns the temporary folder for the settings files. The folder is deleted with the fixture, so
// paths returned by File are good only within the test that made them.
class RefusedArguments : public ::testing::Test
{
protected:
    QTemporaryDir dir;

    // Writes `content` under `name` in the temporary folder and returns the full path. The QFile
    // is closed by its destructor on return, so the content is on disk before the command line
    // under test reads it. A second call with the same name would replace the first file, so each
    // case needs its own name.
    QString File(const char *name, const QByteArray &content)
    {
        const QString path = dir.filePath(QLatin1String(name));
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
};

TEST_F(RefusedArguments, EachGivesOneLineAndStatusTwoAndNothingIsSent)
{
    // Most cases carry a port so that the refusal reached is the one being tested; without it "get
    // baud" stops at "no port given", which has a case of its own.
    const QString p = QStringLiteral("--port=3");
    const QString w = QStringLiteral("--station=1"); // a command that writes needs one
    // Each settings file holds one fault and is otherwise acceptable, so the message expected for
    // it can come from that fault alone. Here "station" is a good key and "speed" is the one
    // refused.
    const QString badKey = File("bad-key.json", R"({"station": 5, "speed": 9600})");
    const QString badStation = File("bad-station.json", R"({"station": 255})");
    const QString badBaud = File("bad-baud.json", R"({"baud": 43000})");
    const QString badParity = File("bad-parity.json", R"({"parity": "mark"})");
    const QString badStop = File("bad-stop.json", R"({"stop": 1.5})");
    const QString badUnit = File("bad-unit.json", R"({"unit": "A"})");
    const QString badChannel = File("bad-channel.json", R"({"powerup": {"CH5": 1}})");
    // The unit in the file decides the range: 10.5 counts as volts here and exceeds 10. The
    // powerup value in last-bad.json comes with no unit, and its message reports -1 as raw.
    const QString badValue = File("bad-value.json", R"({"unit": "V", "powerup": {"CH1": 10.5}})");
    // A number in quotes is a JSON string, and it is refused even though its text reads as a valid
    // value.
    const QString textValue = File("text-value.json", R"({"powerup": {"CH2": "5"}})");
    const QString notJson = File("not-json.json", "station = 5");
    // The fault stands after a valid station and baud rate. The file must be refused as a whole,
    // with nothing sent for the good entries ahead of the bad one.
    const QString lastBad =
        File("last-bad.json", R"({"station": 5, "baud": 19200, "powerup": {"CH4": -1}})");

    // Some rows also fix the order of the checks. "apply missing.json" without a station must ask
    // for the station, and only with one does it report "cannot read", so the station is required
    // before the file is looked at. Limits are tested just outside: --reads takes 3 to 500 and is
    // tried with 2 and 501, raw output ends at 16000 and is tried with 16001. The --duration limit
    // of 2678400 is 31 days of 86400 seconds.
    const std::vector<Refusal> cases = {
        {{QStringLiteral("frobnicate"), p}, "unknown command \"frobnicate\": see tq08r --help"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--colour")},
         "Unknown option 'colour': see tq08r --help"},
        {{QStringLiteral("get"), p}, "get what? give baud"},
        {{QStringLiteral("watch"), p, QStringLiteral("--station=3")},
         "watch only listens: --station has no meaning here"},
        {{QStringLiteral("watch"), p, QStringLiteral("--pcap=/nonexistent-folder/line.pcap")},
         "--pcap \"/nonexistent-folder/line.pcap\" cannot be written"},
        {{QStringLiteral("watch"), p, QStringLiteral("--reply-timeout=0")},
         "--reply-timeout \"0\" refused"},
        {{QStringLiteral("watch"), p, QStringLiteral("--duration=1e99")},
         "--duration \"1e99\" refused: give seconds, more than 0 and at most 2678400 (31 days; "
         "without --duration the watch goes on until Ctrl+C)"},
        {{QStringLiteral("watch"), p, QStringLiteral("--duration=0")},
         "--duration \"0\" refused: give seconds, more than 0 and at most 2678400"},
        {{QStringLiteral("get"), QStringLiteral("baud"), p, QStringLiteral("--duration=5")},
         "--duration goes with watch only"},
        {{QStringLiteral("doctor"), p, QStringLiteral("--listen=-1")},
         "--listen \"-1\" refused: give seconds, 0 to 30"},
        {{QStringLiteral("doctor"), p, QStringLiteral("--listen=31")}, "--listen \"31\" refused"},
        {{QStringLiteral("doctor"), p, QStringLiteral("--reads=2")},
         "--reads \"2\" refused: give 3 to 500"},
        {{QStringLiteral("doctor"), p, QStringLiteral("--reads=many")}, "--reads \"many\" refused"},
        {{QStringLiteral("doctor"), p, QStringLiteral("--reads=501")}, "--reads \"501\" refused"},
        {{QStringLiteral("doctor"), p, QStringLiteral("--station=1"), QStringLiteral("--stations=1-3")},
         "give --station N or --stations RANGE, not both"},
        {{QStringLiteral("doctor"), p, QStringLiteral("--stations=0-3")}, "--stations: \"0-3\" is no station"},
        {{QStringLiteral("doctor"), QStringLiteral("now"), p}, "doctor takes no argument \"now\""},
        {{QStringLiteral("get"), QStringLiteral("baud"), p, QStringLiteral("--fix")},
         "--fix goes with doctor only"},
        {{QStringLiteral("scan"), QStringLiteral("--listen=2")}, "--listen goes with doctor and book only"},
        {{QStringLiteral("get"), QStringLiteral("speed"), p}, "cannot get \"speed\""},
        {{QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("CH5"), p},
         "unknown channel \"CH5\": give CH1, CH2, CH3 or CH4"},
        {{QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("0"), p},
         "unknown channel \"0\""},
        {{QStringLiteral("get"), QStringLiteral("powerup"), p}, "get powerup needs a channel"},
        {{QStringLiteral("get"), QStringLiteral("output"), QStringLiteral("CH1"),
          QStringLiteral("5"), p},
         "get output takes no value: did you mean set output?"},
        {{QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
          QStringLiteral("five"), p, w},
         "\"five\" is no number"},
        {{QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
          QStringLiteral("0x10"), p, w},
         "\"0x10\" is no number"},
        {{QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
          QStringLiteral("16001"), p, w},
         "16001 raw is out of range: give 0 to 16000 (raw)"},
        {{QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH2"),
          QStringLiteral("10.001"), QStringLiteral("--unit=V"), p, w},
         "10.001 V is out of range: give 0 to 10 V"},
        {{QStringLiteral("set"), QStringLiteral("powerup"), QStringLiteral("CH3"),
          QStringLiteral("21"), QStringLiteral("-u"), QStringLiteral("mA"), p, w},
         "21 mA is out of range: give 0 to 20 mA"},
        {{QStringLiteral("set"), QStringLiteral("powerup"), QStringLiteral("CH3"), p, w},
         "set powerup needs a channel and a value"},
        {{QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
          QStringLiteral("5"), QStringLiteral("--unit=volt"), p, w},
         "--unit \"volt\" refused: give raw, V or mA"},
        {{QStringLiteral("set"), QStringLiteral("baud"), QStringLiteral("43000"), p, w},
         "a PC cannot open 43000 bit/s"},
        {{QStringLiteral("set"), QStringLiteral("baud"), QStringLiteral("56000"), p, w},
         "a PC cannot open 56000 bit/s"},
        {{QStringLiteral("set"), QStringLiteral("baud"), QStringLiteral("300"), p, w},
         "the module has no baud rate \"300\""},
        {{QStringLiteral("set"), QStringLiteral("parity"), QStringLiteral("mark"), p, w},
         "unknown parity \"mark\": give none, odd or even"},
        {{QStringLiteral("set"), QStringLiteral("stop"), QStringLiteral("1.5"), p, w},
         "stop bits \"1.5\" refused: give 1 or 2"},
        {{QStringLiteral("set"), QStringLiteral("station"), QStringLiteral("0"), p, w},
         "station \"0\" refused: give a whole number from 1 to 254"},
        {{QStringLiteral("set"), QStringLiteral("station"), QStringLiteral("255"), p, w},
         "station \"255\" refused"},
        {{QStringLiteral("set"), QStringLiteral("station"), QStringLiteral("2.5"), p, w},
         "station \"2.5\" refused"},
        {{QStringLiteral("set"), QStringLiteral("id"), QStringLiteral("5"), p, w},
         "the random ID is read only: use get id"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--port=COM0")},
         "--port \"COM0\" refused: give COM1 to COM100"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--port=COM101")},
         "--port \"COM101\" refused"},
        {{QStringLiteral("get"), QStringLiteral("baud")}, "no port given: add --port COM5"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--baud=12345"), p},
         "--baud \"12345\" refused"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--parity=space"), p},
         "--parity \"space\" refused: give none, odd or even"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--stop=3"), p},
         "--stop \"3\" refused: give 1 or 2"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--station=255"), p},
         "--station \"255\" refused: give 1 to 254, or 0 for any module"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--timeout=0"), p},
         "--timeout \"0\" refused"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--retries=-1"), p},
         "--retries \"-1\" refused: give 0 to 100"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--echo=sometimes"), p},
         "--echo \"sometimes\" refused: give on, off or auto"},
        {{QStringLiteral("get"), QStringLiteral("baud"), QStringLiteral("--wait=5"), p},
         "--wait goes with reset only"},
        {{QStringLiteral("reset"), QStringLiteral("--wait=soon"), p, w}, "--wait \"soon\" refused"},
        {{QStringLiteral("reset"), QStringLiteral("--wait=3601"), p, w}, "--wait \"3601\" refused"},
        {{QStringLiteral("restart"), QStringLiteral("now"), p, w},
         "restart takes no argument \"now\""},
        {{QStringLiteral("scan"), QStringLiteral("--rates=9600,43000")},
         "--rates: a PC cannot open 43000 bit/s"},
        {{QStringLiteral("scan"), QStringLiteral("--rates=fast")}, "--rates: give bit/s"},
        {{QStringLiteral("scan"), QStringLiteral("--ports=COM3,COM200")},
         "--ports: \"COM200\" is no port"},
        {{QStringLiteral("scan"), p}, "scan takes --ports LIST, not --port"},
        {{QStringLiteral("apply"), p, w}, "apply needs one settings file"},
        {{QStringLiteral("set"), QStringLiteral("output"), QStringLiteral("CH1"),
          QStringLiteral("5"), p},
         "set writes to the module: give its station (--station N), or --station 0 to write "
         "to every module on the line; tq08r scan --stations 1-254 finds them"},
        {{QStringLiteral("set"), QStringLiteral("station"), QStringLiteral("5"), p},
         "set writes to the module: give its station"},
        {{QStringLiteral("restart"), p}, "restart writes to the module: give its station"},
        {{QStringLiteral("reset"), QStringLiteral("--wait=5"), p},
         "reset writes to the module: give its station"},
        {{QStringLiteral("apply"), dir.filePath(QStringLiteral("missing.json")), p},
         "apply writes to the module: give its station"},
        {{QStringLiteral("apply"), dir.filePath(QStringLiteral("missing.json")), p, w},
         "cannot read "},
    };
    // Each settings file with the text expected after its path. A message that begins with a quote
    // names a key in the file; one that does not speaks of the file itself. The loop joins the two
    // kinds differently.
    const std::vector<std::pair<QString, const char *>> files = {
        {badKey, "\"speed\" is no setting"},
        {badStation, "\"station\" must be a whole number from 1 to 254"},
        {badBaud, "\"baud\" must be 1200, 2400"},
        {badParity, "\"parity\" must be \"none\", \"odd\" or \"even\""},
        {badStop, "\"stop\" must be 1 or 2"},
        {badUnit, "\"unit\" must be \"raw\", \"V\" or \"mA\""},
        {badChannel, "\"powerup.CH5\" is no channel: use CH1 to CH4"},
        {badValue, "\"powerup.CH1\" (10.5 V) is out of range: give 0 to 10 V"},
        {textValue, "\"powerup.CH2\" must be a number"},
        {lastBad, "\"powerup.CH4\" (-1 raw) is out of range"},
        {notJson, "is no JSON object (illegal value at offset 1)"},
    };
    std::vector<Refusal> all = cases;
    // These rows go in after `cases` and in the order of `files`, which is what lets the loop pair
    // them up again by counting.
    for (const auto &[path, message] : files)
        all.push_back({{QStringLiteral("apply"), path, p, w},
                       nullptr}); // message checked below with the path in front
    // Moves on by one for each row with a null message. The null rows must match `files` in number
    // and order; one added to `cases` would shift the pairs and run past the end.
    size_t fileIndex = 0;
    for (const Refusal &c : all) {
        // Each case gets a fresh refusing library labelled with its arguments, so a port request
        // is reported from inside this call under the right case.
        const RefusalRun o = RunRefused(c.args);
        const std::string label = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(o.status, tq08cli::ExitUsage) << label;
        EXPECT_TRUE(o.out.isEmpty()) << label;
        // Ending in a newline and holding just one newline together mean exactly one complete
        // line. This check is an ASSERT, so a case without that ending stops the loop, while the
        // other checks let the remaining cases run.
        ASSERT_TRUE(o.err.endsWith(QLatin1Char('\n'))) << label;
        EXPECT_EQ(o.err.count(QLatin1Char('\n')), 1) << label << ": " << o.err.toStdString();
        QString expected;
        if (c.message) {
            expected = QStringLiteral("tq08r: ") + QString::fromUtf8(c.message);
        } else {
            const auto &[path, message] = files[fileIndex++];
            // A key's message follows the path after a colon, as in `tq08r: <path>: "stop" must be
            // 1 or 2`. The other kind reads on as a sentence, as in `tq08r: <path> is no JSON
            // object`.
            const bool keyed = QByteArray(message).startsWith('"');
            expected = QStringLiteral("tq08r: ") + path +
                       (keyed ? QStringLiteral(": ") : QStringLiteral(" ")) +
                       QString::fromUtf8(message);
        }
        EXPECT_TRUE(o.err.startsWith(expected))
            << label << "\n  got:  " << o.err.toStdString() << "  want: " << expected.toStdString();
    }
}

TEST(CommandHelp, EveryCommandHasItsHelpAndTheGeneralHelpListsTheExitCodes)
{
    FakePortLibrary fake;
    PortLibrary &lib = fake.ports;
    const Outcome general = RunCli({QStringLiteral("--help")}, lib);
    EXPECT_EQ(general.status, tq08cli::ExitOk);
    EXPECT_TRUE(general.out.contains(QLatin1String("Exit status: 0 success, 2 usage error")));
    // Every status the program ends with, in order, each with its words.
    const QString statuses = general.out.mid(general.out.indexOf(QLatin1String("Exit status:")))
                                 .simplified();
    // Where the last status was found. Each search starts from here, so a status listed too early
    // is missed just like one that is absent.
    qsizetype at = 0;
    for (const char *status :
         {"0 success", "2 usage error", "3 the port does not open", "4 no reply",
          "5 a damaged or exception reply", "6 a read-back that differs",
          "7 a loop-check point measured outside", "8 a file the command writes",
          "9 the PC ran out of file descriptors", "10 the meter failed",
          "11 a loop check the meter gave too few readings to judge",
          "12 doctor: the line works with warnings", "13 doctor: the line is not usable",
          "14 book verify", "130 Ctrl+C"}) {
        // indexOf gives -1 when nothing is found, which is below any value of `at` and so fails
        // the check.
        const qsizetype next = statuses.indexOf(QLatin1String(status), at);
        EXPECT_GE(next, at) << status << " in: " << statuses.toStdString();
        // After a miss the position stays put: with `at` at 40 and `next` at -1 it remains 40, and
        // the following statuses are still checked in order.
        at = std::max(at, next);
    }
    EXPECT_TRUE(general.out.contains(QLatin1String("--timeout <ms>")));
    // The two leading spaces tie the match to an indented entry of the command list rather than a
    // mention within a sentence.
    EXPECT_TRUE(general.out.contains(QLatin1String("  doctor [--station N | --stations RANGE]")));
    EXPECT_TRUE(general.out.contains(QLatin1String("  campaign LIST.csv [--book BOOK]")));
    EXPECT_EQ(RunCli({}, lib).out, general.out);
    for (const char *command :
         {"ports", "get", "set", "restart", "reset", "scan", "show", "apply", "doctor",
          "campaign"}) {
        const QString name = QLatin1String(command);
        const Outcome viaHelp = RunCli({QStringLiteral("help"), name}, lib);
        // Only the "help NAME" form is examined in detail; the "NAME --help" form is held to the
        // same content by comparing the two outputs.
        const Outcome viaOption = RunCli({name, QStringLiteral("--help")}, lib);
        EXPECT_EQ(viaHelp.status, tq08cli::ExitOk) << command;
        EXPECT_TRUE(viaHelp.out.startsWith(QStringLiteral("Usage: tq08r ") + name)) << command;
        EXPECT_TRUE(viaHelp.out.contains(QLatin1String("Options:"))) << command;
        EXPECT_EQ(viaOption.out, viaHelp.out) << command;
    }
    // Placed last because the fake has served every run above: help in any form must leave the
    // ports alone.
    EXPECT_TRUE(fake.Untouched());
}

} // namespace
