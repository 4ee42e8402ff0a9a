// End to end: where tq08r watch --pcap writes its capture. The real tq08r
// program listens on the tap of the simulated module tq08r-sim (port 3 is its
// line). A capture named on the watched port, on another pseudo-terminal, on
// the module's line, on a named pipe (read or not) or on the window's settings
// file is refused before the watch listens, and no byte reaches any of them.
// On a small file system that fills up while the watch runs, the capture ends
// at its last whole record, the run says why, and tshark reads the file.

#include <gtest/gtest.h>

#include <csignal>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include "cli/cli_run.h"
#include "support/pty_pair.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"
#include "support/small_disk.h"

#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr int SimPort = 3;

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

class WatchCaptureEndToEnd : public SimEndToEnd
{
protected:
    WatchCaptureEndToEnd()
        : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true})
    {
    }

    void SetUp() override
    {
        SimEndToEnd::SetUp();
        if (HasFatalFailure())
            return;
        tap = dir.filePath(S("tap"));
        StartSim({S("--tap"), tap});
    }

    // Frames the module has received so far.
    int Received() { return static_cast<int>(sim->stderrText().count(QLatin1String("] rx "))); }

    QString tap;
};

TEST_F(WatchCaptureEndToEnd, ACaptureOntoALineAPipeOrTheSettingsIsRefusedBeforeTheWatchListens)
{
    PtyPair other;
    ASSERT_TRUE(other.ok());
    const QString fifo = dir.filePath(S("capture.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString read = dir.filePath(S("read.fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(read).constData(), 0600), 0);
    // A reader on this pipe: a watch that opened it would write at once.
    const int reader = ::open(QFile::encodeName(read).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const QString settings = OpenAppSettings()->fileName();
    ASSERT_TRUE(QFile::exists(settings));
    const QByteArray settingsBytes = [&] {
        QFile f(settings);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();

    const QString isRead = S("refused: it is the same file as %1, which is read: give --pcap a "
                             "file of its own");
    const QString noFile = S("cannot be written: it is a device, a pipe or a socket, not a file");
    const QString watched = S("--port \"%1\"").arg(tap);
    struct Case {
        QString pcap;
        QString why;
    } cases[] = {
        {tap, isRead.arg(watched)},
        {QFileInfo(tap).canonicalFilePath(), isRead.arg(watched)},
        {other.slavePath(), noFile},
        {other.linkPath(), noFile},
        {sim->devicePath(), noFile},
        {fifo, noFile},
        {read, noFile},
        {settings, isRead.arg(S("the window's settings file \"%1\"").arg(settings))},
    };
    for (const Case &c : cases) {
        // --duration: a watch that took the capture would end by itself.
        const CliRun r = Tq08r({S("watch"), S("--port"), tap, S("--duration=1"), S("--verbose"),
                                S("--pcap"), c.pcap},
                               20000);
        const std::string what = c.pcap.toStdString() + ": " + r.err.toStdString();
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.err.toStdString(),
                  S("tq08r: --pcap \"%1\" %2\n").arg(c.pcap, c.why).toStdString());
        EXPECT_TRUE(r.out.isEmpty()) << what;
    }
    // Nothing reached the other terminal, the pipe, the module's line, the
    // tap or the settings.
    EXPECT_TRUE(other.readAll(0).isEmpty());
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);
    ::close(reader);
    EXPECT_EQ(Received(), 0) << sim->stderrText().toStdString();
    sim->stop();
    EXPECT_FALSE(sim->stderrText().contains(S("the tap was written to")))
        << sim->stderrText().toStdString();
    QFile f(settings);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), settingsBytes);
}

// A capture on a file system with one page left for it: it fills up while a
// scan of 254 stations goes over the line. The capture ends at its last whole
// record, the watch says so at once with the system's reason and goes on
// watching, and ends with status 8; tshark reads the file to its end.
TEST_F(WatchCaptureEndToEnd, ACaptureOnAFullDiskEndsAtItsLastWholeRecordAndSaysWhy)
{
    const QString tshark = QStandardPaths::findExecutable(S("tshark"));
    ASSERT_FALSE(tshark.isEmpty()) << "tshark is not installed (scripts/deps installs it)";
    SmallDisk disk(64);
    ASSERT_TRUE(disk.ok()) << disk.why().toStdString();
    const QString capture = disk.filePath(S("line.pcap"));

    const qint64 startedUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    QProcess watch;
    StartTq08r(watch, {S("watch"), S("--port"), tap, S("--json"), S("--verbose"), S("--pcap"),
                       capture});
    ASSERT_TRUE(watch.waitForStarted(5000));
    QString err;
    for (QDeadlineTimer d(15000); !err.contains(S("nothing is sent")) && !d.hasExpired();) {
        watch.waitForReadyRead(200);
        err += QString::fromUtf8(watch.readAllStandardError());
    }
    ASSERT_TRUE(err.contains(S("nothing is sent"))) << err.toStdString();
    // The header is in; every page but the capture's first is taken.
    ASSERT_EQ(QFileInfo(capture).size(), 24);
    ASSERT_TRUE(disk.Fill());

    // 254 requests of 25 bytes each in the capture: more than its page holds.
    const CliRun scan = Tq08r({S("scan"), S("--stations=1-254"), S("--ports=3"),
                               S("--turnaround=5"), S("--retries=0")},
                              120000);
    ASSERT_EQ(scan.status, 0) << scan.err.toStdString();
    const QString said = S("tq08r: the capture %1 could not be written to the end (No space left "
                           "on device): it ends at its last whole frame, ")
                             .arg(capture);
    QString out;
    for (QDeadlineTimer d(30000); !err.contains(said) && !d.hasExpired();) {
        watch.waitForReadyRead(200);
        err += QString::fromUtf8(watch.readAllStandardError());
        out += QString::fromUtf8(watch.readAllStandardOutput());
    }
    ASSERT_TRUE(err.contains(said)) << err.toStdString();
    ::kill(static_cast<pid_t>(watch.processId()), SIGINT);
    const CliRun r = FinishTq08r(watch);
    const qint64 endedUs = QDateTime::currentMSecsSinceEpoch() * 1000;
    err += r.err;
    out += r.out;
    EXPECT_EQ(r.status, 8) << err.toStdString();
    // Said once as it happened, and again as the run's last line.
    EXPECT_EQ(err.count(said), 2) << err.toStdString();
    const QString last = err.trimmed().section(QLatin1Char('\n'), -1);
    EXPECT_TRUE(last.startsWith(said)) << last.toStdString();
    const int frames = last.mid(said.size()).section(QLatin1Char(' '), 0, 0).toInt();

    // Whole records to the very end of the file, as many as said; each at a
    // time of the watch, in order, the scan's requests (8 bytes) marked as
    // going to the module and the module's replies (7 bytes) as coming from
    // it.
    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pcap = file.readAll();
    EXPECT_LE(pcap.size(), 4096);
    // Each request's time as the watch told it (its hex names its station).
    QHash<QString, double> toldAt;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o.value(S("kind")).toString() == S("request"))
            toldAt.insert(o.value(S("hex")).toString(), o.value(S("t")).toDouble());
    }
    qsizetype at = 24;
    int records = 0;
    int requests = 0;
    qint64 lastUs = startedUs;
    std::optional<std::pair<qint64, double>> firstRequest; // its record's time and the told one
    while (at + 16 <= pcap.size()) {
        const quint32 seconds = qFromLittleEndian<quint32>(pcap.constData() + at);
        const quint32 micros = qFromLittleEndian<quint32>(pcap.constData() + at + 4);
        const quint32 length = qFromLittleEndian<quint32>(pcap.constData() + at + 8);
        EXPECT_LT(micros, 1000000u) << records;
        const qint64 us = qint64(seconds) * 1000000 + micros;
        EXPECT_GE(us, lastUs) << records;
        EXPECT_LE(us, endedUs) << records;
        lastUs = us;
        if (at + 17 <= pcap.size() && (length == 9 || length == 8))
            EXPECT_EQ(int(pcap[at + 16]), length == 9 ? 0 : 1) << records;
        if (length == 9 && at + 16 + length <= pcap.size()) {
            const QByteArray frame = pcap.mid(at + 17, 8);
            const QString hex = QString::fromLatin1(frame.toHex(' ')).toUpper();
            ASSERT_TRUE(toldAt.contains(hex)) << hex.toStdString();
            // As far from the first request in the capture as the watch said.
            if (!firstRequest)
                firstRequest = {us, toldAt.value(hex)};
            EXPECT_NEAR(double(us - firstRequest->first),
                        (toldAt.value(hex) - firstRequest->second) * 1e6, 2)
                << hex.toStdString();
            ++requests;
        }
        at += 16 + length;
        ++records;
    }
    EXPECT_EQ(at, pcap.size());
    EXPECT_EQ(records, frames);
    EXPECT_GT(requests, 100);
    EXPECT_GT(records, 100);
    // The watch went on: it told of more requests than the capture holds.
    EXPECT_GT(out.count(S("\"kind\":\"request\"")), records) << out.left(2000).toStdString();

    QProcess t;
    t.start(tshark, {S("-o"), S("uat:user_dlts:\"User 0 (DLT=147)\",\"mbrtu\",\"1\",\"\",\"0\",\"\""),
                     S("-r"), capture});
    ASSERT_TRUE(t.waitForFinished(60000));
    const QString tsharkErr = QString::fromUtf8(t.readAllStandardError());
    const QString tsharkOut = QString::fromUtf8(t.readAllStandardOutput());
    EXPECT_EQ(t.exitCode(), 0) << tsharkErr.toStdString();
    EXPECT_FALSE(tsharkErr.contains(S("cut short"))) << tsharkErr.toStdString();
    EXPECT_EQ(tsharkOut.count(QLatin1Char('\n')), records) << tsharkOut.toStdString();
    sim->stop();
    EXPECT_FALSE(sim->stderrText().contains(S("the tap was written to")));
}

} // namespace
