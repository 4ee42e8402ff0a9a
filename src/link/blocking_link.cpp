/*
 * Waits in a local event loop for the asynchronous link's answer.
 */
#include "link/blocking_link.h"

#include <QEventLoop>

namespace tq08link
{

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
