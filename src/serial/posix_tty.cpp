/*
 * Classifies a device path and asks an open handle for pending input and line error counts,
 * keeping no state between calls. On Unix a path is resolved through its links, its node is
 * examined with stat, and a character device is then told apart from a pseudo-terminal. Both
 * handle queries are repeated when a signal interrupts them. Elsewhere a non-empty name passes as
 * a character device, input is reported as ready and no counts are given.
 */
#include "serial/posix_tty.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <QFile>
#include <QFileInfo>

#include <poll.h>
#include <sys/stat.h>
#include <sys/types.h>
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#endif
#endif

namespace PosixTty
{

#ifdef Q_OS_UNIX

namespace
{
bool IsPtySlave(const QString &resolved, const struct stat &st)
{
#ifdef Q_OS_LINUX
    // Unix98 pty slaves use majors 136..143; the legacy BSD ones major 3.
    const unsigned int major_ = major(st.st_rdev);
    if ((major_ >= 136 && major_ <= 143) || major_ == 3)
        return true;
#else
    Q_UNUSED(st);
#endif
    return resolved.startsWith(QLatin1String("/dev/pts/"));
}
} // namespace

DeviceInfo InspectDevice(const QString &path)
{
    DeviceInfo info;
    if (path.isEmpty())
        return info;
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return info; // missing, or a dangling link
    info.resolvedPath = resolved;
    struct stat st {
    };
    // The node can vanish after its path was resolved: kind is then still Missing, though
    // resolvedPath is filled in.
    if (::stat(QFile::encodeName(resolved).constData(), &st) != 0)
        return info;
    if (!S_ISCHR(st.st_mode)) {
        info.kind = DeviceKind::NotCharDevice;
        return info;
    }
    info.kind = IsPtySlave(resolved, st) ? DeviceKind::PseudoTerminal : DeviceKind::CharDevice;
    return info;
}

bool InputReady(qintptr handle)
{
    if (handle < 0)
        return true;
    pollfd p{int(handle), POLLIN, 0};
    int n;
    do {
        n = ::poll(&p, 1, 0);
    } while (n < 0 && errno == EINTR);
    // Zero means nothing is pending. A hang-up or error gives 1 though only POLLIN was asked for,
    // and a failed poll gives -1, so both count as ready.
    return n != 0;
}

std::optional<LineCounters> ReadCounters(qintptr handle)
{
#ifdef Q_OS_LINUX
    if (handle < 0)
        return std::nullopt;
    serial_icounter_struct counts{};
    int rc;
    do {
        rc = ::ioctl(int(handle), TIOCGICOUNT, &counts);
    } while (rc < 0 && errno == EINTR);
    if (rc != 0)
        return std::nullopt;
    LineCounters c;
    c.framing = counts.frame;
    c.parity = counts.parity;
    // Widened before adding, so two large int counts cannot overflow; 3 and 2 give 5.
    c.overrun = int64_t(counts.overrun) + counts.buf_overrun;
    c.breaks = counts.brk;
    return c;
#else
    Q_UNUSED(handle);
    return std::nullopt;
#endif
}

#else

DeviceInfo InspectDevice(const QString &path)
{
    DeviceInfo info;
    info.resolvedPath = path;
    info.kind = path.isEmpty() ? DeviceKind::Missing : DeviceKind::CharDevice;
    return info;
}

bool InputReady(qintptr)
{
    return true;
}

std::optional<LineCounters> ReadCounters(qintptr)
{
    return std::nullopt;
}

#endif

} // namespace PosixTty
