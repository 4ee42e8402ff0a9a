#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "serial/port.h"

// What the machine tells of a port beside its bytes, for the line check:
// where the kernel's device tree lies (the adapter behind a serial device and
// its latency timer are read there) and the UART's error counts of an open
// port. The real machine's by default; a test gives a tree and counts of its
// own.
namespace tq08cli
{

struct MachineFacts {
    // The root of the kernel's device tree (sysfs).
    QString sysfsRoot = QStringLiteral("/sys");
    // The UART's error counts of an open port, where it gives them.
    std::function<std::optional<LineCounters>(::Port &)> counters = [](::Port &port) {
        return port.Counters();
    };
};

// This machine's own: /sys and the port's own counts.
const MachineFacts &RealMachine();

} // namespace tq08cli
