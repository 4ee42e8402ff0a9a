// tq08r watch: listens on a line that another master drives and tells what
// goes over it. It opens the port and never writes to it.
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTextStream>

#include "cli/command.h"
#include "cli/terminal.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "watch/pcap_writer.h"
#include "cli/watch/watch_options.h"
#include "watch/witness.h"
#include "link/frame_finder.h"
#include "module/number_text.h"
#include "serial/serial_library.h"

#include <csignal>

namespace tq08cli
{

// The defaults named in these texts are typed in by hand, while Watch takes its values from
// DefaultReplyTimeoutMs and DefaultSlowReplyMs; a change to either constant needs its text changed
// too.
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

// Checks every option and opens the capture before the port, so a usage error leaves the line
// alone. Then bytes flow from `take` through the frame finder to `tell`, which writes the capture,
// feeds the witness and prints its events, until the time is up, a signal comes or the port is
// lost. A summary is written in each of these cases.
int Command::Watch(const QStringList &)
{
    // Nothing is sent: the options that shape a request have no meaning.
    for (const char *o : {"station", "timeout", "retries"}) {
        if (parser_.isSet(QString::fromLatin1(o)))
            return Usage(QStringLiteral("watch only listens: --%1 has no meaning here").arg(QString::fromLatin1(o)));
    }
    // An absent option gives the fallback and counts as success; false means the text is no whole
    // number from 1 to 600000 (ten minutes).
    auto ms = [this](const char *name, int fallback, int &value) {
        value = fallback;
        if (!parser_.isSet(QString::fromLatin1(name)))
            return true;
        const auto n = ParseInt32(parser_.value(QString::fromLatin1(name)));
        if (!n || *n < 1 || *n > 600000)
            return false;
        value = *n;
        return true;
    };
    int replyTimeoutMs = 0, slowMs = 0;
    if (!ms("reply-timeout", DefaultReplyTimeoutMs, replyTimeoutMs))
        return Usage(QStringLiteral("--reply-timeout \"%1\" refused: give milliseconds, 1 to 600000")
                         .arg(parser_.value(QStringLiteral("reply-timeout"))));
    if (!ms("slow", DefaultSlowReplyMs, slowMs))
        return Usage(QStringLiteral("--slow \"%1\" refused: give milliseconds, 1 to 600000")
                         .arg(parser_.value(QStringLiteral("slow"))));
    double durationS = 0;
    if (parser_.isSet(QStringLiteral("duration"))) {
        const auto n = ParseNumber(parser_.value(QStringLiteral("duration")));
        // Written as !(n > 0) so that a NaN is refused too, as n <= 0 would let it pass. The upper
        // limit is 31 days, 2678400 seconds.
        if (!n || !(*n > 0) || *n > 31 * 24 * 3600.0)
            return Usage(QStringLiteral("--duration \"%1\" refused: give seconds, more than 0")
                             .arg(parser_.value(QStringLiteral("duration"))));
        durationS = *n;
    }
    PcapWriter pcap;
    if (parser_.isSet(QStringLiteral("pcap"))) {
        QString why;
        const QString path = parser_.value(QStringLiteral("pcap"));
        if (!pcap.Open(path, why))
            return Usage(QStringLiteral("--pcap \"%1\" cannot be written: %2").arg(path, why));
    }
    if (auto f = OpenPort(line_))
        return Fail(*f);
    const int port = link_->Port();
    if (verbose_)
        err_ << "tq08r: watching " << port_->name << " at " << LineText(line_)
             << "; nothing is sent" << Qt::endl;

    tq08link::FrameFinder finder({line_.baud, line_.parity, line_.stopBits});
    // The finder counts in microseconds: 1000 ms becomes 1000000.
    finder.SetReplyWindowUs(replyTimeoutMs * 1000.0);
    Witness witness(replyTimeoutMs, slowMs);
    // Wall time is taken once, right beside the start of the elapsed timer. Later times are
    // microseconds since this start, and adding them to it gives the time of day.
    WatchClock clock{QDateTime::currentDateTimeUtc()};
    QElapsedTimer elapsed;
    elapsed.start();
    const qint64 startUnixUs = clock.startedUtc.toMSecsSinceEpoch() * 1000;

    std::vector<tq08link::FoundFrame> frames;
    std::vector<WatchEvent> events;
    bool lost = false;
    bool pcapFailed = false;
    // Empties both lists when done, so calling it again with nothing new prints nothing and no
    // frame is counted twice.
    auto tell = [&] {
        for (const tq08link::FoundFrame &f : frames) {
            // A damaged frame could have come from either side, so its direction stays unknown;
            // whatever is neither damaged nor a request is taken as the module's.
            const PcapDirection direction =
                f.verdict == tq08link::Verdict::Request   ? PcapDirection::ToModule
                : f.verdict == tq08link::Verdict::Damaged ? PcapDirection::Unknown
                                                          : PcapDirection::FromModule;
            // A failed write does not stop the watch; it is remembered and reported after the
            // summary.
            if (pcap.IsOpen() &&
                !pcap.Write(f.bytes, startUnixUs + static_cast<qint64>(f.startUs), direction))
                pcapFailed = true;
            witness.Frame(f, events);
        }
        frames.clear();
        for (const WatchEvent &e : events) {
            if (json_) {
                out_ << QJsonDocument(EventJson(e, unit_, clock)).toJson(QJsonDocument::Compact)
                     << '\n';
            } else if (const QString line = EventLine(e, unit_, clock, slowMs); !line.isEmpty()) {
                out_ << line << '\n';
            }
        }
        // Flushed per batch, so a program reading the output through a pipe sees events as they
        // happen.
        if (!events.empty())
            out_.flush();
        events.clear();
    };
    // Reads until the port has nothing more; a negative count marks it lost, and no later call
    // reads again.
    auto take = [&] {
        uint8_t chunk[512];
        while (!lost) {
            const int n = lib_.sio_read(port, chunk, sizeof chunk);
            if (n < 0)
                lost = true;
            if (n <= 0)
                break;
            // The port's idle time dates the chunk back to when its last byte came: at 5000000 µs
            // with 3 ms idle, the finder is given 4997000.
            const int64_t idle = lib_.sio_rxidle(port);
            const double nowUs = static_cast<double>(elapsed.nsecsElapsed()) / 1000.0;
            finder.Feed(chunk, static_cast<size_t>(n),
                        idle > 0 ? nowUs - static_cast<double>(idle) * 1000.0 : nowUs, frames);
        }
        tell();
    };
    // Lets arriving bytes be taken during the wait below, closer to their time than the next round
    // of the loop would.
    lib_.sio_rxnotify(port, take);

    // From here to the return a signal is noted instead of ending the program, so the summary
    // still gets written.
    TerminalSession session;
    int status = ExitOk;
    while (true) {
        // Waiting bytes are fed before Idle, which would otherwise judge a silence that had
        // already ended; finished frames reach the witness before Tick, so a reply already here is
        // not counted as missing.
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
        // A duration of 0 means no limit; 2.5 seconds ends the loop at 2500000 µs.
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
    // `take` refers to this function's local variables, so it must be unhooked before they go.
    lib_.sio_rxnotify(port, {});
    // Hands over what the finder still holds, so the last frames are told and counted before the
    // summary.
    finder.Finish(frames);
    tell();
    const double seconds = static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
    if (json_)
        out_ << QJsonDocument(SummaryJson(witness, unit_, seconds)).toJson(QJsonDocument::Compact)
             << '\n';
    else
        out_ << SummaryText(witness, unit_, seconds) << '\n';
    out_.flush();
    link_->Close();
    // A lost port outranks a broken capture, and both outrank the status of the loop: a watch
    // ended by SIGTERM whose capture failed returns ExitNotWritten.
    if (lost)
        return Fail({ExitPort, QStringLiteral("the port %1 went away: check the cable or adapter")
                                   .arg(port_->name)});
    if (pcapFailed)
        return Fail({ExitNotWritten, QStringLiteral("the capture %1 could not be written to the end")
                                     .arg(parser_.value(QStringLiteral("pcap")))});
    return status;
}

} // namespace tq08cli
