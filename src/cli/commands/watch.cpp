// tq08r watch: listens on a line that another master drives and tells what
// goes over it. It opens the port and never writes to it.
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTextStream>
#include <QTimer>

#include "cli/commands/commands.h"
#include "cli/session.h"
#include "files/files.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "watch/pcap_writer.h"
#include "cli/watch/watch_options.h"
#include "watch/witness.h"
#include "link/frame_finder.h"
#include "module/number_text.h"
#include "serial/port.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <optional>
#include <vector>

namespace tq08cli
{

QList<QCommandLineOption> WatchOptions()
{
    return {
        {QStringLiteral("duration"),
         QStringLiteral("watch: end after this many seconds (default: until Ctrl+C)."),
         QStringLiteral("seconds")},
        {QStringLiteral("reply-timeout"),
         QStringLiteral("watch: milliseconds after which a request counts as unanswered "
                        "(default 1000)."),
         QStringLiteral("ms")},
        {QStringLiteral("slow"),
         QStringLiteral("watch: a reply later than this many milliseconds is slow (default "
                        "200)."),
         QStringLiteral("ms")},
        {QStringLiteral("pcap"),
         QStringLiteral("watch: also write every frame to this capture file (libpcap, link "
                        "type 147)."),
         QStringLiteral("file")},
    };
}

namespace
{

// The longest --duration: 31 days.
constexpr int LongestWatchS = 31 * 24 * 3600;

// What the watch's own options ask: when a request counts as unanswered, a
// reply as slow, and how long to watch (0: until Ctrl+C).
struct WatchSettings {
    int replyTimeoutMs = 0;
    int slowMs = 0;
    double durationS = 0;
};

// The common and own options, checked; the refusal's status when one is
// refused.
std::optional<int> TakeWatchSettings(Session &s, WatchSettings &settings)
{
    const CommonOptions &opt = s.Options();
    const OwnOptions &own = s.Own();
    // Nothing is sent: the options that shape a request have no meaning.
    for (const auto &[o, given] :
         {std::pair{"station", opt.stationGiven}, std::pair{"timeout", opt.timeoutGiven},
          std::pair{"retries", opt.retriesGiven}}) {
        if (given)
            return s.Usage(QStringLiteral("watch only listens: --%1 has no meaning here")
                               .arg(QString::fromLatin1(o)));
    }
    auto ms = [&own](const char *name, int fallback, int &value) {
        value = fallback;
        if (!own.IsSet(QString::fromLatin1(name)))
            return true;
        const auto n = ParseInt32(own.Value(QString::fromLatin1(name)));
        if (!n || *n < 1 || *n > 600000)
            return false;
        value = *n;
        return true;
    };
    if (!ms("reply-timeout", DefaultReplyTimeoutMs, settings.replyTimeoutMs))
        return s.Usage(
            QStringLiteral("--reply-timeout \"%1\" refused: give milliseconds, 1 to 600000")
                .arg(own.Value(QStringLiteral("reply-timeout"))));
    if (!ms("slow", DefaultSlowReplyMs, settings.slowMs))
        return s.Usage(QStringLiteral("--slow \"%1\" refused: give milliseconds, 1 to 600000")
                           .arg(own.Value(QStringLiteral("slow"))));
    if (own.IsSet(QStringLiteral("duration"))) {
        const auto n = ParseNumber(own.Value(QStringLiteral("duration")));
        if (!n || !(*n > 0) || *n > LongestWatchS)
            return s.Usage(QStringLiteral("--duration \"%1\" refused: give seconds, more than 0 "
                                          "and at most %2 (31 days; without --duration the "
                                          "watch goes on until Ctrl+C)")
                               .arg(own.Value(QStringLiteral("duration")))
                               .arg(LongestWatchS));
        settings.durationS = *n;
    }
    return std::nullopt;
}

// --pcap's file, opened to be written; the refusal's status when it cannot
// be.
std::optional<int> OpenCapture(Session &s, PcapWriter &pcap)
{
    const OwnOptions &own = s.Own();
    if (!own.IsSet(QStringLiteral("pcap")))
        return std::nullopt;
    QString why;
    const QString path = own.Value(QStringLiteral("pcap"));
    // The line watched is read, and so is the window's settings file: the
    // capture goes onto neither.
    QList<ReadPath> read{s.SettingsFileRead()};
    if (const auto &port = s.Port(); port && !NetworkAddressOf(*port)) {
        const QString device = DeviceOf(*port);
        read.append({port->name == device
                         ? QStringLiteral("--port \"%1\"").arg(device)
                         : QStringLiteral("--port \"%1\" (%2)").arg(port->name, device),
                     device});
    }
    if (const QString clash = WritesOverReadRefusal(QStringLiteral("--pcap"), path, read);
        !clash.isEmpty())
        return s.Usage(clash);
    if (!pcap.Open(path, why))
        return s.Usage(QStringLiteral("--pcap \"%1\" cannot be written: %2").arg(path, why));
    return std::nullopt;
}

// The open port listened to: the bytes that come found as frames, each
// written to the capture and told to the witness, and what the witness
// makes of them printed as it happens. It runs on the port's arrival notices;
// a timer runs only while something waits for a moment to come (bytes that
// may yet be a frame, a request's reply, the end of --duration), so a quiet
// line costs nothing.
class Listener
{
public:
    Listener(Session &s, const WatchSettings &settings, PcapWriter &pcap)
        : s_(s), opt_(s.Options()), settings_(settings), pcap_(pcap), port_(*s.LinkPort()),
          finder_({opt_.line.baud, opt_.line.parity, opt_.line.stopBits}),
          witness_(settings.replyTimeoutMs, settings.slowMs),
          clock_(WatchClock{QDateTime::currentDateTimeUtc()})
    {
        finder_.SetReplyWindowUs(settings.replyTimeoutMs * 1000.0);
        elapsed_.start();
        startUnixUs_ = clock_.startedUtc.toMSecsSinceEpoch() * 1000;
        wake_.setSingleShot(true);
        wake_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&wake_, &QTimer::timeout, [this] { Wake(); });
        port_.OnArrival([this] { Take(); });
    }

    int Listen(TerminalSession &session);
    void PrintSummary();
    int Verdict(int status);

private:
    void Take();
    void Wake();
    void Decide(double nowUs);
    void Arm();
    bool Over(double nowUs) const
    {
        return lost_ || (settings_.durationS > 0 && nowUs >= settings_.durationS * 1e6);
    }
    void Tell();
    void PassFrames();
    void PrintEvents();
    double NowUs() const { return static_cast<double>(elapsed_.nsecsElapsed()) / 1000.0; }
    // Why the capture ended before the watch, and where.
    QString CaptureEndedText() const
    {
        return QStringLiteral("the capture %1 could not be written to the end (%2): it ends at "
                              "its last whole frame, %3 frame(s) in all")
            .arg(s_.Own().Value(QStringLiteral("pcap")), pcap_.Error())
            .arg(pcap_.Frames());
    }

    Session &s_;
    const CommonOptions &opt_;
    const WatchSettings &settings_;
    PcapWriter &pcap_;
    ::Port &port_;
    tq08link::FrameFinder finder_;
    Witness witness_;
    WatchClock clock_;
    QElapsedTimer elapsed_;
    qint64 startUnixUs_ = 0;
    std::vector<tq08link::FoundFrame> frames_;
    std::vector<WatchEvent> events_;
    QEventLoop loop_;
    QTimer wake_;
    bool lost_ = false;
    bool pcapFailed_ = false;
};

// Until the port goes away, --duration is over, or a signal comes: the
// exit status that ends the watch.
int Listener::Listen(TerminalSession &session)
{
    int status = ExitOk;
    Take(); // what came before the notice was set
    Arm();
    if (!Over(NowUs()) && !session.Run(loop_)) {
        // Ctrl+C is the ordinary end of a watch; another signal ends it as
        // it ends the other commands.
        const int sig = session.Signal();
        status = sig == SIGINT ? ExitOk : ExitSignalBase + sig;
    }
    wake_.stop();
    port_.OnArrival({});
    Take();
    Decide(NowUs());
    finder_.Finish(frames_);
    Tell();
    if (lost_)
        status = ExitPort;
    return status;
}

// The moment the finder or the witness waits for (or --duration's end) has
// come.
void Listener::Wake()
{
    const double nowUs = NowUs();
    Decide(nowUs);
    if (Over(nowUs))
        loop_.quit();
    else
        Arm();
}

// What a quiet line up to `nowUs` decides: bytes held as long as a frame may
// take, then a request's reply given up. The witness looks no further than
// the oldest byte the finder still holds, which may yet be that reply.
void Listener::Decide(double nowUs)
{
    finder_.Idle(nowUs, frames_);
    Tell();
    witness_.Tick(std::min(nowUs, finder_.HeldSinceUs()), events_);
    Tell();
}

// The timer set for the next moment something waits for; none when nothing
// does.
void Listener::Arm()
{
    double nextUs = finder_.WakeUs();
    // A reply given up only once the finder holds nothing older: it wakes
    // first then.
    if (const double tickUs = witness_.NextTickUs(); tickUs <= finder_.HeldSinceUs())
        nextUs = std::min(nextUs, tickUs);
    if (settings_.durationS > 0)
        nextUs = std::min(nextUs, settings_.durationS * 1e6);
    if (std::isinf(nextUs)) {
        wake_.stop();
        return;
    }
    // In whole milliseconds, never early; a long --duration in steps of a day.
    const double ms = std::ceil((nextUs - NowUs()) / 1000.0);
    wake_.start(static_cast<int>(std::clamp(ms, 0.0, 86400000.0)));
}

// What the port holds, fed to the frame finder at the time it came.
void Listener::Take()
{
    uint8_t chunk[512];
    bool came = false;
    while (!lost_) {
        const int n = port_.Read(chunk, sizeof chunk);
        if (n < 0)
            lost_ = true;
        if (n <= 0)
            break;
        const int64_t idle = port_.RxIdle();
        const double nowUs = NowUs();
        finder_.Feed(chunk, static_cast<size_t>(n),
                     idle > 0 ? nowUs - static_cast<double>(idle) * 1000.0 : nowUs, frames_);
        came = true;
    }
    Tell();
    if (lost_)
        loop_.quit();
    else if (came && loop_.isRunning())
        Arm();
}

void Listener::Tell()
{
    PassFrames();
    PrintEvents();
}

// The frames found, to the capture and the witness.
void Listener::PassFrames()
{
    for (const tq08link::FoundFrame &f : frames_) {
        const PcapDirection direction =
            f.verdict == tq08link::Verdict::Request   ? PcapDirection::ToModule
            : f.verdict == tq08link::Verdict::Damaged ? PcapDirection::Unknown
                                                      : PcapDirection::FromModule;
        if (pcap_.IsOpen() &&
            !pcap_.Write(f.bytes, startUnixUs_ + static_cast<qint64>(f.startUs), direction)) {
            // Said at once: the watch goes on without its capture.
            pcapFailed_ = true;
            s_.Err() << "tq08r: " << CaptureEndedText() << "; the watch goes on" << Qt::endl;
        }
        witness_.Frame(f, events_);
    }
    frames_.clear();
}

// What the witness made of them, a line (or a JSON object) each.
void Listener::PrintEvents()
{
    for (const WatchEvent &e : events_) {
        if (opt_.json) {
            s_.Out()
                << QJsonDocument(EventJson(e, opt_.unit, clock_)).toJson(QJsonDocument::Compact)
                << '\n';
        } else if (const QString line = EventLine(e, opt_.unit, clock_, settings_.slowMs);
                   !line.isEmpty()) {
            s_.Out() << line << '\n';
        }
    }
    if (!events_.empty())
        s_.Out().flush();
    events_.clear();
}

// The witness's count of all it saw, over the seconds watched.
void Listener::PrintSummary()
{
    const double seconds = static_cast<double>(elapsed_.nsecsElapsed()) / 1e9;
    if (opt_.json)
        s_.Out() << QJsonDocument(SummaryJson(witness_, opt_.unit, seconds))
                        .toJson(QJsonDocument::Compact)
                 << '\n';
    else
        s_.Out() << SummaryText(witness_, opt_.unit, seconds) << '\n';
    s_.Out().flush();
}

// `status` unless the port went away or the capture could not be written.
int Listener::Verdict(int status)
{
    if (lost_)
        return s_.Fail(
            {ExitPort, QStringLiteral("the port %1 went away: check the cable or adapter")
                           .arg(s_.Port()->name)});
    if (pcapFailed_)
        return s_.Fail({ExitNotWritten, CaptureEndedText()});
    return status;
}

} // namespace

int Watch(Session &s, const QStringList &)
{
    WatchSettings settings;
    if (auto refused = TakeWatchSettings(s, settings))
        return *refused;
    PcapWriter pcap;
    if (auto refused = OpenCapture(s, pcap))
        return *refused;
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    if (s.Options().verbose)
        s.Err() << "tq08r: watching " << s.Port()->name << " at " << LineText(s.Options().line)
                << "; nothing is sent" << Qt::endl;
    Listener listener(s, settings, pcap);
    TerminalSession session;
    const int status = listener.Listen(session);
    listener.PrintSummary();
    s.Link().Close();
    return listener.Verdict(status);
}

} // namespace tq08cli
