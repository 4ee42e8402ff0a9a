/*
 * Makes a pseudo-terminal pair and keeps a symbolic link to its slave device at a fixed path, so
 * that a program can open the slave like a serial port while the test talks through the master.
 * The constructor opens the pair; reopen() closes both descriptors and points the link at a new
 * pair. Transfers use a non-blocking master and wait in poll() under a deadline. On Windows they
 * fail or return nothing. The code at the end edits port entries in the settings store.
 */
#include "support/pty_pair.h"

#include <QDeadlineTimer>
#include <QFile>

#include "serial/settings_store.h"

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

PtyPair::PtyPair()
{
    if (dir_.isValid())
        linkPath_ = dir_.filePath(QStringLiteral("serial-link"));
    open();
}

PtyPair::~PtyPair()
{
    closeAll();
}

#ifndef _WIN32

bool PtyPair::open()
{
    if (linkPath_.isEmpty())
        return false;
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        return false;
    // Raw on both sides: no echo, no line editing, no CR/LF rewriting.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    masterFd_ = master;
    // The test keeps a slave descriptor open so that the master never sees a
    // hang-up between the program's closing and reopening the port.
    slaveFd_ = slave;
    slavePath_ = QString::fromLocal8Bit(name);
    // QFile::link() does not replace an existing name, so the previous pair's link has to go
    // first.
    QFile::remove(linkPath_);
    return QFile::link(slavePath_, linkPath_);
}

void PtyPair::closeAll()
{
    if (slaveFd_ >= 0)
        ::close(slaveFd_);
    if (masterFd_ >= 0)
        ::close(masterFd_);
    // -1 marks both as closed: a second call closes nothing twice, and the loops in read() and
    // write() do not run.
    slaveFd_ = masterFd_ = -1;
}

void PtyPair::closeMaster()
{
    // The slave descriptor goes too, else the device would stay alive.
    closeAll();
}

bool PtyPair::reopen()
{
    closeAll();
    return open();
}

bool PtyPair::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    QDeadlineTimer deadline(2000);
    // The master may take only part of the bytes, so done moves the start on. The deadline covers
    // the whole call, not each attempt.
    while (done < bytes.size() && masterFd_ >= 0) {
        const ssize_t n =
            ::write(masterFd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (deadline.hasExpired())
            return false;
        pollfd pfd{masterFd_, POLLOUT, 0};
        ::poll(&pfd, 1, 10);
    }
    return done == bytes.size();
}

// May return more than count, since a chunk is not trimmed: with 8 bytes waiting, a count of 5
// gives all 8.
QByteArray PtyPair::read(int count, int timeoutMs)
{
    QByteArray out;
    QDeadlineTimer deadline(timeoutMs);
    while (masterFd_ >= 0 && out.size() < count) {
        char buf[4096];
        const ssize_t n = ::read(masterFd_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            break;
        const auto left = deadline.remainingTime();
        if (left <= 0)
            break;
        pollfd pfd{masterFd_, POLLIN, 0};
        ::poll(&pfd, 1, static_cast<int>(qMin<qint64>(left, 50)));
    }
    return out;
}

QByteArray PtyPair::readAll(int timeoutMs)
{
    // The count is too large to be reached in practice, so this blocks for the full timeout unless
    // the master is closed or fails.
    return read(1 << 30, timeoutMs);
}

#else

bool PtyPair::open()
{
    return false;
}
void PtyPair::closeAll() {}
void PtyPair::closeMaster() {}
bool PtyPair::reopen()
{
    return false;
}
bool PtyPair::write(const QByteArray &)
{
    return false;
}
QByteArray PtyPair::read(int, int)
{
    return {};
}
QByteArray PtyPair::readAll(int)
{
    return {};
}

#endif

void MapNoPorts(const QTemporaryDir &folder)
{
    const auto settings = OpenAppSettings();
    for (int port = 1; port <= 100; ++port)
        settings->setValue(QStringLiteral("Ports/COM%1").arg(port),
                           folder.filePath(QStringLiteral("none%1").arg(port)));
    settings->sync();
}

ScopedPortMapping::ScopedPortMapping(int port, const QString &device)
    : key_(QStringLiteral("Ports/COM%1").arg(port))
{
    auto settings = OpenAppSettings();
    settings->setValue(key_, device);
    settings->sync();
}

ScopedPortMapping::~ScopedPortMapping()
{
    auto settings = OpenAppSettings();
    // The entry is removed, not set back to an earlier value: after MapNoPorts() this port ends up
    // with no entry.
    settings->remove(key_);
    settings->sync();
}
