#pragma once

#include <optional>

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>

// Who may read the board: the address it listens on, the bind rule (a
// loopback address is open to this machine's own users; any other needs the
// token made at the start) and the token's check.
namespace tq08cli
{

// Where the board listens unless told otherwise.
inline constexpr const char *DefaultBoardListen = "127.0.0.1:8080";

struct BoardListen {
    QHostAddress address;
    quint16 port = 0;  // 0: a free port the system chooses
    bool loopback = true; // false: every request must carry the token
    QString host;      // as given ("localhost", "192.0.2.10", "::1")
};

// --listen HOST:PORT: HOST an IPv4 address (four numbers 0 to 255, none
// with a leading zero), an IPv6 address in brackets ([::1]:8080) or
// localhost; PORT 0 to 65535 without a leading zero (0: any free port).
// Nothing, with the reason in `why`, when it is none of those.
std::optional<BoardListen> ParseBoardListen(const QString &text, QString &why);

// A new token: 160 bits from the system's random source, as 40 hex digits.
QByteArray NewBoardToken();

// Whether `given` is `secret`, in a time that depends on the length of
// `given` only, never on where the two first differ. An empty secret
// matches nothing.
bool SameSecret(QByteArrayView given, QByteArrayView secret);

// The cookie the board sets after a first visit with ?token=, and reads.
inline constexpr const char *BoardCookieName = "tq08r_board";

// The value of cookie `name` in a Cookie header ("a=1; tq08r_board=..."),
// empty when it has none.
QByteArray CookieValue(const QByteArray &header, const QByteArray &name);
// The token of an Authorization header ("Bearer TOKEN"), empty when it is
// no bearer token.
QByteArray BearerToken(const QByteArray &header);

} // namespace tq08cli
