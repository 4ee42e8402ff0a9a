/*
 * Turns a port number into a device name: the configured value wins, and a platform default fills
 * in when it is missing or blank.
 */
#include "serial/port_devices.h"

#include "serial/settings_store.h"

namespace
{
constexpr int kFirstPort = 1;
constexpr int kLastPort = 100;

QString DefaultDevice(int port)
{
    if (port < kFirstPort || port > kLastPort)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    struct Range {
        int first;
        const char *prefix;
    };
    // Highest start first, since the first range starting at or below the port wins: 40 skips 97
    // and 65, matches 33 and gives /dev/ttyUSB7.
    static constexpr Range ranges[] = {
        {97, "/dev/ttyAMA"}, {65, "/dev/ttyACM"}, {33, "/dev/ttyUSB"}, {1, "/dev/ttyS"}};
    for (const Range &r : ranges) {
        if (port >= r.first)
            return QLatin1String(r.prefix) + QString::number(port - r.first);
    }
    return {};
#endif
}
} // namespace

QString PortDevice(int port)
{
    const auto settings = OpenAppSettings();
    const QString key = QStringLiteral("Ports/COM%1").arg(port);
    const QString configured = settings->value(key).toString().trimmed();
    if (!configured.isEmpty())
        return configured;
    return DefaultDevice(port);
}
