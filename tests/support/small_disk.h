#pragma once

#include <QString>
#include <QTemporaryDir>

// A small file system of its own (a tmpfs) mounted on a temporary folder, for
// runs on a full disk; unmounted when the object goes. Mounting needs root:
// where it cannot be had, ok() is false and why() says so.
class SmallDisk
{
public:
    // `inodes`: how many files and folders it holds at most (0: as many as
    // tmpfs gives).
    explicit SmallDisk(int kib = 64, int inodes = 0);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    bool ok() const { return mounted_; }
    QString why() const { return why_; }
    QString filePath(const QString &name) const { return dir_.filePath(name); }

    // Takes every block still free with a file of its own ("filler"); true
    // once the system has said there is no room left.
    bool Fill();
    // Takes every file entry still free with empty files of its own
    // ("entry-N"): the folder then takes no new file, while a file there can
    // still be written in place. True once the system has said so.
    bool FillEntries();

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString why_;
};
