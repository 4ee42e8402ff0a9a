/*
 * Turns the text given to --meter into a MeterAddress, or into a sentence saying why it is
 * refused. The text is cut at its colons: the first piece is the driver, and each later one is a
 * key=value option whose value must fit a fixed pattern. Pieces are taken from left to right, and
 * the first bad one ends the parse. The patterns are function-local statics, built once and reused
 * by later calls.
 */
#include "meter/meter_address.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QRegularExpression>

#include "serial/network_address.h"

namespace tq08cli
{

namespace
{

const QRegularExpression &TcpConn()
{
    // Group 2 is the host and group 3 the port; the callers read them by number, so a new group in
    // front would shift them.
    static const QRegularExpression tcp(
        QStringLiteral("^tcp-(raw|rigol)/([^/\\s]+)/([0-9]{1,5})$"));
    return tcp;
}

// The host of a tcp-raw/HOST/PORT that ends in a number and is no IPv4
// address as the port's address rule has it (256.1.1.1, 127.0.0.010): such a
// host is never looked up. Empty for any other place.
QString NoAddressHost(const QString &conn)
{
    const auto m = TcpConn().match(conn);
    return m.hasMatch() && !NumericHostIsAddress(m.captured(2)) ? m.captured(2) : QString();
}

// Where a meter is reached, as libsigrok writes it.
bool ConnLooksRight(const QString &conn)
{
    const QRegularExpression &tcp = TcpConn();
    static const QRegularExpression vxi(QStringLiteral("^vxi/[^/\\s]+(/[^\\s]+)?$"));
    static const QRegularExpression usbtmc(QStringLiteral("^usbtmc/[0-9]+\\.[0-9]+$"));
    static const QRegularExpression usb(QStringLiteral("^([0-9a-fA-F]{4}\\.[0-9a-fA-F]{4}|[0-9]{1,3}\\.[0-9]{1,3})$"));
    static const QRegularExpression device(QStringLiteral("^/dev/[^\\s]+$|^COM[0-9]{1,3}$"));
    if (const auto m = tcp.match(conn); m.hasMatch()) {
        // Five digits fit an int, so toInt cannot overflow; the pattern lets 0 and 99999 through,
        // and the range test stops them.
        const int port = m.captured(3).toInt();
        return port >= 1 && port <= 65535 && NumericHostIsAddress(m.captured(2));
    }
    return vxi.match(conn).hasMatch() || usbtmc.match(conn).hasMatch() ||
           usb.match(conn).hasMatch() || device.match(conn).hasMatch();
}

} // namespace

std::optional<tq08meter::MeterAddress> ParseMeterAddress(const QString &text, QString &refusal)
{
    static const QRegularExpression driverName(QStringLiteral("^[a-z0-9][a-z0-9-]*$"));
    tq08meter::MeterAddress address;
    address.text = text;
    // A colon splits even inside a value, so an IPv6 host cannot be written: conn=tcp-raw/::1/5025
    // leaves conn with "tcp-raw/", which is refused. A trailing colon gives an empty piece,
    // refused as an unknown option.
    const QStringList parts = text.split(QLatin1Char(':'));
    address.driver = parts.value(0);
    if (!driverName.match(address.driver).hasMatch()) {
        refusal = QStringLiteral("give the driver as sigrok-cli names it, such as "
                                 "scpi-dmm:conn=tcp-raw/192.168.1.80/5025 or "
                                 "fluke-dmm:conn=/dev/ttyUSB0");
        return std::nullopt;
    }
    QStringList given;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // The first = divides the piece, so serialcomm=9600/8n1/dtr=1 keeps dtr=1 in its value.
        // Without any = the value is empty, which neither option's pattern accepts; an empty conn
        // or serialcomm in the result therefore means that it was not given.
        const qsizetype eq = parts[i].indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? parts[i] : parts[i].left(eq);
        const QString value = eq < 0 ? QString() : parts[i].mid(eq + 1);
        // libsigrok would take the last of two, without a word.
        if (given.contains(key) && (key == QLatin1String("conn") ||
                                    key == QLatin1String("serialcomm"))) {
            refusal = QStringLiteral("%1= is given twice: give the meter's %2 once")
                          .arg(key, key == QLatin1String("conn") ? QStringLiteral("place")
                                                                 : QStringLiteral("line"));
            return std::nullopt;
        }
        given << key;
        if (key == QLatin1String("conn")) {
            // Must come before ConnLooksRight, which refuses the same host but would lead to the
            // general message; this one names the host, such as 256.1.1.1.
            if (const QString host = NoAddressHost(value); !host.isEmpty()) {
                refusal = QStringLiteral("conn=\"%1\": \"%2\" is no IPv4 address (four numbers "
                                         "of 0 to 255, none written with a leading zero), and "
                                         "it is not looked up")
                              .arg(value, host);
                return std::nullopt;
            }
            if (!ConnLooksRight(value)) {
                refusal = QStringLiteral("conn=\"%1\" is no place a meter is reached: give "
                                         "tcp-raw/HOST/PORT, a serial device such as "
                                         "/dev/ttyUSB0, or a USB VID.PID such as 1a86.e008")
                              .arg(value);
                return std::nullopt;
            }
            address.conn = value;
        } else if (key == QLatin1String("serialcomm")) {
            // A rate of three to seven digits, then optionally the data bits, parity and stop
            // bits, then name=value settings: 2400, 2400/8n1 and 9600/8n1/dtr=1 pass, 8n1 alone
            // does not.
            static const QRegularExpression comm(
                QStringLiteral("^[0-9]{3,7}(/[5-8][noems](1|1\\.5|2))?(/[a-z]+=[^/]+)*$"));
            if (!comm.match(value).hasMatch()) {
                refusal = QStringLiteral("serialcomm=\"%1\" refused: give the line as sigrok "
                                         "writes it, such as 2400/8n1 or 19200/7o1")
                              .arg(value);
                return std::nullopt;
            }
            address.serialcomm = value;
        } else {
            refusal = QStringLiteral("\"%1\" is no meter option: give conn= and, where the "
                                     "driver needs it, serialcomm=")
                          .arg(parts[i]);
            return std::nullopt;
        }
    }
    // A driver without options also ends here, with conn and serialcomm empty; on success
    // `refusal` is left untouched.
    return address;
}

QList<QCommandLineOption> MeterOptions()
{
    // Entries with a third string take a value; scan has none and is a plain flag. The defaults
    // named in the help are not set on the options, so one left out reads as an empty value.
    return {
        {QStringLiteral("meter"),
         QStringLiteral("loopcheck, meter: the meter that reads the loop, as sigrok-cli names it: "
                        "DRIVER:conn=WHERE[:serialcomm=LINE], e.g. "
                        "scpi-dmm:conn=tcp-raw/192.168.1.80/5025 or fluke-dmm:conn=/dev/ttyUSB0."),
         QStringLiteral("address")},
        {QStringLiteral("settle-readings"),
         QStringLiteral("loopcheck --meter: readings in a row that must agree (default 3)."),
         QStringLiteral("n")},
        {QStringLiteral("settle-band"),
         QStringLiteral("loopcheck --meter: how far those readings may lie apart, in the unit or "
                        "in % of the span (default a tenth of the tolerance)."),
         QStringLiteral("band")},
        {QStringLiteral("settle-timeout"),
         QStringLiteral("loopcheck --meter: seconds a point may take to settle (default 10)."),
         QStringLiteral("seconds")},
        {QStringLiteral("scan"),
         QStringLiteral("meter: list the meters found on USB and serial cables.")},
    };
}

} // namespace tq08cli
