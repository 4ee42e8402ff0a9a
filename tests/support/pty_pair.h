#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A pseudo-terminal for tests that need a serial port with something on the
// other end. The test program plays the other end through the master side;
// the program under test opens the slave side by a stable link path, which
// keeps its name when the pair is closed and a new one made (like a
// /dev/serial/by-id link across unplugging and replugging an adapter).
// Unix only.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return masterFd_ >= 0; }
    int masterFd() const { return masterFd_; }
    // The slave device itself, /dev/pts/N.
    QString slavePath() const { return slavePath_; }
    // A link to the present slave device in a private folder.
    QString linkPath() const { return linkPath_; }

    // Writes all bytes to the master side; false when that fails.
    bool write(const QByteArray &bytes);
    // Reads from the master side until `count` bytes came or `timeoutMs`
    // passed; returns what came.
    QByteArray read(int count, int timeoutMs);
    // Reads what arrives within `timeoutMs`.
    QByteArray readAll(int timeoutMs);

    // The other end goes away: the master side is closed.
    void closeMaster();
    // A fresh pair behind the same link path.
    bool reopen();

private:
    bool open();
    void closeAll();

    QTemporaryDir dir_;
    QString linkPath_;
    QString slavePath_;
    int masterFd_ = -1;
    int slaveFd_ = -1;
};

// Points every port number, 1 to 100, at a path in `folder` that does not
// exist, so that the window finds only the ports a test maps afterwards,
// whatever serial devices this machine has.
void MapNoPorts(const QTemporaryDir &folder);

// Puts a device path on a port number in the settings store ("Ports",
// COM<n>) for the lifetime of the object.
class ScopedPortMapping
{
public:
    ScopedPortMapping(int port, const QString &device);
    ~ScopedPortMapping();
    ScopedPortMapping(const ScopedPortMapping &) = delete;
    ScopedPortMapping &operator=(const ScopedPortMapping &) = delete;

private:
    QString key_;
};
