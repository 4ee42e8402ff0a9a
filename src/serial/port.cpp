#include "serial/port.h"

#include <QTimer>

void PortFactory::Open(const QString &device, Done done)
{
    QTimer::singleShot(0, [this, alive = std::weak_ptr<int>(alive_), device,
                           done = std::move(done)] {
        if (!alive.expired())
            done(Open(device));
    });
}
