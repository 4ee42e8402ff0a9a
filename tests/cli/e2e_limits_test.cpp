// End to end at the limits of what the command line takes: values at the
// edges of the module's range and negative ones, settings files that are too
// large, endless or say a key twice, and a commissioning record that is no
// plain file or does not fit on the disk. The real tq08r program against the
// simulated module tq08r-sim on a pseudo-terminal behind port 3.

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "cli/cli_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"
#include "support/small_disk.h"

#include <sys/stat.h>

namespace
{

constexpr int SimPort = 3;
const QString Port = QStringLiteral("--port=3");
const QString Station = QStringLiteral("--station=1");

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

class LimitsEndToEnd : public SimEndToEnd
{
protected:
    LimitsEndToEnd() : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true})
    {
    }

    void SetUp() override
    {
        SimEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        StartSim();
    }

    // Frames the module has received so far.
    int Received() { return static_cast<int>(sim->stderrText().count(QLatin1String("] rx "))); }

    QString File(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }
};

// A value is taken when the number itself lies in the module's range, not
// when it rounds into it; a negative one needs no "--" to be read as a value.
TEST_F(LimitsEndToEnd, OutputValuesAreJudgedAsWrittenAtTheEdgesOfTheRange)
{
    struct Case {
        const char *value, *unit;
        int raw; // -1: refused with the line about the range
    } cases[] = {
        {"0", "raw", 0},          {"16000", "raw", 16000},   {"-0", "raw", 0},
        {"-0.4", "raw", -1},      {"16000.5", "raw", -1},    {"16000.4", "raw", -1},
        {"-1", "raw", -1},        {"-16000", "raw", -1},     {"10", "V", 16000},
        {"10.0003", "V", -1},     {"-0.0001", "V", -1},      {"20", "mA", 16000},
        {"20.00001", "mA", -1},   {"0.0001", "mA", 0},       {"-5", "mA", -1},
    };
    for (const Case &c : cases) {
        const int sent = Received();
        const CliRun r = Tq08r({S("set"), S("output"), S("CH2"), S(c.value), S("--unit"),
                                S(c.unit), Port, Station, S("--json")});
        const std::string what = std::string(c.value) + " " + c.unit + ": " + r.err.toStdString();
        if (c.raw < 0) {
            EXPECT_EQ(r.status, 2) << what;
            EXPECT_TRUE(r.err.startsWith(S("tq08r: %1 %2 is out of range: give 0 to ")
                                             .arg(S(c.value), S(c.unit))))
                << what;
            EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << what;
            EXPECT_EQ(Received(), sent) << what << ": something was sent";
        } else {
            EXPECT_EQ(r.status, 0) << what;
            EXPECT_EQ(r.json().value(QLatin1String("raw")).toInt(), c.raw) << what;
        }
    }
    // Written after "--" it is the same value, and an option's value stays its own.
    const CliRun dashes =
        Tq08r({S("set"), S("output"), S("CH2"), Port, Station, S("--"), S("-0.4")});
    EXPECT_EQ(dashes.status, 2);
    EXPECT_TRUE(dashes.err.contains(S("-0.4 raw is out of range"))) << dashes.err.toStdString();
    const CliRun option = Tq08r({S("set"), S("output"), S("CH2"), S("5"), Port, S("--station"),
                                 S("-3")});
    EXPECT_EQ(option.status, 2);
    EXPECT_TRUE(option.err.startsWith(S("tq08r: --station \"-3\" refused"))) << option.err.toStdString();
}

// A settings file is read up to 1 MiB and no further: a larger one, or a
// device without an end, is refused at once with one line.
TEST_F(LimitsEndToEnd, ASettingsFileLargerThanItsLimitOrEndlessIsRefused)
{
    QByteArray padded = R"({"station": 2})";
    padded += QByteArray(1024 * 1024 - padded.size(), ' ');
    const QString large = File(S("large.json"), padded + ' ');
    const QString limit = File(S("limit.json"), padded);
    for (const QString &path : {large, S("/dev/zero")}) {
        QDeadlineTimer bound(20000);
        const CliRun r = Tq08r({S("apply"), path, Port, Station}, 20000);
        EXPECT_EQ(r.status, 2) << path.toStdString() << ": " << r.err.toStdString();
        EXPECT_EQ(r.err, S("tq08r: %1 is larger than 1048576 bytes: a settings file is a few "
                           "hundred bytes; see tq08r help apply\n")
                             .arg(path));
        EXPECT_FALSE(bound.hasExpired());
    }
    EXPECT_EQ(Received(), 0);
    // A file of the limit itself is read.
    const CliRun r = Tq08r({S("apply"), limit, Port, Station});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
}

// A key given twice is refused, naming it: also a channel's names that the
// file reads alike, and a key written with an escape.
TEST_F(LimitsEndToEnd, AKeyGivenTwiceInASettingsFileIsRefusedNamingIt)
{
    struct Case {
        const char *json, *line;
    } cases[] = {
        {R"({"station":1,"station":7})", R"("station" is given twice)"},
        {R"({"unit":"V","unit":"raw","powerup":{"CH1":5}})", R"("unit" is given twice)"},
        {R"({"powerup":{"CH1":1,"ch1":9000}})",
         R"("powerup.ch1" is given twice (as "CH1" and "ch1"))"},
        {R"({"powerup":{"CH1":1,"\u0043H1":9000}})", R"("powerup.CH1" is given twice)"},
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString path = File(QStringLiteral("twice%1.json").arg(++n), c.json);
        const CliRun r = Tq08r({S("apply"), path, Port, Station});
        EXPECT_EQ(r.status, 2) << c.json << ": " << r.err.toStdString();
        EXPECT_EQ(r.err, S("tq08r: %1: %2: give each setting once\n").arg(path, S(c.line)))
            << c.json;
    }
    EXPECT_EQ(Received(), 0) << "something was sent";
}

// A record that is no plain file (a pipe with no reader, a device) is
// refused before anything is sent: the run neither hangs nor writes.
TEST_F(LimitsEndToEnd, ARecordThatIsNoPlainFileIsRefusedAtOnce)
{
    const QString plan = File(S("plan.json"), R"({"station": 2})");
    const QString fifo = dir.filePath(S("record.fifo"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString &path : {fifo, S("/dev/full"), dir.path()}) {
        const CliRun r = Tq08r({S("apply"), plan, Port, Station, S("--record"), path}, 20000);
        EXPECT_EQ(r.status, 2) << path.toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith(S("tq08r: --record \"%1\" refused: cannot append there (")
                                         .arg(path)))
            << r.err.toStdString();
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << r.err.toStdString();
    }
    EXPECT_EQ(Received(), 0) << "something was sent";
}

// On a full disk the record's line goes in whole or not at all; the run
// says why in the system's words, prints the entry, and ends with status 8.
TEST_F(LimitsEndToEnd, ARecordLineThatDoesNotFitIsNotWrittenInPart)
{
    SmallDisk disk(64);
    ASSERT_TRUE(disk.ok()) << "no full disk to be had (the tests run as root, as scripts/test "
                              "does): "
                           << disk.why().toStdString();
    const QString plan = File(S("plan.json"), R"({"powerup": {"CH1": 100}})");
    // Earlier lines all but fill their block: the new line fits in part only.
    const QString record = disk.filePath(S("bench.jsonl"));
    const QByteArray earlier = "{\"note\":\"" + QByteArray(4000, 'e') + "\"}\n";
    {
        QFile f(record);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(earlier), earlier.size());
    }
    ASSERT_TRUE(disk.Fill());
    const CliRun r = Tq08r({S("apply"), plan, Port, Station, S("--record"), record});
    EXPECT_EQ(r.status, 8) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(S("tq08r: the record %1 could not be written (No space left on "
                                 "device)")
                                   .arg(record)))
        << r.err.toStdString();
    QFile f(record);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), earlier);
    // The entry that did not go to the file, whole, on standard error.
    const QString last = r.err.trimmed().section(QLatin1Char('\n'), -1);
    const QJsonObject entry = QJsonDocument::fromJson(last.toUtf8()).object();
    EXPECT_EQ(entry.value(QLatin1String("verdict")).toString(), S("ok")) << last.toStdString();
}

} // namespace
