#include "files/files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "serial/process_platform.h"

namespace tq08cli
{

QString OutputPathRefusal(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file named");
    // QFileInfo follows a symbolic link: a link to a device is a device.
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (info.exists() && !info.isFile())
        return QStringLiteral("it is a device, a pipe or a socket, not a file");
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("it is a link to nothing");
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QStringLiteral("its folder %1 does not exist").arg(folder.filePath());
    if (info.exists() && !info.isWritable())
        return QStringLiteral("it cannot be written");
    if (!folder.isWritable())
        return QStringLiteral("its folder %1 cannot be written").arg(folder.filePath());
    return {};
}

QString WritesOverReadRefusal(const QString &option, const QString &path,
                              const QList<ReadPath> &read)
{
    for (const ReadPath &r : read) {
        if (!r.path.isEmpty() && tq08platform::SameFile(path, r.path))
            return QStringLiteral("%1 \"%2\" refused: it is the same file as %3, which is read: "
                                  "give %1 a file of its own")
                .arg(option, path, r.name);
    }
    return {};
}

QString InputPathRefusal(const QString &path)
{
    if (path.isEmpty())
        return QStringLiteral("no file named");
    // QFileInfo follows a symbolic link: a link to a device is a device.
    const QFileInfo info(path);
    if (info.isDir())
        return QStringLiteral("it is a folder");
    if (info.isSymLink() && !info.exists())
        return QStringLiteral("it is a link to nothing");
    if (!info.exists())
        return QStringLiteral("there is no such file");
    if (!info.isFile())
        return QStringLiteral("it is a device, a pipe or a socket, not a file");
    return {};
}

bool WriteWholeFile(const QString &path, const QByteArray &bytes, QString &error)
{
    // Checked again here: QSaveFile would put a plain file in a device's place.
    if (const QString refusal = OutputPathRefusal(path); !refusal.isEmpty()) {
        error = refusal;
        return false;
    }
    QSaveFile file(path);
    // Never written in place: when the folder takes no new file, nothing is.
    file.setDirectWriteFallback(false);
    // Unbuffered: each write reaches the system at once and its failure is
    // seen here. QSaveFile::commit() does not count a failure of the flush
    // that its close makes (a buffered file on a full disk would be renamed
    // into place empty), nor one of the sync.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        error = file.errorString();
        return false;
    }
    // On any failure below the new file is dropped when `file` goes; the
    // old one stays.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            // A write cut short gives the system's reason on the next try.
            error = n < 0 ? file.errorString() : QStringLiteral("nothing could be written");
            file.cancelWriting();
            return false;
        }
        done += n;
    }
    if (!tq08platform::SyncToDisk(file)) {
        error = qt_error_string(-1);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

bool AppendWhole(QFileDevice &file, const QByteArray &bytes, QString &error)
{
    const qint64 before = file.size();
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            // The system's own reason; a write that was cut short gives it
            // on the next try.
            error = n < 0 ? file.errorString() : QStringLiteral("nothing could be written");
            file.resize(before);
            return false;
        }
        done += n;
    }
    return true;
}

bool ReadLimitedFile(const QString &path, qint64 limit, QByteArray &bytes, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    bytes.clear();
    // A pipe or a device hands out what it has: read until the end, or until
    // there is one byte more than the limit.
    while (bytes.size() <= limit) {
        const QByteArray chunk = file.read(limit + 1 - bytes.size());
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError) {
                error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
                return false;
            }
            break;
        }
        bytes += chunk;
    }
    if (bytes.size() > limit) {
        bytes.clear();
        error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(limit);
        return false;
    }
    return true;
}

} // namespace tq08cli
