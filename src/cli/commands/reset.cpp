// tq08r reset: the reset word, once or again and again while the module is switched on.
#include "cli/commands/commands.h"

#include "cli/session.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QEventLoop>
#include <QTextStream>
#include <QTimer>

#include "module/words_text.h"
#include "ports/ports.h"
#include "codec/codec.h"
#include "module/module_words.h"
#include "module/number_text.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"

namespace tq08cli
{

namespace
{
// Between two reset requests while waiting for the module's power-up.
constexpr int ResetRepeatMs = 150;
} // namespace

// Without --wait the request goes out in one Ask with the usual retries, and each kind of failure
// has its own message. With --wait it is repeated until the module echoes it or the time is up.
int Reset(Session &s, const QStringList &)
{
    const CommonOptions &opt = s.Options();
    const OwnOptions &own = s.Own();
    // 0 stands for "no --wait", which is clear because the option itself refuses 0 and less.
    double waitSeconds = 0;
    if (own.IsSet(QStringLiteral("wait"))) {
        const auto n = ParseNumber(own.Value(QStringLiteral("wait")));
        // Parts of a second are taken, such as 0.5; more than an hour is refused.
        if (!n || *n <= 0 || *n > 3600)
            return s.Usage(QStringLiteral("--wait \"%1\" refused: give the seconds to keep trying, "
                                          "e.g. --wait 30")
                               .arg(own.Value(QStringLiteral("wait"))));
        waitSeconds = *n;
    }
    const ModuleWords::Words words = s.Words();
    const ByteArray request = tq08::WriteRequest(opt.station, tq08::Reg::Reset, words.reset);
    auto done = [&] {
        s.Print(QJsonObject{{QStringLiteral("reset"), true}},
                {{QStringLiteral("reset"),
                  QStringLiteral("taken; after its next restart the module talks at 9600 bit/s, "
                                 "8 N 1, station 1")}});
        return ExitOk;
    };
    if (waitSeconds == 0) {
        if (auto f = s.OpenPort())
            return s.Fail(*f);
        const Exchange ex = s.Link().Ask(request, s.ReplyWaitMs(), opt.retries);
        // A complete reply alone is not enough: success needs the reset word echoed back.
        if (ex.status == ReplyStatus::Complete && tq08::EchoesWord(ex.reply, words.reset))
            return done();
        if (ex.status == ReplyStatus::Exception)
            return s.Fail({ExitBadReply,
                           QStringLiteral("the module refused the reset: it takes it only within "
                                          "2 s of power-up; run tq08r reset --wait 30 and switch "
                                          "the module on")});
        // An echo has returned above, so this complete reply carries something else; its bytes go
        // into the message.
        if (ex.status == ReplyStatus::Complete)
            return s.Fail(
                {ExitBadReply, QStringLiteral("the reply does not echo the reset word (%1): "
                                              "check [Module] ResetWord in the settings")
                                   .arg(GetHEXString(ex.reply))});
        return s.Fail(s.ReplyFailure(ex, opt.station));
    }

    // Keep sending while the technician switches the module on. The port
    // may come and go with the module (a USB module, a virtual port).
    if (!s.Port())
        return s.Fail(*s.OpenPort()); // without a port it always refuses
    s.Err() << "tq08r: sending the reset for up to " << waitSeconds
            << " s: switch the module on now" << Qt::endl;
    QElapsedTimer clock;
    clock.start();
    // In milliseconds, to compare with the clock: 30 s gives 30000.
    const auto limit = static_cast<qint64>(waitSeconds * 1000);
    bool everOpened = false;
    bool heard = false;
    while (clock.elapsed() < limit) {
        const qint64 began = clock.elapsed();
        // A failed open is not reported here, since the port may appear only once the module has
        // power; the next pass tries again.
        if (!s.LinkOpen()) {
            if (!s.OpenPort())
                everOpened = true;
        }
        if (s.LinkOpen()) {
            // One try per pass, as the loop itself does the repeating.
            const Exchange ex = s.Link().AskOnce(request, ResetRepeatMs);
            if (ex.status == ReplyStatus::Complete && tq08::EchoesWord(ex.reply, words.reset))
                return done();
            // Closing makes LinkOpen false, so the next pass opens the port anew when it is back.
            if (ex.status == ReplyStatus::PortLost)
                s.Link().Close();
            // Any answer shows that the wiring and rate work, which decides the advice at the end.
            if (ex.status == ReplyStatus::Exception || ex.status == ReplyStatus::Complete)
                heard = true;
        }
        // Fills each pass up to 150 ms: a refusal after 20 ms leaves 130 ms to wait. Without it, a
        // port that fails to open at once would make the loop spin.
        const qint64 rest = ResetRepeatMs - (clock.elapsed() - began);
        if (rest > 0) {
            // Waits in an event loop and not in a sleep, so Qt events are still handled.
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(rest), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    // The port never opened, so it is tried a last time to get the reason for the message. Should
    // it open now, the failure below is reported instead.
    if (!everOpened) {
        if (auto f = s.OpenPort())
            return s.Fail(*f);
    }
    return s.Fail({ExitNoReply,
                   heard
                       ? QStringLiteral("the module answered but never took the reset within %1 s: "
                                        "switch it off and on while tq08r reset --wait runs")
                             .arg(waitSeconds)
                       : QStringLiteral("no module took the reset within %1 s: check the wiring "
                                        "and --baud, and switch the module on while tq08r reset "
                                        "--wait runs")
                             .arg(waitSeconds)});
}

} // namespace tq08cli
