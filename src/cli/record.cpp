#include "cli/record.h"

#include <QFileInfo>
#include <QJsonDocument>

#include "serial/process_platform.h"

namespace tq08cli
{

bool RecordFile::Open(const QString &path, QString &error)
{
    if (QFileInfo(path).isDir()) {
        error = QStringLiteral("it is a folder");
        return false;
    }
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append)) {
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
    // One write of the whole line, then to the disk itself.
    if (file_.write(line) != line.size() || !file_.flush()) {
        error = file_.errorString();
        return false;
    }
    if (!tq08platform::SyncToDisk(file_)) {
        error = QStringLiteral("the system could not put it on the disk");
        return false;
    }
    startNewLine_ = false;
    return true;
}

} // namespace tq08cli
