/*
 * Turns each HTTP request into a plain request value, decides from the token whether it may see
 * the book, and renders the index, a tag's history, a stored sheet or the stylesheet as a response
 * value that is then written to the socket. Control runs from handleRequest into Answer, which
 * tests the method, then the access, then the path. The index and the tag page share one kept
 * snapshot, which is rebuilt when the book's revision or the UTC day is no longer the one it was
 * made at.
 */
#include "board/board_server.h"

#include <QDateTime>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

namespace tq08cli
{

namespace
{

// What every answer carries: no sniffing of types, nothing from elsewhere
// and no script, no framing by another site, no address passed on, and
// nothing kept by a cache (the pages change with the book, and none should
// stay on a shared computer).
const QList<QPair<QByteArray, QByteArray>> &CommonHeaders()
{
    // Built once at the first call. Each response starts from a copy of it, so headers appended to
    // one response never show up in another.
    static const QList<QPair<QByteArray, QByteArray>> h = {
        {"X-Content-Type-Options", "nosniff"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"},
        {"X-Frame-Options", "DENY"},
    };
    return h;
}

// There is no style-src here, so default-src 'self' governs styles too: /board.css loads, while a
// style element or style attribute written into a page would be ignored by the browser.
const QByteArray PageSecurity = "default-src 'self'; script-src 'none'; object-src 'none'; "
                                "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
// A stored sheet is served as it was recorded: its own inline style and
// pictures, never a script, nothing fetched.
const QByteArray SheetSecurity = "default-src 'none'; style-src 'unsafe-inline'; img-src data:; "
                                 "script-src 'none'; base-uri 'none'; form-action 'none'; "
                                 "frame-ancestors 'none'";

const QByteArray Html = "text/html; charset=utf-8";

QPair<QByteArray, QByteArray> HeaderOf(const QByteArray &name, const QByteArray &value)
{
    return {name, value};
}

} // namespace

// HTTP header names have no case, so "content-type" finds "Content-Type". The first match wins,
// and an absent header gives the same empty value as an empty one.
QByteArray BoardResponse::Header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// When a key is repeated the first value counts: ?page=2&page=5 gives "2". An absent key gives an
// empty text, so callers treat it like a key given without a value.
QString BoardRequest::Query(const QString &key) const
{
    for (const auto &[k, v] : query) {
        if (k == key)
            return v;
    }
    return {};
}

// The day is kept as a function and asked again at each request, so a server that runs past
// midnight UTC judges due dates by the new day.
BoardServer::BoardServer(Book &book, QString name, QByteArray token, QObject *parent)
    : QAbstractHttpServer(parent), book_(book), name_(std::move(name)), token_(std::move(token)),
      today_([] { return QDateTime::currentDateTimeUtc().date(); })
{
}

bool BoardServer::Prepare(QString &error)
{
    return Current(error) != nullptr;
}

// The pointer leads into snapshot_ and holds until a later call rebuilds it, so use it within the
// request and do not keep it.
const BoardSnapshot *BoardServer::Current(QString &error)
{
    // The revision is read before the status. An entry recorded between the two reads then sits in
    // a snapshot labelled with the older revision, and the next call rebuilds it; the other way
    // round, a stale snapshot could be kept under the newer label.
    const auto revision = book_.Revision(error);
    if (!revision)
        return nullptr;
    const QDate today = today_();
    // The day belongs to the key because a tag can become due overnight without anything being
    // written to the book.
    if (snapshot_ && snapshot_->revision == *revision && snapshot_->today == today)
        return &*snapshot_;
    auto status = book_.Status(error);
    if (!status)
        return nullptr;
    snapshot_ = MakeBoardSnapshot(std::move(*status), today, *revision);
    return &*snapshot_;
}

// The first credential present decides alone, in the order header, address, cookie: a wrong
// ?token= is refused even when the cookie is right. Only a token in the address gives FirstVisit,
// which leads to the redirect that sets the cookie.
BoardServer::Access BoardServer::Check(const BoardRequest &request) const
{
    if (token_.isEmpty())
        return Access::Open;
    const QByteArray bearer = BearerToken(request.authorization);
    const QByteArray cookie = CookieValue(request.cookie, BoardCookieName);
    const QByteArray query = request.Query(QStringLiteral("token")).toUtf8();
    if (!bearer.isEmpty())
        return SameSecret(bearer, token_) ? Access::Open : Access::Wrong;
    // Looked at before the cookie, so a browser that still holds a cookie of another token gets in
    // with the right address and has its cookie replaced.
    if (!query.isEmpty())
        return SameSecret(query, token_) ? Access::FirstVisit : Access::Wrong;
    if (!cookie.isEmpty())
        return SameSecret(cookie, token_) ? Access::Open : Access::Wrong;
    return Access::Missing;
}

BoardResponse BoardServer::Page(int status, QByteArray body) const
{
    BoardResponse r;
    r.status = status;
    r.headers = CommonHeaders();
    r.headers.append(HeaderOf("Content-Type", Html));
    r.headers.append(HeaderOf("Content-Security-Policy", PageSecurity));
    r.body = std::move(body);
    return r;
}

// The stylesheet comes after the access check as well, so with a token set even /board.css is
// answered only to a request that carries it.
BoardResponse BoardServer::Answer(const BoardRequest &request)
{
    // Nothing is ever written: only GET and HEAD are answered.
    if (request.method != "GET" && request.method != "HEAD") {
        BoardResponse r = Page(405, BoardMessagePage(QStringLiteral("Method not allowed"),
                                                     QStringLiteral("The board only shows the "
                                                                    "book: GET and HEAD.")));
        // HTTP requires a 405 to name the methods that are allowed.
        r.headers.append(HeaderOf("Allow", "GET, HEAD"));
        return r;
    }
    switch (Check(request)) {
    case Access::Open:
        break;
    case Access::Missing: {
        BoardResponse r = Page(401, BoardMessagePage(QStringLiteral("The board asks for its token"),
                                                     QStringLiteral("Open the address that tq08r "
                                                                    "book serve printed when it "
                                                                    "started (it ends in "
                                                                    "?token=...).")));
        // HTTP requires a 401 to carry a challenge that names the scheme to use.
        r.headers.append(HeaderOf("WWW-Authenticate", "Bearer realm=\"tq08r board\""));
        return r;
    }
    case Access::Wrong:
        return Page(403, BoardMessagePage(QStringLiteral("Wrong token"),
                                          QStringLiteral("This is not the board's token: open "
                                                         "the address that tq08r book serve "
                                                         "printed when it started.")));
    case Access::FirstVisit: {
        // The token goes into a cookie only scripts cannot read and no other
        // site sends, and out of the address (and the browser's history).
        QUrlQuery rest;
        // The other parameters survive the redirect: /tag?name=P1&token=x leads to /tag?name=P1.
        for (const auto &[k, v] : request.query) {
            if (k != QLatin1String("token"))
                rest.addQueryItem(k, v);
        }
        QUrl target;
        target.setPath(request.path.isEmpty() ? QStringLiteral("/") : request.path);
        if (!rest.isEmpty())
            target.setQuery(rest);
        BoardResponse r = Page(303, BoardMessagePage(QStringLiteral("Welcome"),
                                                     QStringLiteral("On to the board.")));
        // Fully encoded, because a header value has to be plain ASCII while a tag in the query may
        // hold any letter.
        r.headers.append(HeaderOf("Location", target.toString(QUrl::FullyEncoded).toUtf8()));
        r.headers.append(HeaderOf("Set-Cookie", QByteArray(BoardCookieName) + '=' + token_ +
                                            "; HttpOnly; SameSite=Strict; Path=/"));
        return r;
    }
    }

    if (request.path == QLatin1String("/board.css")) {
        BoardResponse r;
        r.headers = CommonHeaders();
        r.headers.append(HeaderOf("Content-Type", "text/css; charset=utf-8"));
        r.body = BoardStylesheet();
        return r;
    }
    QString error;
    if (request.path == QLatin1String("/") || request.path.isEmpty()) {
        const BoardSnapshot *s = Current(error);
        if (!s)
            return Page(503, BoardMessagePage(QStringLiteral("The book cannot be read"), error));
        // A missing or unreadable page number means page 1. A number that parses, 0 or a negative
        // one included, goes to BoardIndexPage as it is.
        bool ok = false;
        int page = request.Query(QStringLiteral("page")).toInt(&ok);
        if (!ok)
            page = 1;
        return Page(200, BoardIndexPage(*s, name_, request.Query(QStringLiteral("group")), page));
    }
    if (request.path == QLatin1String("/tag")) {
        const QString tag = request.Query(QStringLiteral("name"));
        const auto entries = book_.Entries(tag, error);
        if (!entries)
            return Page(503, BoardMessagePage(QStringLiteral("The book cannot be read"), error));
        // A failure here is let pass: the entries have been read already, so the page is made from
        // them without a status.
        const BoardSnapshot *s = Current(error);
        std::optional<TagStatus> status;
        if (s) {
            for (const TagStatus &t : s->tags) {
                if (t.tag == tag)
                    status = t;
            }
        }
        // A tag that is in a list but was never checked has a status and no entries, and still
        // gets its page. Only a tag with neither is unknown.
        if (entries->isEmpty() && !status)
            return Page(404, BoardMessagePage(QStringLiteral("No such tag"),
                                              QStringLiteral("The book holds nothing of tag %1.")
                                                  .arg(tag)));
        return Page(200, BoardTagPage(tag, *entries, status, today_(), name_));
    }
    if (request.path == QLatin1String("/sheet")) {
        const QString entry = request.Query(QStringLiteral("entry"));
        const auto sheet = book_.SheetOf(entry, error);
        // An entry that does not exist and a failed read come back as nothing with a reason; an
        // entry without a sheet comes back as an empty text. Both end as 404, with different
        // words.
        if (!sheet || sheet->isEmpty())
            return Page(404, BoardMessagePage(QStringLiteral("No sheet"),
                                              sheet ? QStringLiteral("Entry %1 has no loop sheet "
                                                                     "stored.")
                                                          .arg(entry)
                                                    : error));
        // Not made by Page, whose policy would block the inline styles the sheet carries.
        BoardResponse r;
        r.headers = CommonHeaders();
        r.headers.append(HeaderOf("Content-Type", Html));
        r.headers.append(HeaderOf("Content-Security-Policy", SheetSecurity));
        r.body = sheet->toUtf8();
        return r;
    }
    return Page(404, BoardMessagePage(QStringLiteral("Not found"),
                                      QStringLiteral("The board has no page %1.").arg(request.path)));
}

bool BoardServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    BoardRequest r;
    // The method becomes text, so that Answer depends on none of the HTTP server's types. Methods
    // without a case here become "UNKNOWN" and get the 405.
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: r.method = "GET"; break;
    case QHttpServerRequest::Method::Head: r.method = "HEAD"; break;
    case QHttpServerRequest::Method::Post: r.method = "POST"; break;
    case QHttpServerRequest::Method::Put: r.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: r.method = "DELETE"; break;
    case QHttpServerRequest::Method::Patch: r.method = "PATCH"; break;
    case QHttpServerRequest::Method::Options: r.method = "OPTIONS"; break;
    case QHttpServerRequest::Method::Trace: r.method = "TRACE"; break;
    case QHttpServerRequest::Method::Connect: r.method = "CONNECT"; break;
    default: r.method = "UNKNOWN"; break;
    }
    r.path = request.url().path();
    // Values are decoded here once, so name=P%2D101 reaches the lookups as P-101.
    for (const auto &[k, v] : request.query().queryItems(QUrl::FullyDecoded))
        r.query.append({k, v});
    r.authorization = request.value("authorization");
    r.cookie = request.value("cookie");
    const BoardResponse answer = Answer(r);

    QHttpServerResponder responder = makeResponder(request, socket);
    responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(answer.status));
    for (const auto &[key, value] : answer.headers)
        responder.writeHeader(key, value);
    responder.writeHeader("Content-Length", QByteArray::number(answer.body.size()));
    // A HEAD is answered with the headers a GET would have, without the body.
    responder.writeBody(r.method == "HEAD" ? QByteArray() : answer.body);
    // True tells QAbstractHttpServer that the request was dealt with; false would pass it on to
    // missingHandler.
    return true;
}

void BoardServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // handleRequest answers every request; nothing comes here.
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(QHttpServerResponder::StatusCode::NotFound);
}

bool BoardServer::Listen(const BoardListen &listen, QString &error)
{
    auto *tcp = new QTcpServer(this);
    if (!tcp->listen(listen.address, listen.port)) {
        // An IPv6 address needs brackets to keep its colons apart from the port's: host ::1 with
        // port 8080 is shown as [::1]:8080.
        const QString where = listen.address.protocol() == QAbstractSocket::IPv6Protocol
                                  ? QStringLiteral("[%1]:%2").arg(listen.host).arg(listen.port)
                                  : QStringLiteral("%1:%2").arg(listen.host).arg(listen.port);
        switch (tcp->serverError()) {
        case QAbstractSocket::AddressInUseError:
            error = QStringLiteral("%1 is in use: another program listens there (give another "
                                   "--listen port)")
                        .arg(where);
            break;
        case QAbstractSocket::SocketAddressNotAvailableError:
            error = QStringLiteral("%1 is no address of this computer").arg(where);
            break;
        case QAbstractSocket::SocketAccessError:
            error = QStringLiteral("%1 may not be listened on by this user (a port below 1024 "
                                   "needs root)")
                        .arg(where);
            break;
        default:
            error = QStringLiteral("cannot listen on %1: %2").arg(where, tcp->errorString());
        }
        delete tcp;
        return false;
    }
    // Reached only when listening succeeded, so tcp_ stays null after a failure and Port goes on
    // answering 0.
    bind(tcp);
    tcp_ = tcp;
    return true;
}

// Asks the socket, not the settings: when port 0 was requested, the system picks a free port and
// this gives the one it picked.
quint16 BoardServer::Port() const
{
    return tcp_ ? tcp_->serverPort() : 0;
}

} // namespace tq08cli
