#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QStringList>

#include "cli/cli.h"
#include "files/files.h"
#include "link/blocking_link.h"
#include "survey/station_scan.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "codec/bytearray.h"
#include "module/module_words.h"
#include "module/outputs.h"

class Port;
class PortLibrary;
class QTextStream;

// One run of a command: the options every command takes, checked; the port
// and the link it talks on; how it prints and how it fails. Each command is a
// free function over a Session (commands/commands.h).
namespace tq08cli
{

using tq08link::BlockingLink;

inline constexpr int DefaultTimeoutMs = 500;
inline constexpr int DefaultRetries = 2;
// Requests go to station 0 unless told otherwise, like the window: every
// module answers it, with its own address in the reply.
inline constexpr int DefaultStation = 0;

// A failed step: the exit status and the one line that says what to do.
struct Failure {
    int code = ExitOk;
    QString line;
};

// The options every command takes, checked; `...Given` where a command acts
// on whether the user gave one.
struct CommonOptions {
    std::optional<PortSpec> port;
    LineSettings line;
    bool lineGiven = false; // --baud, --parity or --stop
    int station = DefaultStation;
    bool stationGiven = false;
    int timeoutMs = DefaultTimeoutMs;
    bool timeoutGiven = false;
    int retries = DefaultRetries;
    bool retriesGiven = false;
    tq08link::EchoMode echo = tq08link::EchoMode::Auto; // --echo
    tq08::Unit unit = tq08::Unit::Raw;
    bool json = false;
    bool verbose = false;
};

// The options of the command's own table entry, as given: a command reads
// its own options here, and no other.
class OwnOptions
{
public:
    OwnOptions() = default;
    OwnOptions(QSet<QString> given, QHash<QString, QString> values)
        : given_(std::move(given)), values_(std::move(values))
    {
    }
    bool IsSet(const QString &name) const { return given_.contains(name); }
    QString Value(const QString &name) const { return values_.value(name); }

private:
    QSet<QString> given_;
    QHash<QString, QString> values_;
};

struct MachineFacts;

class Session
{
public:
    // The command opens its ports by their devices through `ports`; what
    // the machine tells of a port beside its bytes comes from `machine`
    // (this machine's own unless given).
    Session(PortLibrary &ports, QTextStream &out, QTextStream &err,
            CommonOptions options, OwnOptions own);
    Session(PortLibrary &ports, QTextStream &out, QTextStream &err, CommonOptions options,
            OwnOptions own, const MachineFacts &machine);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    const CommonOptions &Options() const { return options_; }
    const OwnOptions &Own() const { return own_; }
    PortLibrary &Ports() { return ports_; }
    const MachineFacts &Machine() const { return machine_; }
    QTextStream &Out() { return out_; }
    QTextStream &Err() { return err_; }

    // Results: as JSON with --json, else as lines or a table.
    void Print(const QJsonObject &json, const QList<QPair<QString, QString>> &rows);
    void PrintTable(const QJsonObject &json, const QStringList &header,
                    const QList<QStringList> &rows);
    // A refusal before anything is sent: the line, status ExitUsage.
    int Usage(const QString &line);
    // The line of a failed step; its status.
    int Fail(const Failure &f);
    // The line of the last Fail (empty before).
    QString LastFailure() const { return lastFailure_; }

    // The module words of the settings file ([Module]); each problem with
    // them as a line on standard error.
    ModuleWords::Words Words();
    // The window's settings file, which every command reads (its [Ports] and
    // [Module]): no command writes over it.
    ReadPath SettingsFileRead() const;
    // Why the serial library could not be had (its module did not load);
    // empty while serial ports can be used.
    QString SerialMissing() const;
    // The ports the port library lists (COM1 to COM100 that are there), each
    // with its device.
    std::vector<PortSpec> ListedPortSpecs();

    // The link (session_link.cpp).
    // The port the command talks on: --port, or the one UsePort gave (the
    // last one closed and given back).
    const std::optional<PortSpec> &Port() const { return port_; }
    void UsePort(const PortSpec &port);
    // Opens the port at `line` (the line of the options without one).
    std::optional<Failure> OpenPort(const LineSettings &line);
    std::optional<Failure> OpenPort() { return OpenPort(options_.line); }
    bool LinkOpen() const;
    void CloseLink();
    // The link of the last OpenPort.
    BlockingLink &Link() { return *link_; }
    // The port that link reads and writes, held by the link: while the link
    // is open (nothing else).
    ::Port *LinkPort() const { return LinkOpen() ? linkPort_ : nullptr; }
    // How long a reply is waited for: --timeout; without it, behind a Modbus
    // TCP gateway the gateway's own wait (it answers once its wait on the
    // line is over), else the default.
    int ReplyWaitMs() const;
    // What a station of a bus is given to answer with `turnaroundMs`:
    // --timeout where given.
    StationWait StationWaitOf(int turnaroundMs) const;
    // The one place a link opens on a port, for a command with a link of its
    // own (scan --stations) too: `port` opened by its device as the link
    // frames it (LinkPortOptions), and handed to the link, which holds it
    // from then on. As Link::Open: 0 when open. When the port did not open,
    // why (as the port library gave it) in `why`; empty when it opened and
    // refused the line.
    int OpenLinkOn(tq08link::Link &link, const PortSpec &port, const LineSettings &line,
                   QString &why);
    // Every frame as the window's monitor shows it, with --verbose.
    std::function<void(const QString &)> Monitor();

    // From now on no request goes out once `signal` gives a signal's number
    // (not 0): Ask and Read fail with ExitSignalBase + it ("interrupted by
    // SIGINT"), so that a command stops at its next request. For a command
    // that must do nothing more after a signal (apply); loopcheck, which puts
    // its output back after one, does not ask it.
    void StopOnSignal(std::function<int()> signal) { stopSignal_ = std::move(signal); }
    // That failure, once a signal came; nothing before.
    std::optional<Failure> Interrupted() const;

    // One request, asked with the retries: its reply when it is a good answer
    // to the request (a read's words, a write's echo).
    std::optional<Failure> Ask(int station, const ByteArray &request, ByteArray &reply);
    std::optional<Failure> Read(int station, uint16_t reg, uint16_t count, ByteArray &reply);
    // What an exchange that got no good answer means for the user.
    Failure ReplyFailure(const Exchange &ex, int station) const;

private:
    PortLibrary &ports_;
    const MachineFacts &machine_;
    QTextStream &out_;
    QTextStream &err_;
    const CommonOptions options_;
    const OwnOptions own_;
    QString lastFailure_;

    std::optional<PortSpec> port_;
    std::unique_ptr<BlockingLink> link_;
    ::Port *linkPort_ = nullptr; // held by link_
    bool lineNoteGiven_ = false; // --verbose told the line settings do not apply
    bool gateway_ = false;       // a link opened behind a Modbus TCP gateway
    std::function<int()> stopSignal_;
};

} // namespace tq08cli
