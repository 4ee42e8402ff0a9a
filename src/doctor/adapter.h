#pragma once

#include <optional>

#include <QString>

// The adapter behind a serial device, as the kernel's device tree (sysfs)
// tells it: its USB chip (vendor and product id, maker and model, driver)
// and, for an FTDI chip, its latency timer, which can be set there too. Plain
// file reads: on a system without the tree everything is unknown.
namespace tq08cli
{

struct AdapterFacts {
    enum class Kind {
        Usb,            // a USB chip: vendorId, productId, driver
        NotUsb,         // a serial device of a driver that is on no USB bus (ttyS0)
        PseudoTerminal, // a pseudo-terminal: no chip at all
        NotInTree,      // the device has no entry in the tree (or there is no tree)
    };
    Kind kind = Kind::NotInTree;
    QString device;    // the device with its links resolved
    QString name;      // its name in the tree ("ttyUSB0")
    QString driver;    // "ftdi_sio", "cp210x", "ch341", "cdc_acm", "serial8250"
    QString vendorId;  // four hexadecimal digits, "0403"
    QString productId; // "6001"
    QString manufacturer, product, serial;
    // An FTDI chip: its driver is ftdi_sio.
    bool Ftdi() const { return driver == QLatin1String("ftdi_sio"); }
    // The FTDI chip's latency timer in ms and the file it is read from.
    std::optional<int> latencyMs;
    QString latencyFile;
};

// The name the tree gives the terminal of `resolvedDevice`: its path under
// /dev with "!" for "/" ("/dev/ttyUSB0" → "ttyUSB0", "/dev/pts/3" → "pts!3").
QString TreeName(const QString &resolvedDevice);

// What the tree at `sysfsRoot` says of `device` (a path; links are followed
// as when the port opens).
AdapterFacts ReadAdapter(const QString &sysfsRoot, const QString &device);

// The latency timer an FTDI adapter should have: 1 ms.
inline constexpr int WantedLatencyMs = 1;
// The udev rule that gives every FTDI adapter a latency timer of 1 ms when it
// is plugged in.
inline constexpr const char *LatencyUdevRule =
    "ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
    "ATTR{latency_timer}=\"1\"";
// Where the rule goes.
inline constexpr const char *LatencyUdevFile = "/etc/udev/rules.d/99-ftdi-latency.rules";

// Writes WantedLatencyMs into the adapter's latency timer and reads it back.
struct LatencyFix {
    bool done = false;
    std::optional<int> now; // as read back
    QString why;            // why it could not be written
};
LatencyFix SetLatencyTimer(const AdapterFacts &adapter);

} // namespace tq08cli
