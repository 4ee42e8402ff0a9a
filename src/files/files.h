#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QFileDevice;

// The files the command line reads and writes. A file it writes is there
// whole or not at all: a new file is written beside the old one and takes
// its place only when every byte is on the disk, so a failure leaves the old
// file as it was. Only plain files are written: a device, a pipe, a socket or
// a folder named as an output file is refused before anything is sent.
namespace tq08cli
{

// The largest input file the command line reads (a settings file is a few
// hundred bytes); a larger one, or an endless device, is refused.
inline constexpr qint64 InputFileLimit = 1024 * 1024;

// Why `path` cannot take a file the program writes, in a few words ("it is a
// device, a pipe or a socket, not a file"); empty when it can. Nothing is
// made, opened or changed: a path that does not exist yet is fine when its
// folder can be written.
QString OutputPathRefusal(const QString &path);

// A file a command reads: what names it to the user (`--as-found "F"`, `the
// settings file "F"`) and its path.
struct ReadPath {
    QString name;
    QString path;
};

// Why `path`, which a command would write for `option` ("--sheet"), must not
// be written: it is one of the files the command reads, `read`, by the file's
// identity, however either path is spelled (a link or a hard link to it
// too). One line naming both; empty when it is none of them. A path that
// does not exist yet is none of them.
QString WritesOverReadRefusal(const QString &option, const QString &path,
                              const QList<ReadPath> &read);

// Why `path` cannot be read as a plain file, in a few words ("it is a
// device, a pipe or a socket, not a file"); empty when it can be. Nothing is
// opened: a named pipe would wait for a writer.
QString InputPathRefusal(const QString &path);

// Writes `bytes` as the whole new content of `path`: on the disk in full, or
// the file left as it was. False with the system's reason in `error`.
bool WriteWholeFile(const QString &path, const QByteArray &bytes, QString &error);

// Appends `bytes` at the end of `file` (open to be written, unbuffered, at
// its end) whole or not at all: a write the disk cuts short (a full disk) is
// taken back to where the file ended before. False with the system's reason
// in `error`; the file is then as it was.
bool AppendWhole(QFileDevice &file, const QByteArray &bytes, QString &error);

// Reads `path` whole when it holds at most `limit` bytes; reads no more than
// `limit` + 1 bytes of anything (a device, a pipe). False with the reason in
// `error` ("cannot read ...", "is larger than ...").
bool ReadLimitedFile(const QString &path, qint64 limit, QByteArray &bytes, QString &error);

} // namespace tq08cli
