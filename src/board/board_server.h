#pragma once

#include <functional>
#include <optional>

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>

#include "board/board_access.h"
#include "board/board_page.h"
#include "book/book.h"

class QTcpServer;

// The board: a read-only web server over a book, on the event loop. It
// answers GET and HEAD only (any other method: 405 with Allow), serves the
// pages of board_page.h and the stored loop sheets, and, when it is given a
// token, answers nothing of the book to a request that does not carry it.
// What it made of the book is kept until the book's revision changes.
namespace tq08cli
{

// A response: its status, its headers, its body.
struct BoardResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QByteArray Header(const QByteArray &name) const;
};

// A request as the board looks at it.
struct BoardRequest {
    QByteArray method;  // "GET", "HEAD", "POST", ...
    QString path;       // "/tag"
    QList<QPair<QString, QString>> query; // decoded
    QByteArray authorization; // the Authorization header
    QByteArray cookie;        // the Cookie header
    QString Query(const QString &key) const;
};

class BoardServer : public QAbstractHttpServer
{
public:
    // Serves `book`, which stays open for as long as the server lives (and
    // should be opened with Book::OpenReadOnly). `token` empty: every
    // request is answered (a loopback address); else only one that carries
    // it. `name`: the book as the pages name it.
    BoardServer(Book &book, QString name, QByteArray token, QObject *parent = nullptr);

    // The day the verdicts are judged at (UTC), for tests; today unless set.
    void SetToday(std::function<QDate()> today) { today_ = std::move(today); }

    // Reads the book now (before the first request), so that the first page
    // is quick. False with the reason when the book cannot be read.
    bool Prepare(QString &error);

    // Answers one request: what goes back on the connection.
    BoardResponse Answer(const BoardRequest &request);

    // Listens on `listen` with a server of its own; false with one line in
    // `error` (the address in use, not this machine's, ...).
    bool Listen(const BoardListen &listen, QString &error);
    // The port it listens on (after Listen).
    quint16 Port() const;

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    enum class Access { Open, Missing, Wrong, FirstVisit };
    Access Check(const BoardRequest &request) const;
    // The snapshot at the book's present revision; nothing with the reason.
    const BoardSnapshot *Current(QString &error);
    BoardResponse Page(int status, QByteArray body) const;

    Book &book_;
    QString name_;
    QByteArray token_;
    std::function<QDate()> today_;
    std::optional<BoardSnapshot> snapshot_;
    QTcpServer *tcp_ = nullptr;
};

} // namespace tq08cli
