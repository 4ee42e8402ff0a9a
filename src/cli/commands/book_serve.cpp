// tq08r book serve: the book's progress board in the browser, read only,
// until Ctrl+C (or SIGTERM). On a loopback address it is open to this
// computer's users; on any other it asks for the token it prints once.
#include "cli/commands/book_command.h"

#include <csignal>

#include <QEventLoop>
#include <QHostInfo>
#include <QTextStream>

#include "board/board_access.h"
#include "board/board_server.h"
#include "cli/session.h"
#include "cli/terminal.h"

namespace tq08cli
{

int BookServe(Session &s, const QStringList &pos)
{
    if (!pos.isEmpty())
        return s.Usage(QStringLiteral("book serve takes no argument \"%1\"").arg(pos.join(' ')));
    if (s.Options().json)
        return s.Usage(QStringLiteral("book serve has no --json: it serves the board until Ctrl+C"));
    const QString listenText = s.Own().IsSet(QStringLiteral("listen"))
                                   ? s.Own().Value(QStringLiteral("listen"))
                                   : QString::fromLatin1(DefaultBoardListen);
    QString why;
    const auto listen = ParseBoardListen(listenText, why);
    if (!listen)
        return s.Usage(QStringLiteral("--listen \"%1\" refused: %2").arg(listenText, why));
    if (s.Own().IsSet(QStringLiteral("book")) && s.Own().Value(QStringLiteral("book")).isEmpty())
        return s.Usage(QStringLiteral("--book names no file"));
    const QString location = BookLocation(s.Own().Value(QStringLiteral("book")));
    Book book;
    QString error;
    if (!book.OpenReadOnly(location, error))
        return s.Usage(QStringLiteral("the book %1 cannot be opened: %2").arg(location, error));

    // Off the loopback address, every request must carry a token made now;
    // it is printed once, below, and kept nowhere else.
    const QByteArray token = listen->loopback ? QByteArray() : NewBoardToken();
    BoardServer server(book, location, token);
    if (!server.Prepare(error))
        return s.Fail({ExitUsage, QStringLiteral("the book %1 cannot be read: %2").arg(location, error)});
    TerminalSession terminal;
    if (!server.Listen(*listen, error))
        return s.Fail({ExitPort, QStringLiteral("the board cannot listen: %1").arg(error)});

    QString host = listen->host;
    if (listen->address == QHostAddress(QHostAddress::AnyIPv4) ||
        listen->address == QHostAddress(QHostAddress::AnyIPv6))
        host = QHostInfo::localHostName();
    else if (listen->address.protocol() == QAbstractSocket::IPv6Protocol)
        host = QStringLiteral("[%1]").arg(host);
    const QString url = QStringLiteral("http://%1:%2/").arg(host).arg(server.Port());
    if (token.isEmpty())
        s.Out() << QStringLiteral("The board of %1: %2 (this computer only; Ctrl+C ends it)\n")
                       .arg(location, url);
    else
        s.Out() << QStringLiteral("The board of %1: %2?token=%3 (open this address once: the "
                                  "browser keeps the token; without it nothing is shown. Ctrl+C "
                                  "ends it)\n")
                       .arg(location, url, QString::fromLatin1(token));
    s.Out().flush();

    QEventLoop loop;
    terminal.Run(loop);
    const int sig = terminal.Signal();
    // Ctrl+C and a termination request are the ordinary end of the board.
    return sig == 0 || sig == SIGINT || sig == SIGTERM ? ExitOk : ExitSignalBase + sig;
}

} // namespace tq08cli
