#include "link/blocking_link.h"

#include <QEventLoop>

#include "serial/port.h"

namespace tq08link
{

int BlockingLink::Open(std::unique_ptr<::Port> port, const LineSettings &line, Link::Kind kind)
{
    return link_.Open(std::move(port), line, kind);
}

Exchange BlockingLink::Ask(const ByteArray &request, int timeoutMs, int retries)
{
    Exchange result;
    bool done = false;
    QEventLoop loop;
    link_.Ask(
        request, timeoutMs,
        [&](const Exchange &ex) {
            result = ex;
            done = true;
            loop.quit();
        },
        retries);
    // A quit() before exec() has no effect, so an answer that is already in must skip the loop.
    if (!done)
        loop.exec();
    return result;
}

} // namespace tq08link
