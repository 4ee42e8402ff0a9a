// tq08r restart: the module restarts at its stored settings.
#include "cli/commands/commands.h"

#include <QJsonObject>

#include "cli/session.h"
#include "module/module_words.h"
#include "module/registers.h"
#include "module/requests.h"

namespace tq08cli
{

int Restart(Session &s, const QStringList &)
{
    const CommonOptions &opt = s.Options();
    const ModuleWords::Words words = s.Words();
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    // Ask needs a place for the reply, but its content is not used here: success means only that
    // Ask reported no failure.
    ByteArray reply;
    if (auto f = s.Ask(opt.station,
                       tq08::WriteRequest(opt.station, tq08::Reg::Restart, words.restart), reply))
        return s.Fail(*f);
    // The text says "sent" because nothing here waits for the module to come back or asks it again
    // after the restart.
    s.Print(QJsonObject{{QStringLiteral("restart"), true}},
            {{QStringLiteral("restart"), QStringLiteral("sent; the module restarts at its stored "
                                                        "settings")}});
    return ExitOk;
}

} // namespace tq08cli
