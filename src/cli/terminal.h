#pragma once

#include <memory>

#include <QString>

class QEventLoop;

// The technician's side of a long command: Ctrl+C and Ctrl+\ (and a closed
// terminal or a termination request) as an event on the event loop, lines typed at the
// terminal, and waits that a signal cuts short. While one of these lives the
// program is not ended by those signals; it learns of them and ends itself.
namespace tq08cli
{

// The name of signal `number` as the system calls it ("SIGINT"), or "signal
// N" for one this program does not catch.
QString SignalName(int number);

class TerminalSession
{
public:
    TerminalSession();
    ~TerminalSession();
    TerminalSession(const TerminalSession &) = delete;
    TerminalSession &operator=(const TerminalSession &) = delete;

    static bool StandardInputIsTerminal();
    // Whether what goes to standard error reaches a terminal (a progress
    // line is for people).
    static bool StandardErrorIsTerminal();

    // The number of the signal that came (SIGINT for Ctrl+C), or 0.
    int Signal() const;

    // Runs the event loop for `ms` milliseconds; false when a signal came
    // before or during the wait.
    bool Wait(int ms);
    // Runs `loop` until whatever the caller tied to it quits it; false when a
    // signal came first (then it is quit here). No timer of its own on POSIX
    // systems: a loop with nothing to do sleeps.
    bool Run(QEventLoop &loop);

    enum class Read { Line, End, Signal };
    // One line from standard input without its line end; End when the input
    // ended (Ctrl+D), Signal when a signal came first.
    Read ReadLine(QString &line);

private:
    struct Private;
    std::unique_ptr<Private> d_;
};

} // namespace tq08cli
