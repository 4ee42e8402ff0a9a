#pragma once

#include <QFile>
#include <QJsonObject>
#include <QString>

// The commissioning record: one JSON object per line, appended to a plain
// file and on the disk before the program goes on. A line goes in whole or
// not at all (a write the disk cuts short is taken back). Earlier lines are
// never rewritten; a last line cut short by a crash is left as it is, and the
// next line starts on a line of its own.
namespace tq08cli
{

class RecordFile
{
public:
    // Opens `path` for appending (made if missing). False, with the reason in
    // `error`, when it cannot be written there or is no plain file.
    bool Open(const QString &path, QString &error);
    bool IsOpen() const { return file_.isOpen(); }
    QString Path() const { return file_.fileName(); }

    // Appends `entry` as one line, flushed and synced to the disk. False,
    // with the system's reason in `error`, when any of it fails; the file is
    // then as it was before.
    bool Append(const QJsonObject &entry, QString &error);

private:
    QFile file_;
    bool startNewLine_ = false;
};

} // namespace tq08cli
