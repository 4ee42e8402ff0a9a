/*
 * Mounts a size-limited tmpfs over a temporary folder and uses up its blocks or file entries, so
 * that writes there really fail. The constructor either sets mounted_ or leaves the reason in
 * why_; both fill methods write only when mounted_ is set.
 */
#include "support/small_disk.h"

#include <cerrno>
#include <cstring>

#include <QFile>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#include <unistd.h>
#endif

SmallDisk::SmallDisk(int kib, int inodes)
{
#ifdef Q_OS_LINUX
    if (!dir_.isValid()) {
        why_ = QStringLiteral("no temporary folder");
        return;
    }
    if (geteuid() != 0) {
        why_ = QStringLiteral("mounting a small tmpfs needs root, and the tests run as a user");
        return;
    }
    QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
    if (inodes > 0)
        options += ",nr_inodes=" + QByteArray::number(inodes);
    if (mount("tmpfs", dir_.path().toLocal8Bit().constData(), "tmpfs", 0, options.constData()) !=
        0) {
        why_ = QStringLiteral("mount of a tmpfs failed: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return;
    }
    mounted_ = true;
#else
    (void)kib;
    (void)inodes;
    why_ = QStringLiteral("a tmpfs is mounted on Linux only");
#endif
}

SmallDisk::~SmallDisk()
{
#ifdef Q_OS_LINUX
    // Runs before dir_ is destroyed, so QTemporaryDir removes a folder no longer mounted on;
    // MNT_DETACH works even while files there are open.
    if (mounted_)
        umount2(dir_.path().toLocal8Bit().constData(), MNT_DETACH);
#endif
}

bool SmallDisk::Fill()
{
    QFile filler(dir_.filePath(QStringLiteral("filler")));
    if (!mounted_ || !filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    const QByteArray block(4096, 'f');
    for (int i = 0; i < 1 << 20; ++i) {
        // Unbuffered, so a full disk shows here; a partial write counts too. 64 KiB holds at most
        // 16 blocks.
        if (filler.write(block) != block.size())
            return true;
    }
    return false;
}

bool SmallDisk::FillEntries()
{
    if (!mounted_)
        return false;
    for (int i = 0; i < 1 << 16; ++i) {
        // Closed again each turn, so descriptors do not run out before entries.
        QFile entry(dir_.filePath(QStringLiteral("entry-%1").arg(i)));
        if (!entry.open(QIODevice::WriteOnly))
            return entry.error() == QFileDevice::OpenError;
    }
    return false;
}
