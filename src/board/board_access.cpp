/*
 * Turns the listening option and the request headers into checked values for deciding who may read
 * the board. ParseBoardListen cuts the text into host and port, checks the port first and then
 * settles the address and its loopback flag. CookieValue and BearerToken each pull a candidate
 * token out of a header, empty when there is none, in a form SameSecret can compare with one from
 * NewBoardToken. No state is kept between calls.
 */
#include "board/board_access.h"

#include <QList>
#include <QRandomGenerator>

#include "serial/network_address.h"

namespace tq08cli
{

namespace
{

// Digits only, and no leading zero (but "0" itself).
std::optional<quint16> PortOf(const QString &text)
{
    // Five characters at most keep toInt far from overflow, so 99999 still converts and is then
    // refused by the range check.
    if (text.isEmpty() || text.size() > 5 || (text.size() > 1 && text.startsWith(QLatin1Char('0'))))
        return std::nullopt;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    const int n = text.toInt();
    if (n > 65535)
        return std::nullopt;
    return static_cast<quint16>(n);
}

} // namespace

std::optional<BoardListen> ParseBoardListen(const QString &text, QString &why)
{
    QString host, port;
    if (text.startsWith(QLatin1Char('['))) {
        // For "[::1]:8080" the "]:" is found at 4, so the host is the 3 characters from 1 and the
        // port starts at 6.
        const qsizetype close = text.indexOf(QLatin1String("]:"));
        if (close < 0) {
            why = QStringLiteral("an IPv6 address is written in brackets with its port: [::1]:8080");
            return std::nullopt;
        }
        host = text.mid(1, close - 1);
        port = text.mid(close + 2);
    } else {
        const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
        if (colon < 0) {
            why = QStringLiteral("give the address and the port: HOST:PORT (e.g. 127.0.0.1:8080)");
            return std::nullopt;
        }
        host = text.left(colon);
        port = text.mid(colon + 1);
        if (host.contains(QLatin1Char(':'))) {
            why = QStringLiteral("an IPv6 address is written in brackets: [::1]:8080");
            return std::nullopt;
        }
    }
    const auto number = PortOf(port);
    if (!number) {
        why = QStringLiteral("the port \"%1\" is no port: 0 to 65535, without a leading zero (0: "
                             "any free port)")
                  .arg(port);
        return std::nullopt;
    }
    BoardListen l;
    l.host = host;
    l.port = *number;
    // Handled before setAddress, which reads numeric addresses only and looks up no names.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        l.address = QHostAddress(QHostAddress::LocalHost);
        l.loopback = true;
        return l;
    }
    QHostAddress address;
    // The protocol is meaningful only once setAddress has succeeded, so the stricter IPv4 check
    // comes last.
    if (host.isEmpty() || !address.setAddress(host) ||
        (address.protocol() == QAbstractSocket::IPv4Protocol && !NumericHostIsAddress(host))) {
        why = QStringLiteral("\"%1\" is no address to listen on: an IPv4 address of four numbers 0 "
                             "to 255 without a leading zero, an IPv6 address in brackets, or "
                             "localhost")
                  .arg(host);
        return std::nullopt;
    }
    l.address = address;
    l.loopback = address.isLoopback();
    return l;
}

QByteArray NewBoardToken()
{
    quint32 words[5];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex();
}

bool SameSecret(QByteArrayView given, QByteArrayView secret)
{
    // This also keeps the modulo below from dividing by zero.
    if (secret.isEmpty())
        return false;
    // Every byte of `given` is looked at, each against a byte of the secret;
    // the differences are gathered, never acted upon before the end.
    unsigned difference = given.size() == secret.size() ? 0u : 1u;
    // The modulo keeps the index inside a shorter secret; unequal lengths have already set a
    // difference, so a repeated secret cannot match.
    for (qsizetype i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i]) ^
                      static_cast<unsigned char>(secret[i % secret.size()]);
    return difference == 0;
}

QByteArray CookieValue(const QByteArray &header, const QByteArray &name)
{
    for (const QByteArray &pair : header.split(';')) {
        const QByteArray p = pair.trimmed();
        const qsizetype eq = p.indexOf('=');
        // A pair without a name or without "=" is skipped, and the first pair with the name wins.
        if (eq > 0 && p.left(eq).trimmed() == name)
            return p.mid(eq + 1).trimmed();
    }
    return {};
}

QByteArray BearerToken(const QByteArray &header)
{
    const QByteArray h = header.trimmed();
    // Trimming comes first, so a bare "Bearer " shrinks to 6 characters and counts as no token.
    if (h.size() < 7 || h.left(7).toLower() != "bearer ")
        return {};
    return h.mid(7).trimmed();
}

} // namespace tq08cli
