#include "serial/process_platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QSocketNotifier>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tq08platform
{

namespace
{
std::function<void()> &Handler()
{
    static std::function<void()> handler;
    return handler;
}

void RunHandler()
{
    if (Handler())
        Handler()();
}

#ifdef Q_OS_WIN
BOOL WINAPI ConsoleHandler(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    // Called on a thread of its own: the work is queued to the main thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &RunHandler, Qt::QueuedConnection);
    return TRUE;
}
#else
int interruptPipe[2] = {-1, -1};

void OnSignal(int)
{
    // Only what is safe in a signal handler: one byte into the pipe, and the
    // default action back for a second Ctrl+C.
    const char byte = 1;
    const ssize_t n = ::write(interruptPipe[1], &byte, 1);
    (void)n;
    std::signal(SIGINT, SIG_DFL);
}
#endif
} // namespace

bool StandardErrorIsTerminal()
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

bool SyncToDisk(QFile &file)
{
    const int fd = file.handle();
    if (fd < 0)
        return false;
#ifdef Q_OS_WIN
    const auto h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h) != 0;
#else
    // A special file (a terminal, a pipe) has no disk to go to.
    return ::fsync(fd) == 0 || errno == EINVAL;
#endif
}

void CatchInterrupt(std::function<void()> onInterrupt)
{
    Handler() = std::move(onInterrupt);
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(&ConsoleHandler, TRUE);
#else
    if (interruptPipe[0] < 0) {
        if (::pipe(interruptPipe) != 0)
            return;
        ::fcntl(interruptPipe[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(interruptPipe[1], F_SETFD, FD_CLOEXEC);
        auto *notifier = new QSocketNotifier(interruptPipe[0], QSocketNotifier::Read,
                                             QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char byte = 0;
            const ssize_t n = ::read(interruptPipe[0], &byte, 1);
            (void)n;
            RunHandler();
        });
    }
    std::signal(SIGINT, &OnSignal);
#endif
}

} // namespace tq08platform
