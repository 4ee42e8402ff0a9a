// tq08r watch: listens on a line that another master drives and tells what
// goes over it. It opens the port and never writes to it.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTextStream>

#include "cli/commands/commands.h"
#include "cli/session.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "watch/pcap_writer.h"
#include "cli/watch/watch_options.h"
#include "watch/witness.h"
#include "link/frame_finder.h"
#include "module/number_text.h"
#include "serial/port.h"

#include <csignal>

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

int Watch(Session &s, const QStringList &)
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
    int replyTimeoutMs = 0, slowMs = 0;
    if (!ms("reply-timeout", DefaultReplyTimeoutMs, replyTimeoutMs))
        return s.Usage(
            QStringLiteral("--reply-timeout \"%1\" refused: give milliseconds, 1 to 600000")
                .arg(own.Value(QStringLiteral("reply-timeout"))));
    if (!ms("slow", DefaultSlowReplyMs, slowMs))
        return s.Usage(QStringLiteral("--slow \"%1\" refused: give milliseconds, 1 to 600000")
                           .arg(own.Value(QStringLiteral("slow"))));
    double durationS = 0;
    if (own.IsSet(QStringLiteral("duration"))) {
        const auto n = ParseNumber(own.Value(QStringLiteral("duration")));
        if (!n || !(*n > 0) || *n > 31 * 24 * 3600.0)
            return s.Usage(QStringLiteral("--duration \"%1\" refused: give seconds, more than 0")
                               .arg(own.Value(QStringLiteral("duration"))));
        durationS = *n;
    }
    PcapWriter pcap;
    if (own.IsSet(QStringLiteral("pcap"))) {
        QString why;
        const QString path = own.Value(QStringLiteral("pcap"));
        if (!pcap.Open(path, why))
            return s.Usage(QStringLiteral("--pcap \"%1\" cannot be written: %2").arg(path, why));
    }
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    ::Port &port = *s.LinkPort();
    if (opt.verbose)
        s.Err() << "tq08r: watching " << s.Port()->name << " at " << LineText(opt.line)
                << "; nothing is sent" << Qt::endl;

    tq08link::FrameFinder finder({opt.line.baud, opt.line.parity, opt.line.stopBits});
    finder.SetReplyWindowUs(replyTimeoutMs * 1000.0);
    Witness witness(replyTimeoutMs, slowMs);
    WatchClock clock{QDateTime::currentDateTimeUtc()};
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 startUnixUs = clock.startedUtc.toMSecsSinceEpoch() * 1000;

    std::vector<tq08link::FoundFrame> frames;
    std::vector<WatchEvent> events;
    bool lost = false;
    bool pcapFailed = false;
    auto tell = [&] {
        for (const tq08link::FoundFrame &f : frames) {
            const PcapDirection direction =
                f.verdict == tq08link::Verdict::Request   ? PcapDirection::ToModule
                : f.verdict == tq08link::Verdict::Damaged ? PcapDirection::Unknown
                                                          : PcapDirection::FromModule;
            if (pcap.IsOpen() &&
                !pcap.Write(f.bytes, startUnixUs + static_cast<qint64>(f.startUs), direction))
                pcapFailed = true;
            witness.Frame(f, events);
        }
        frames.clear();
        for (const WatchEvent &e : events) {
            if (opt.json) {
                s.Out()
                    << QJsonDocument(EventJson(e, opt.unit, clock)).toJson(QJsonDocument::Compact)
                    << '\n';
            } else if (const QString line = EventLine(e, opt.unit, clock, slowMs);
                       !line.isEmpty()) {
                s.Out() << line << '\n';
            }
        }
        if (!events.empty())
            s.Out().flush();
        events.clear();
    };
    auto take = [&] {
        uint8_t chunk[512];
        while (!lost) {
            const int n = port.Read(chunk, sizeof chunk);
            if (n < 0)
                lost = true;
            if (n <= 0)
                break;
            const int64_t idle = port.RxIdle();
            const double nowUs = static_cast<double>(elapsed.nsecsElapsed()) / 1000.0;
            finder.Feed(chunk, static_cast<size_t>(n),
                        idle > 0 ? nowUs - static_cast<double>(idle) * 1000.0 : nowUs, frames);
        }
        tell();
    };
    port.OnArrival(take);

    TerminalSession session;
    int status = ExitOk;
    while (true) {
        take();
        const double nowUs = static_cast<double>(elapsed.nsecsElapsed()) / 1000.0;
        finder.Idle(nowUs, frames);
        tell();
        witness.Tick(nowUs, events);
        tell();
        if (lost) {
            status = ExitPort;
            break;
        }
        if (durationS > 0 && nowUs >= durationS * 1e6)
            break;
        if (!session.Wait(5)) {
            // Ctrl+C is the ordinary end of a watch; another signal ends it
            // as it ends the other commands.
            const int sig = session.Signal();
            status = sig == SIGINT ? ExitOk : ExitSignalBase + sig;
            break;
        }
    }
    port.OnArrival({});
    finder.Finish(frames);
    tell();
    const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    if (opt.json)
        s.Out()
            << QJsonDocument(SummaryJson(witness, opt.unit, seconds)).toJson(QJsonDocument::Compact)
            << '\n';
    else
        s.Out() << SummaryText(witness, opt.unit, seconds) << '\n';
    s.Out().flush();
    s.Link().Close();
    if (lost)
        return s.Fail({ExitPort, QStringLiteral("the port %1 went away: check the cable or adapter")
                                     .arg(s.Port()->name)});
    if (pcapFailed)
        return s.Fail(
            {ExitNotWritten, QStringLiteral("the capture %1 could not be written to the end")
                                 .arg(own.Value(QStringLiteral("pcap")))});
    return status;
}

} // namespace tq08cli
