#pragma once

#include <memory>

#include <QList>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

// The simulated module tq08r-sim on its own pseudo-terminal or on a loopback
// TCP port (--listen), for end-to-end tests: start it, point a console port
// number at its device or take its URL, read what it logged (with --verbose
// among the extra options), stop it.
class SimModule
{
public:
    explicit SimModule(const QStringList &extraArgs = {}); // extra tq08r-sim options
    ~SimModule(); // stop(): kills the process, waits, removes links
    // Starts tq08r-sim; true once it has printed the device path (or, with
    // --listen among the extra options, the URL it listens on).
    bool start(int timeoutMs = 5000);
    // Starts it on a free loopback port, "tcp" (RTU over TCP) or
    // "modbus-tcp", after the extra options; the URL with the port it took,
    // e.g. "tcp://127.0.0.1:40123", or empty when it did not start.
    QString startListening(const QString &scheme, int timeoutMs = 5000);
    QString devicePath() const; // the pty device the console should open
    QString url() const;        // the URL it listens on, with --listen
    // With --meter-listen among the extra options: the simulated meter's URL
    // ("tcp://127.0.0.1:40124"), read from its line after start(); empty
    // when it did not say one in time.
    QString meterUrl(int timeoutMs = 5000);
    quint16 port() const;       // the port of url()
    // Section "Ports", key "COM<n>" = devicePath() in the console's settings.
    void mapToPort(int portNumber) const;
    // Empties the console's settings, starts the module and makes it the only
    // port the window finds, on `portNumber`: every other port number names a
    // device that does not exist, whatever serial devices this machine has.
    bool startAsOnlyPort(int portNumber, int timeoutMs = 5000);
    void stop();
    QString stderrText(); // everything it logged so far
    // One module on the line as the simulator announced it at start
    // ("module address=1 id=0x1A2B baud=9600 parity=none stop=1").
    struct Module {
        int address = 0;
        quint16 id = 0;
        int baud = 0;
        QString parity; // none, odd, even
        QString stop;   // 1, 1.5, 2
    };
    // The modules of the running simulator, in line order (after start()).
    QList<Module> modules();
    qint64 pid() const;

private:
    QStringList linkPaths() const;

    QStringList extraArgs_;
    std::unique_ptr<QProcess> process_;
    QTemporaryDir logDir_;
    QTemporaryDir nowhere_;
    QString logPath_;
    QString device_;
    QString url_;
    QString meterUrl_;
};
