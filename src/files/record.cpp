#include "files/record.h"

#include <QJsonDocument>

#include "files/files.h"
#include "serial/process_platform.h"

namespace tq08cli
{

bool RecordFile::Open(const QString &path, QString &error)
{
    // A plain file only: a pipe with no reader would hold the program for
    // ever, and a device cannot be cut back to its last whole line.
    if (const QString refusal = OutputPathRefusal(path); !refusal.isEmpty()) {
        error = refusal;
        return false;
    }
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error = file_.errorString();
        return false;
    }
    // A record whose last line was cut short (a crash while it was written)
    // does not end in a line break: the next entry begins a line of its own.
    QFile reader(path);
    startNewLine_ = false;
    if (reader.open(QIODevice::ReadOnly) && reader.size() > 0 && reader.seek(reader.size() - 1)) {
        char last = '\n';
        if (reader.getChar(&last))
            startNewLine_ = last != '\n';
    }
    return true;
}

bool RecordFile::Append(const QJsonObject &entry, QString &error)
{
    QByteArray line;
    if (startNewLine_)
        line += '\n';
    line += QJsonDocument(entry).toJson(QJsonDocument::Compact);
    line += '\n';
    // The whole line or nothing: a write cut short (a full disk) is taken
    // back to where the file ended before it.
    const qint64 before = file_.size();
    if (!AppendWhole(file_, line, error))
        return false;
    if (!tq08platform::SyncToDisk(file_)) {
        error = qt_error_string(-1); // the system's reason for the failed sync
        file_.resize(before);
        return false;
    }
    startNewLine_ = false;
    return true;
}

} // namespace tq08cli
