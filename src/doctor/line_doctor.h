#pragma once

#include <functional>
#include <vector>

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include "doctor/machine_facts.h"
#include "link/blocking_link.h"
#include "ports/ports.h"

// The check of a line, tq08r doctor's engine: it listens and probes for
// less than a minute, writes nothing to a module (every probe is a read),
// and tells what it found, each finding with what it means and what to do,
// and a verdict: healthy, or the one finding to mend first. It prints
// nothing: the command prints the report as text or JSON.
namespace tq08cli
{

using tq08link::BlockingLink;

inline constexpr int DefaultDoctorReads = 30;
inline constexpr int MinDoctorReads = 3;
inline constexpr int MaxDoctorReads = 500;
inline constexpr double DefaultListenS = 3;
inline constexpr double MaxListenS = 30;
// A station that answers none of its first reads is given up after these.
inline constexpr int GiveUpAfterReads = 3;
// A station with fewer good replies than this share of its reads is not
// usable.
inline constexpr double UsableShare = 0.5;

// What to check, from the command's options.
struct DoctorPlan {
    PortSpec port;
    QString device; // the device the port stands for
    Link::Kind kind = Link::Kind::Rtu;
    LineSettings line;
    std::vector<int> stations;     // each read `reads` times; none: found by a scan first
    std::vector<int> scanStations; // the scan's stations (1-254 unless told)
    int reads = DefaultDoctorReads;
    double listenS = DefaultListenS;
    int timeoutMs = 500; // --timeout in force (ReplyWaitMs)
    bool timeoutGiven = false;
    int retries = 2;  // --retries in force
    bool fix = false; // --fix: set an FTDI adapter's latency timer to 1 ms
};

// How a request waits for its reply during the check: twice the timeout in
// force (a reply that comes after that timeout is seen and counted as late),
// at least 100 ms and at most 10 s (or the timeout itself above that).
int DoctorWaitMs(int timeoutMs);

struct Finding {
    enum class Level { Ok, Info, Warning, NotUsable };
    Finding() = default;
    Finding(QString topic_, QString key_) : topic(std::move(topic_)), key(std::move(key_)) {}
    // What it is about, as the report heads it ("echo", "station 3").
    QString topic;
    // Its name in JSON ("echo", "station").
    QString key;
    Level level = Level::Ok;
    QString text;  // what was found
    QString means; // what that means (a warning)
    QString todo;  // what to do about it (a warning)
    int station = -1;
    // Findings are mended in this order: a cause before what it causes.
    int rank = 0;
};
QString LevelName(Finding::Level level);

struct DoctorReport {
    QString where;                 // "/dev/ttyUSB0 at 9600 bit/s N 1"
    std::vector<Finding> findings; // in the order they are read
    QJsonObject sections;          // the figures of each part, for JSON
    double seconds = 0;
    Finding::Level Worst() const;
    // The warning or failure to mend first; nothing when the line is healthy.
    const Finding *MendFirst() const;
};

// Checks the line of `link`, open on `plan.port` (its port, read directly
// where the port carries RTU). `monitor` gets every frame sent and received
// as the window's monitor shows it.
DoctorReport CheckLine(BlockingLink &link, ::Port &port, const DoctorPlan &plan,
                       const MachineFacts &machine,
                       const std::function<void(const QString &)> &monitor);

// The report for people, top to bottom: the verdict, then each finding with
// what it means and what to do.
QString ReportText(const DoctorReport &report);
// The same as one JSON object; `status` is the exit status it comes with.
QJsonObject ReportJson(const DoctorReport &report, int status);

} // namespace tq08cli
