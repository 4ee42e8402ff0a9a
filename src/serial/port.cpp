/*
 * Runs the blocking Open on the next loop turn, unless the factory has gone by then.
 */
#include "serial/port.h"

#include <QTimer>

void PortFactory::Open(const QString &device, const PortOptions &options, Done done)
{
    QTimer::singleShot(0, [this, alive = std::weak_ptr<int>(alive_), device, options,
                           done = std::move(done)] {
        if (!alive.expired())
            done(Open(device, options));
    });
}
