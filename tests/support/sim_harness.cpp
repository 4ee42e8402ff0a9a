/*
 * Runs the simulator as a child process and learns from its standard output where it can be
 * reached. start() reads up to the first line that names a device or an address, and meterUrl()
 * reads on from there. The log goes to a file, from which stderrText() and modules() take their
 * text. startAsOnlyPort() also writes the device into the settings for the console to find. stop()
 * forgets the addresses, after which the module can be started again.
 */
#include "support/sim_harness.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include "serial/settings_store.h"
#include "support/pty_pair.h"

SimModule::SimModule(const QStringList &extraArgs) : extraArgs_(extraArgs) {}

SimModule::~SimModule()
{
    stop();
}

bool SimModule::start(int timeoutMs)
{
#ifndef TQ08R_SIM_PATH
    Q_UNUSED(timeoutMs);
    return false;
#else
    // A running process is not started twice; the call then succeeds only if its address is
    // already known.
    if (process_ && process_->state() != QProcess::NotRunning)
        return !device_.isEmpty() || !url_.isEmpty();
    if (!logDir_.isValid())
        return false;
    // Counted over all objects of the program, so each start logs to a file name of its own.
    static int starts = 0;
    logPath_ = logDir_.filePath(QStringLiteral("tq08r-sim-%1.log").arg(++starts));
    device_.clear();
    url_.clear();
    meterUrl_.clear();

    process_ = std::make_unique<QProcess>();
    process_->setProgram(QStringLiteral(TQ08R_SIM_PATH));
    process_->setArguments(QStringList{QStringLiteral("--exit-with-parent")} + extraArgs_);
    // A file rather than a pipe: whatever it logged can be read at any time
    // without the event loop having drained a pipe.
    process_->setStandardErrorFile(logPath_);
    process_->start(QIODevice::ReadOnly);
    const QDeadlineTimer deadline(timeoutMs);
    if (!process_->waitForStarted(int(deadline.remainingTime())))
        return false;
    // Short slices: the caller's event loop is held only a moment at a time.
    while (!deadline.hasExpired()) {
        // Lines are read before the state is checked, so an address already printed counts even if
        // the process has ended since.
        if (process_->canReadLine()) {
            const QString line = QString::fromLocal8Bit(process_->readLine()).trimmed();
            if (line.startsWith(QLatin1String("device: "))) {
                device_ = line.mid(8);
                return true;
            }
            if (line.startsWith(QLatin1String("listening: "))) {
                url_ = line.mid(11);
                return true;
            }
            continue;
        }
        if (process_->state() == QProcess::NotRunning)
            return false;
        process_->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 50)));
    }
    return false;
#endif
}

QString SimModule::startListening(const QString &scheme, int timeoutMs)
{
    const QStringList given = extraArgs_;
    // Port 0 lets the system choose; the real port comes back in the "listening: " line. The
    // arguments are put back afterwards, so a later start() does not listen because of this call.
    extraArgs_ << QStringLiteral("--listen") << scheme + QStringLiteral("://127.0.0.1:0");
    const bool started = start(timeoutMs);
    extraArgs_ = given;
    return started ? url_ : QString();
}

QString SimModule::meterUrl(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // Other lines met on the way are consumed and dropped. An address once found is kept until the
    // next start or stop, so later calls return at once.
    while (meterUrl_.isEmpty() && process_ && !deadline.hasExpired()) {
        if (process_->canReadLine()) {
            const QString line = QString::fromLocal8Bit(process_->readLine()).trimmed();
            if (line.startsWith(QLatin1String("meter listening: ")))
                meterUrl_ = line.mid(17);
            continue;
        }
        if (process_->state() == QProcess::NotRunning)
            break;
        process_->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 50)));
    }
    return meterUrl_;
}

QString SimModule::devicePath() const
{
    return device_;
}

QString SimModule::url() const
{
    return url_;
}

quint16 SimModule::port() const
{
    // QUrl gives -1 when the URL names no port, as with the empty one of a module that is not
    // listening; callers get 0.
    const int port = QUrl(url_).port();
    return port > 0 ? quint16(port) : 0;
}

void SimModule::mapToPort(int portNumber) const
{
    const auto settings = OpenAppSettings();
    settings->setValue(QStringLiteral("Ports/COM%1").arg(portNumber), devicePath());
    // Written out now, so that a program started next finds the mapping in the file.
    settings->sync();
}

bool SimModule::startAsOnlyPort(int portNumber, int timeoutMs)
{
    OpenAppSettings()->clear();
    if (!nowhere_.isValid() || !start(timeoutMs))
        return false;
    // This covers every number from 1 to 100, so the module's own mapping has to be written after
    // it or it would be overwritten.
    MapNoPorts(nowhere_);
    mapToPort(portNumber);
    return true;
}

void SimModule::stop()
{
    if (process_) {
        if (process_->state() != QProcess::NotRunning) {
            process_->terminate();
            // The process gets two seconds to end by itself and clean up before it is killed.
            if (!process_->waitForFinished(2000)) {
                process_->kill();
                process_->waitForFinished(2000);
            }
        }
        process_.reset();
    }
    // The simulator removes its link when it ends; one it left behind after a
    // kill goes here.
    for (const QString &link : linkPaths()) {
        // Only a symbolic link is removed; an ordinary file at that path is left alone.
        if (QFileInfo(link).isSymLink())
            QFile::remove(link);
    }
    device_.clear();
    url_.clear();
    meterUrl_.clear();
}

QString SimModule::stderrText()
{
    QFile log(logPath_);
    if (logPath_.isEmpty() || !log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll());
}

QList<SimModule::Module> SimModule::modules()
{
    // Only whole lines of this form count, the ID as four upper-case hex digits: "id=0x0A3F" gives
    // 2623. The multiline option lets ^ and $ match at each line of the log.
    static const QRegularExpression line(QStringLiteral(
        R"(^module address=(\d+) id=0x([0-9A-F]{4}) baud=(\d+) parity=(\w+) stop=([\d.]+)$)"),
        QRegularExpression::MultilineOption);
    QList<Module> found;
    auto it = line.globalMatch(stderrText());
    while (it.hasNext()) {
        const auto m = it.next();
        found.append({m.captured(1).toInt(), quint16(m.captured(2).toUInt(nullptr, 16)),
                      m.captured(3).toInt(), m.captured(4), m.captured(5)});
    }
    return found;
}

qint64 SimModule::pid() const
{
    return process_ ? process_->processId() : 0;
}

QStringList SimModule::linkPaths() const
{
    QStringList links;
    for (int i = 0; i < extraArgs_.size(); ++i) {
        const QString &arg = extraArgs_[i];
        // Takes both spellings, the path as the next argument or after '='. For "--link=/tmp/a"
        // the name has 6 characters, so the path starts at 7. An option that comes last without a
        // path adds nothing.
        for (const char *option : {"--link", "--tap", "--line"}) {
            const QString name = QLatin1String(option);
            if (arg == name && i + 1 < extraArgs_.size())
                links << extraArgs_[i + 1];
            else if (arg.startsWith(name + QLatin1Char('=')))
                links << arg.mid(name.size() + 1);
        }
    }
    return links;
}
