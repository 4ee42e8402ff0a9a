/*
 * Runs a virtual X server and a serial terminal on it, and reads /proc on Linux to learn what a
 * process really holds open. VirtualX has to be started first and stay alive, because its
 * environment carries the display to cutecom and to every xdotool call. CuteCom then goes from
 * settings file to process to window to key press, and HoldsOpen decides whether that worked.
 * HoldsConnection answers the same question for a TCP port. Both start methods return false with a
 * reason in `error`.
 */
#include "perf_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTextStream>

#include "perf_common.h"

namespace perf
{

VirtualX::~VirtualX()
{
    StopProcess(process_);
}

bool VirtualX::start(QString *error)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty()) {
        *error = QStringLiteral("Xvfb not installed");
        return false;
    }
    // A display number whose socket and lock nobody holds.
    for (int n = 90; n < 140; ++n) {
        // Either trace rules the number out: with /tmp/.X90-lock present and no socket, the search
        // moves on to 91.
        if (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) ||
            QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        process_.setProgram(xvfb);
        process_.setArguments({QStringLiteral(":%1").arg(n), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        // A program that cannot be launched at all would fail on every other number too, so the
        // search ends here.
        if (!process_.waitForStarted(5000))
            break;
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(n);
        // The wait ends on the socket or on the server's early exit, whichever comes first, so the
        // state is checked again afterwards: a socket alone could belong to another server that
        // took the number meanwhile.
        if (PumpUntil(
                [&] {
                    return QFileInfo::exists(socket) || process_.state() == QProcess::NotRunning;
                },
                10000) &&
            process_.state() == QProcess::Running) {
            display_ = QStringLiteral(":%1").arg(n);
            return true;
        }
        process_.waitForFinished(2000);
    }
    *error = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(process_.readAll());
    return false;
}

QProcessEnvironment VirtualX::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display_);
    // Replaces any inherited platform choice, such as offscreen, which would keep a Qt program off
    // this display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

bool HoldsOpen(qint64 pid, const QString &device)
{
    // Descriptor links name the real file, so a device given through a symbolic link must be
    // resolved before comparing.
    const QString target = QFileInfo(device).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // QDir::System brings in links to device files, and links whose target is no path, such as
    // sockets; the default listing leaves these out.
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

bool HoldsConnection(qint64 pid, quint16 port)
{
    // The process's sockets, by inode.
    QSet<QString> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
        const QString name = target.section(QLatin1Char('/'), -1);
        // Qt turns the link text into a path under the fd folder, hence the last section only.
        // "socket:[12345]" loses its first 8 characters and the closing bracket, leaving "12345".
        if (name.startsWith(QLatin1String("socket:[")))
            inodes.insert(name.mid(8).chopped(1));
    }
    // /proc/PID/net/tcp and tcp6: "sl local rem st ... inode"; the remote address ends in
    // ":PORT" (hex), state 01 is established.
    const QString remoteEnd = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char *table : {"tcp", "tcp6"}) {
        QFile f(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine(); // header
        while (!f.atEnd()) {
            const QStringList cols =
                QString::fromLatin1(f.readLine()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // The table lists the sockets of the whole network namespace, so the inode ties a row
            // to this process. Port 4001 is looked for as ":0FA1", padded and in capitals as the
            // kernel prints it; the address before it is not compared.
            if (cols.size() > 9 && cols[2].endsWith(remoteEnd) && cols[3] == QLatin1String("01") &&
                inodes.contains(cols[9]))
                return true;
        }
    }
    return false;
}

namespace
{
// Runs xdotool with `args` on the X server; its standard output.
QString XDoTool(const VirtualX &x, const QStringList &args, int timeoutMs = 15000)
{
    QProcess p;
    p.setProcessEnvironment(x.environment());
    p.start(QStringLiteral("xdotool"), args);
    // A timeout and a failed launch both give an empty string, which the window search takes as
    // not found.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
}
} // namespace

CuteCom::~CuteCom()
{
    // Must happen before the members go: home_ deletes its folder on destruction, while the
    // process may still be using it.
    stop();
}

bool CuteCom::start(const VirtualX &x, const QString &device, QString *error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("cutecom")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()) {
        *error = QStringLiteral("cutecom or xdotool not installed (scripts/bench-deps)");
        return false;
    }
    if (!home_.isValid()) {
        *error = QStringLiteral("no temporary folder");
        return false;
    }
    // Its own settings: one session on the device at the module's rate, 8 N 1.
    const QString dir = home_.filePath(QStringLiteral("config/CuteCom"));
    QDir().mkpath(dir);
    QFile conf(dir + QStringLiteral("/CuteCom5.conf"));
    if (!conf.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write CuteCom's settings");
        return false;
    }
    // The temporary stream flushes at the end of this statement, before the file is closed. The
    // "1\" prefix and "size" are how QSettings stores an array.
    QTextStream(&conf) << "[CuteCom]\nsession=Default\n\n[sessions]\n1\\name=Default\n"
                       << "1\\Device=" << device << "\n1\\BaudRate=9600\n1\\DataBits=8\n"
                       << "1\\Parity=0\n1\\StopBits=1\n1\\FlowControl=0\n1\\OpenMode=3\n"
                       << "size=1\n";
    conf.close();

    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("HOME"), home_.path());
    // Must stay the parent of the CuteCom folder written above, or the program would start without
    // this session.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home_.filePath(QStringLiteral("config")));
    process_.setProcessEnvironment(env);
    process_.setStandardOutputFile(QProcess::nullDevice());
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.start(QStringLiteral("cutecom"), {});
    if (!process_.waitForStarted(5000)) {
        *error = QStringLiteral("cutecom did not start");
        return false;
    }
    // The search itself waits for a visible window, bounded by XDoTool's timeout. Several ids may
    // come back, one to a line; the first is used.
    const QString window =
        XDoTool(x, {QStringLiteral("search"), QStringLiteral("--sync"),
                    QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                    QString::number(pid()), QStringLiteral("--name"), QStringLiteral("CuteCom")})
            .section(QLatin1Char('\n'), 0, 0);
    if (window.isEmpty()) {
        *error = QStringLiteral("CuteCom's window did not appear");
        return false;
    }
    // Keyboard focus to its window, Alt+O, then the focus back to no window at all.
    Pump(500);
    XDoTool(x, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    XDoTool(x, {QStringLiteral("key"), QStringLiteral("alt+o")});
    // xdotool returns once the key is sent, not once it is handled, so the descriptor is polled.
    const bool open = PumpUntil([&] { return HoldsOpen(pid(), device); }, 5000);
    // Done before the result is looked at, so that focus is dropped whether or not the port
    // opened.
    XDoTool(x, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QStringLiteral("0")});
    if (!open)
        *error = QStringLiteral("CuteCom did not open the port");
    return open;
}

void CuteCom::stop()
{
    StopProcess(process_);
}

} // namespace perf
