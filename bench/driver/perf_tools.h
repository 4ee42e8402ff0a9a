#pragma once

// The programs the console is measured against side by side: a virtual X server that all of
// them share, and CuteCom, Debian's Qt serial terminal, with a port open.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace perf
{

// Xvfb on a free display number, without a window manager: no window is active, so no text
// caret blinks in any of the programs on it.
class VirtualX
{
public:
    VirtualX() = default;
    ~VirtualX();
    VirtualX(const VirtualX &) = delete;
    VirtualX &operator=(const VirtualX &) = delete;

    bool start(QString *error);
    QString display() const { return display_; }
    // The environment of a Qt program drawing on this server.
    QProcessEnvironment environment() const;

private:
    QProcess process_;
    QString display_;
};

// CuteCom 0.51 started with a settings file of its own whose session names `device`, then
// told to open it by the keyboard (Alt+O, its Open button) through xdotool.
class CuteCom
{
public:
    CuteCom() = default;
    ~CuteCom();
    CuteCom(const CuteCom &) = delete;
    CuteCom &operator=(const CuteCom &) = delete;

    // True once the process holds the device open.
    bool start(const VirtualX &x, const QString &device, QString *error);
    qint64 pid() const { return process_.processId(); }
    void stop();

private:
    QProcess process_;
    QTemporaryDir home_;
};

// Whether process `pid` holds `device` open (one of its descriptors leads to it).
bool HoldsOpen(qint64 pid, const QString &device);
// Whether process `pid` holds an established TCP connection to port `port` on the loopback
// address (one of its descriptors is that socket).
bool HoldsConnection(qint64 pid, quint16 port);

} // namespace perf
