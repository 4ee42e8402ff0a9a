#include "cli/terminal.h"

#include <csignal>

#include <QEventLoop>
#include <QTimer>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#endif

namespace tq08cli
{

namespace
{
volatile std::sig_atomic_t g_signal = 0;
} // namespace

#ifdef Q_OS_WIN

// Windows: the console's control handler runs on a thread of the system's;
// it only raises the flag, which the waits look at on the event loop.
namespace
{
BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (g_signal == 0)
        g_signal = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    return TRUE;
}
} // namespace

struct TerminalSession::Private {
};

TerminalSession::TerminalSession() : d_(std::make_unique<Private>())
{
    g_signal = 0;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

TerminalSession::~TerminalSession()
{
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
}

bool TerminalSession::StandardInputIsTerminal()
{
    return _isatty(_fileno(stdin)) != 0;
}

bool TerminalSession::StandardErrorIsTerminal()
{
    return _isatty(_fileno(stderr)) != 0;
}

bool TerminalSession::Wait(int ms)
{
    QEventLoop loop;
    QTimer done;
    done.setSingleShot(true);
    done.setTimerType(Qt::PreciseTimer);
    QObject::connect(&done, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&loop] {
        if (g_signal)
            loop.quit();
    });
    if (g_signal)
        return false;
    done.start(ms);
    watch.start(50);
    loop.exec();
    return g_signal == 0;
}

bool TerminalSession::Run(QEventLoop &loop)
{
    if (g_signal)
        return false;
    // The console's handler cannot wake the loop: it is looked at.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &loop, [&loop] {
        if (g_signal)
            loop.quit();
    });
    watch.start(50);
    loop.exec();
    return g_signal == 0;
}

TerminalSession::Read TerminalSession::ReadLine(QString &line)
{
    if (g_signal)
        return Read::Signal;
    // Ctrl+C ends the console's read with nothing; the handler's thread
    // raises the flag a moment later.
    std::string text;
    const bool ok = static_cast<bool>(std::getline(std::cin, text));
    if (!ok) {
        std::cin.clear();
        Wait(100);
    }
    if (g_signal)
        return Read::Signal;
    if (!ok)
        return Read::End;
    line = QString::fromLocal8Bit(text.c_str());
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return Read::Line;
}

#else

// Linux and other POSIX systems: the handler writes one byte into a pipe
// whose reading end the event loop watches.
namespace
{
int g_pipe[2] = {-1, -1};
// Every signal that ends a program by default and can be caught: those a
// terminal sends (Ctrl+C, Ctrl+\\, a closed terminal), a termination
// request, the user's own signals, a timer's alarms, a write to a pipe nobody
// reads, and a limit of CPU time or file size passed. Each ends the command
// as Ctrl+C does, never the program at once (an output would stay at its test
// point). Ctrl+Z (SIGTSTP) keeps its usual meaning: the program stops where
// it is, the output at its point, and goes on after fg; a terminal closed
// while it is stopped sends SIGHUP, which ends it as Ctrl+C does. SIGKILL and
// SIGSTOP cannot be caught; SIGSEGV and its kind are faults of the program.
constexpr int Signals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT,   SIGUSR1, SIGUSR2,
                           SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

extern "C" void OnSignal(int number)
{
    if (g_signal == 0)
        g_signal = number;
    const char byte = 1;
    const ssize_t written = write(g_pipe[1], &byte, 1);
    (void)written;
}

void DrainPipe()
{
    char bytes[64];
    while (read(g_pipe[0], bytes, sizeof bytes) > 0) {
    }
}
} // namespace

struct TerminalSession::Private {
    struct sigaction old[std::size(Signals)] = {};
    QByteArray pending; // typed bytes not yet handed out as a line
    bool inputEnded = false;
};

TerminalSession::TerminalSession() : d_(std::make_unique<Private>())
{
    g_signal = 0;
    if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        g_pipe[0] = g_pipe[1] = -1;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        sigaction(Signals[i], nullptr, &d_->old[i]);
        // A signal the program ignores stays ignored: the meter's driver
        // writes to its connection without MSG_NOSIGNAL, and a meter that
        // hung up is its failure, not a request to stop.
        if (d_->old[i].sa_handler != SIG_IGN)
            sigaction(Signals[i], &action, nullptr);
    }
}

TerminalSession::~TerminalSession()
{
    for (std::size_t i = 0; i < std::size(Signals); ++i)
        sigaction(Signals[i], &d_->old[i], nullptr);
    for (int &fd : g_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

bool TerminalSession::StandardInputIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool TerminalSession::StandardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool TerminalSession::Wait(int ms)
{
    if (g_signal)
        return false;
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    QSocketNotifier signalled(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    loop.exec();
    DrainPipe();
    return g_signal == 0;
}

bool TerminalSession::Run(QEventLoop &loop)
{
    if (g_signal)
        return false;
    QSocketNotifier signalled(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(&signalled, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    loop.exec();
    DrainPipe();
    return g_signal == 0;
}

TerminalSession::Read TerminalSession::ReadLine(QString &line)
{
    for (;;) {
        const qsizetype end = d_->pending.indexOf('\n');
        if (end >= 0 || (d_->inputEnded && !d_->pending.isEmpty())) {
            const qsizetype take = end >= 0 ? end : d_->pending.size();
            line = QString::fromLocal8Bit(d_->pending.left(take));
            d_->pending.remove(0, end >= 0 ? end + 1 : take);
            if (line.endsWith(QLatin1Char('\r')))
                line.chop(1);
            return Read::Line;
        }
        if (d_->inputEnded)
            return Read::End;
        if (g_signal)
            return Read::Signal;
        QEventLoop loop;
        QSocketNotifier typed(STDIN_FILENO, QSocketNotifier::Read);
        QSocketNotifier signalled(g_pipe[0], QSocketNotifier::Read);
        QObject::connect(&typed, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        QObject::connect(&signalled, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
        DrainPipe();
        if (g_signal)
            return Read::Signal;
        char bytes[4096];
        const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
        if (n > 0)
            d_->pending.append(bytes, n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            d_->inputEnded = true;
    }
}

#endif

int TerminalSession::Signal() const
{
    return g_signal;
}

QString SignalName(int number)
{
    static const struct {
        int number;
        const char *name;
    } names[] = {
        {SIGINT, "SIGINT"},     {SIGTERM, "SIGTERM"},
#ifndef Q_OS_WIN
        {SIGHUP, "SIGHUP"},     {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},
        {SIGUSR2, "SIGUSR2"},   {SIGALRM, "SIGALRM"},     {SIGPIPE, "SIGPIPE"},
        {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},     {SIGVTALRM, "SIGVTALRM"},
        {SIGPROF, "SIGPROF"},
#endif
    };
    for (const auto &n : names) {
        if (n.number == number)
            return QString::fromLatin1(n.name);
    }
    return QStringLiteral("signal %1").arg(number);
}

} // namespace tq08cli
