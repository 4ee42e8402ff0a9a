#include "cli/cli.h"

#include <optional>
#include <utility>
#include <vector>

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QTimer>

#include "autodetect/cAutoComm.h"
#include "cli/transport.h"
#include "codec/codec.h"
#include "module/line_codes.h"
#include "module/module_words.h"
#include "module/number_text.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"
#include "module/word_settings.h"
#include "serial/cComm.h"
#include "serial/clock.h"
#include "serial/line_tables.h"
#include "serial/qt_serial_library.h"
#include "serial/settings_store.h"

namespace tq08cli
{

namespace
{

// The port number a device path given to --port stands on (the window's
// numbers are 1 to 100).
constexpr int PathPort = 0;
constexpr int FirstPortNumber = 1;
constexpr int LastPortNumber = 100;

constexpr int DefaultTimeoutMs = 500;
constexpr int DefaultRetries = 2;
// Requests go to station 0 unless told otherwise, like the window: every
// module answers it, with its own address in the reply.
constexpr int DefaultStation = 0;
// Between two reset requests while waiting for the module's power-up.
constexpr int ResetRepeatMs = 150;
// How long a module may take to talk again after a restart.
constexpr int RestartWaitMs = 5000;
constexpr int RestartPollMs = 100;

const char *const GeneralHelp =
    R"(Reads and changes the settings and outputs of a TQ08-R analog-output module
over Modbus RTU.

Commands:
  ports                       the port numbers that open, with their devices
  get baud|parity|stop|station|id
  set baud|parity|stop|station VALUE
  get output|powerup CHn      the present or power-up value of an output
  set output|powerup CHn VALUE
  restart                     restart the module (new settings take effect)
  reset [--wait SECONDS]      reset baud rate, parity, stop bits and station
                              to 9600, 8 N 1, station 1 (within 2 s of power-up)
  scan [--ports LIST] [--rates LIST]
                              find where a module answers
  show                        every setting and all four outputs
  apply FILE                  write a settings file, restart, prove it
  help COMMAND                the help of one command

Exit status: 0 success, 2 usage error (nothing was sent), 3 the port does not
open, 4 no reply, 5 a damaged or exception reply, 6 a read-back that differs.

Examples:
  tq08r get baud --port COM5
  tq08r set output CH2 5 --unit V --port /dev/ttyUSB0 --station 1
  tq08r apply module.json --port 5)";

struct CommandHelp {
    const char *name;
    const char *arguments;
    const char *text;
};

const CommandHelp CommandHelps[] = {
    {"ports", "",
     "Lists the port numbers (COM1 to COM100) that open, with the device each stands\n"
     "for ([Ports] of the window's settings file, or the default device)."},
    {"get", "WHAT [CHn]",
     "Reads one value from the module. WHAT: baud, parity, stop, station, id,\n"
     "output CHn or powerup CHn (--unit raw, V or mA for the outputs)."},
    {"set", "WHAT [CHn] VALUE",
     "Writes one value to the module and checks its echo. WHAT: baud (1200 to\n"
     "115200, not 43000 or 56000, which a PC cannot open), parity (none, odd, even),\n"
     "stop (1, 2), station (1 to 254), output CHn or powerup CHn (0 to 16000 raw,\n"
     "0 to 10 V, 0 to 20 mA with --unit). The line settings and the station take\n"
     "effect at the module's next restart."},
    {"restart", "", "Sends the restart word; the module restarts at its stored settings."},
    {"reset", "",
     "Sends the reset word: the module takes it only within 2 s of power-up and then\n"
     "talks at 9600 bit/s, 8 N 1, station 1 after its next restart. With --wait\n"
     "SECONDS it keeps sending while you switch the module on, and stops at the\n"
     "first correct echo."},
    {"scan", "",
     "Sends the search probe on each port and rate and reports every one where a\n"
     "module answers. --ports: port numbers or devices, comma separated (default:\n"
     "every port that opens); --rates: bit/s, comma separated (default: the\n"
     "window's search list)."},
    {"show", "", "Reads every setting and all four outputs and their power-up values."},
    {"apply", "FILE",
     "Writes a settings file (JSON) to the module: power-up values, stop bits,\n"
     "parity, baud rate and station; restarts the module and reads everything back\n"
     "at the new settings. Example file:\n"
     "  {\"station\": 5, \"baud\": 19200, \"parity\": \"even\", \"stop\": 1,\n"
     "   \"unit\": \"V\", \"powerup\": {\"CH1\": 0, \"CH2\": 5.0}}\n"
     "Every key is optional; the file is checked whole before anything is sent."},
};

const CommandHelp *FindHelp(const QString &name)
{
    for (const CommandHelp &h : CommandHelps) {
        if (name == QLatin1String(h.name))
            return &h;
    }
    return nullptr;
}

QString UnitName(tq08::Unit unit)
{
    switch (unit) {
    case tq08::Unit::Raw: return QStringLiteral("raw");
    case tq08::Unit::Volts: return QStringLiteral("V");
    case tq08::Unit::Milliamps: return QStringLiteral("mA");
    }
    return {};
}

std::optional<tq08::Unit> ParseUnit(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("raw"))
        return tq08::Unit::Raw;
    if (t == QLatin1String("v"))
        return tq08::Unit::Volts;
    if (t == QLatin1String("ma"))
        return tq08::Unit::Milliamps;
    return std::nullopt;
}

std::optional<int> ParseParity(const QString &text)
{
    const std::string t = text.trimmed().toLower().toStdString();
    for (int code = 0; code < tq08::ParityCodeCount; ++code) {
        if (t == tq08::ParityNames[code])
            return code;
    }
    return std::nullopt;
}

QString ParityName(int code)
{
    if (code < 0 || code >= tq08::ParityCodeCount)
        return QStringLiteral("code %1").arg(code);
    return QString::fromLatin1(tq08::ParityNames[code].data(),
                               static_cast<int>(tq08::ParityNames[code].size()));
}

QString StopName(int code)
{
    if (code < 0 || code >= tq08::StopCodeCount)
        return QStringLiteral("code %1").arg(code);
    return QString::fromLatin1(tq08::StopBitsNames[code].data(),
                               static_cast<int>(tq08::StopBitsNames[code].size()));
}

// Stop bits as the PC and the module's set command take them: 1 or 2 (1.5
// is a module code a PC cannot talk at).
std::optional<int> ParseStopBits(const QString &text)
{
    const auto n = ParseNumber(text);
    if (!n)
        return std::nullopt;
    if (*n == 1)
        return 1;
    if (*n == 2)
        return 2;
    return std::nullopt;
}

int StopCodeOfBits(int bits)
{
    return bits == 2 ? 2 : 0;
}

// "CH1" to "CH4", "ch2", or 1 to 4: the channel from 0.
std::optional<int> ParseChannel(const QString &text)
{
    QString t = text.trimmed().toUpper();
    if (t.startsWith(QLatin1String("CH")))
        t = t.mid(2);
    bool ok = false;
    const int n = t.toInt(&ok);
    if (!ok || n < 1 || n > tq08::OutputChannels)
        return std::nullopt;
    return n - 1;
}

QString ChannelName(int ch)
{
    return QStringLiteral("CH%1").arg(ch + 1);
}

// A rate the PC can open and the module has a code for.
bool PcCanOpen(int32_t rate)
{
    Global::InitLineTables();
    return Global::LookupBaudCode(rate) >= 0;
}

// The raw value of a typed output value, or the line that refuses it.
std::optional<int32_t> OutputRaw(double number, tq08::Unit unit, QString &refusal)
{
    const auto raw = tq08::RawOfValue(number, unit);
    if (!raw || *raw < tq08::OutputMin || *raw > tq08::OutputMax) {
        refusal = QStringLiteral("is out of range: give 0 to %1")
                      .arg(unit == tq08::Unit::Raw     ? QStringLiteral("16000 (raw)")
                           : unit == tq08::Unit::Volts ? QStringLiteral("10 V")
                                                       : QStringLiteral("20 mA"));
        return std::nullopt;
    }
    return raw;
}

QJsonValue OutputJson(int32_t raw, tq08::Unit unit)
{
    if (unit == tq08::Unit::Raw)
        return raw;
    return tq08::OutputValueText(raw, unit).toDouble();
}

QString OutputText(int32_t raw, tq08::Unit unit)
{
    const QString text = tq08::OutputValueText(raw, unit);
    return unit == tq08::Unit::Raw ? text : text + QLatin1Char(' ') + UnitName(unit);
}

struct PortSpec {
    int number = 0;
    QString device;
    QString name; // as shown: "COM5" or the device path
};

std::optional<PortSpec> ParsePort(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    if (t.contains(QLatin1Char('/')))
        return PortSpec{PathPort, t, t};
    QString digits = t;
    if (digits.startsWith(QLatin1String("COM"), Qt::CaseInsensitive))
        digits = digits.mid(3);
    bool ok = false;
    const int n = digits.toInt(&ok);
    if (!ok || n < FirstPortNumber || n > LastPortNumber)
        return std::nullopt;
    return PortSpec{n, {}, QStringLiteral("COM%1").arg(n)};
}

QString LineText(const LineSettings &line)
{
    return QStringLiteral("%1 bit/s %2 %3")
        .arg(line.baud)
        .arg(QLatin1String(line.parity == 0   ? "N"
                           : line.parity == 1 ? "O"
                                              : "E"))
        .arg(line.stopBits);
}

// A failed step: the exit status and the one line that says what to do.
struct Failure {
    int code = ExitOk;
    QString line;
};

class Command
{
public:
    Command(ISerialLibrary &library, IClock &clock, QTextStream &out, QTextStream &err)
        : lib_(library), clock_(clock), out_(out), err_(err)
    {
    }

    int Run(const QStringList &args);

private:
    // Parsing and checks; nothing is sent.
    int Usage(const QString &line);
    int Help(const QString &command);

    // Talking.
    std::optional<Failure> OpenPort(const LineSettings &line);
    std::optional<Failure> Read(int station, uint16_t reg, uint16_t count, ByteArray &reply);
    std::optional<Failure> Write(int station, const QString &pieces, ByteArray &reply);
    Failure ReplyFailure(const Exchange &ex, int station) const;
    int Fail(const Failure &f);
    ByteArray Frame(int station, const QString &pieces) const;

    // Results.
    void Print(const QJsonObject &json, const QList<QPair<QString, QString>> &rows);
    void PrintTable(const QJsonObject &json, const QStringList &header,
                    const QList<QStringList> &rows);

    int Ports();
    int Get(const QStringList &pos);
    int Set(const QStringList &pos);
    int Restart();
    int Reset();
    int Scan();
    int Show();
    int Apply(const QStringList &pos);

    ModuleWords::Words Words();

    ISerialLibrary &lib_;
    IClock &clock_;
    QTextStream &out_;
    QTextStream &err_;
    QCommandLineParser parser_;
    std::unique_ptr<Transport> link_;

    // Common options, checked.
    std::optional<PortSpec> port_;
    LineSettings line_;
    int station_ = DefaultStation;
    int timeoutMs_ = DefaultTimeoutMs;
    int retries_ = DefaultRetries;
    tq08::Unit unit_ = tq08::Unit::Raw;
    bool json_ = false;
    bool verbose_ = false;
    QString command_;
};

int Command::Usage(const QString &line)
{
    err_ << "tq08r: " << line << Qt::endl;
    return ExitUsage;
}

int Command::Fail(const Failure &f)
{
    err_ << "tq08r: " << f.line << Qt::endl;
    return f.code;
}

int Command::Help(const QString &command)
{
    const CommandHelp *h = FindHelp(command);
    if (!h) {
        out_ << "Usage: tq08r COMMAND [options]\n\n" << GeneralHelp << "\n\n";
        parser_.clearPositionalArguments();
        const QString text = parser_.helpText();
        // Only the options part of Qt's help; the usage line is ours.
        const int at = text.indexOf(QLatin1String("Options:"));
        out_ << (at >= 0 ? text.mid(at) : text);
        out_.flush();
        return ExitOk;
    }
    out_ << "Usage: tq08r " << h->name << (h->arguments[0] ? " " : "") << h->arguments
         << " [options]\n\n"
         << h->text << "\n\n";
    const QString text = parser_.helpText();
    const int at = text.indexOf(QLatin1String("Options:"));
    out_ << (at >= 0 ? text.mid(at) : text);
    out_.flush();
    return ExitOk;
}

ModuleWords::Words Command::Words()
{
    const auto settings = OpenAppSettings();
    QStringList problems;
    const ModuleWords::Words words = ModuleWords::Read(*settings, &problems);
    for (const QString &p : problems)
        err_ << "tq08r: " << p << Qt::endl;
    return words;
}

ByteArray Command::Frame(int station, const QString &pieces) const
{
    return tq08::RequestFrame(tq08::RequestText(station, pieces)).value_or(ByteArray{});
}

std::optional<Failure> Command::OpenPort(const LineSettings &line)
{
    if (!port_)
        return Failure{ExitUsage, QStringLiteral("no port given: add --port COM5, --port 5 or "
                                                 "--port /dev/ttyUSB0 (tq08r ports lists them)")};
    if (!link_) {
        link_ = std::make_unique<Transport>(lib_, clock_, [this](const QString &record) {
            if (verbose_) {
                QString text = record;
                text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
                err_ << text << Qt::endl;
            }
        });
    }
    if (!port_->device.isEmpty())
        SetProcessPortDevice(port_->number, port_->device);
    if (link_->Open(port_->number, line) == 0)
        return std::nullopt;
    const QString device =
        port_->device.isEmpty() ? QtSerialLibrary::DeviceForPort(port_->number) : port_->device;
    return Failure{ExitPort,
                   QStringLiteral("port %1 (%2) does not open at %3: check the device and its "
                                  "permissions (dialout group), or see tq08r ports")
                       .arg(port_->name, device, LineText(line))};
}

Failure Command::ReplyFailure(const Exchange &ex, int station) const
{
    const QString where =
        QStringLiteral("station %1 at %2 on %3")
            .arg(station)
            .arg(LineText(link_ ? link_->Line() : line_), port_ ? port_->name : QString());
    switch (ex.status) {
    case ReplyStatus::None:
        return {ExitNoReply,
                QStringLiteral("no reply from %1 after %2 tries: check the wiring, the module's "
                               "power, --baud/--parity/--stop and --station (tq08r scan finds "
                               "the module)")
                    .arg(where)
                    .arg(ex.attempts)};
    case ReplyStatus::PortLost:
        return {ExitPort, QStringLiteral("the port %1 went away: check the cable or adapter")
                              .arg(port_ ? port_->name : QString())};
    case ReplyStatus::Exception: {
        const uint8_t code = tq08::ExceptionCode(ex.reply).value_or(0);
        return {ExitBadReply,
                QStringLiteral("the module refused the request with exception %1 (%2): check "
                               "the value and that this is a TQ08-R module")
                    .arg(code)
                    .arg(tq08::ExceptionText(code))};
    }
    case ReplyStatus::Damaged:
    case ReplyStatus::Complete: break;
    }
    return {ExitBadReply, QStringLiteral("a damaged reply from %1 (%2): check the wiring, "
                                         "--baud/--parity/--stop, and that one module answers")
                              .arg(where, GetHEXString(ex.reply))};
}

std::optional<Failure> Command::Read(int station, uint16_t reg, uint16_t count, ByteArray &reply)
{
    const ByteArray request = Frame(station, tq08::ReadPieces(reg, count));
    Exchange ex = link_->Ask(request, timeoutMs_, retries_);
    if (ex.status == ReplyStatus::Complete &&
        (ex.reply[1] != request[1] || ex.reply[2] != 2 * count))
        ex.status = ReplyStatus::Damaged;
    if (ex.status != ReplyStatus::Complete)
        return ReplyFailure(ex, station);
    reply = ex.reply;
    return std::nullopt;
}

std::optional<Failure> Command::Write(int station, const QString &pieces, ByteArray &reply)
{
    const ByteArray request = Frame(station, pieces);
    Exchange ex = link_->Ask(request, timeoutMs_, retries_);
    // A write's answer repeats the request's function, register and value.
    if (ex.status == ReplyStatus::Complete &&
        !std::equal(request.begin() + 1, request.begin() + 6, ex.reply.begin() + 1))
        ex.status = ReplyStatus::Damaged;
    if (ex.status != ReplyStatus::Complete)
        return ReplyFailure(ex, station);
    reply = ex.reply;
    return std::nullopt;
}

void Command::Print(const QJsonObject &json, const QList<QPair<QString, QString>> &rows)
{
    if (json_) {
        out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        out_.flush();
        return;
    }
    qsizetype width = 0;
    for (const auto &row : rows)
        width = std::max(width, row.first.size());
    for (const auto &row : rows)
        out_ << row.first.leftJustified(width + 2) << row.second << '\n';
    out_.flush();
}

void Command::PrintTable(const QJsonObject &json, const QStringList &header,
                         const QList<QStringList> &rows)
{
    if (json_) {
        out_ << QJsonDocument(json).toJson(QJsonDocument::Compact) << '\n';
        out_.flush();
        return;
    }
    std::vector<qsizetype> widths(header.size(), 0);
    for (int i = 0; i < header.size(); ++i)
        widths[i] = header[i].size();
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size() && i < header.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    auto line = [&](const QStringList &cells) {
        QString text;
        for (int i = 0; i < cells.size(); ++i)
            text += i + 1 < cells.size() ? cells[i].leftJustified(widths[i] + 2) : cells[i];
        out_ << text << '\n';
    };
    line(header);
    for (const QStringList &row : rows)
        line(row);
    out_.flush();
}

int Command::Ports()
{
    cComm comm(lib_, clock_);
    std::vector<int32_t> list;
    const int count = comm.GetComPortList(list);
    QJsonArray ports;
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < count; ++i) {
        const QString device = QtSerialLibrary::DeviceForPort(list[i]);
        ports.append(QJsonObject{{QStringLiteral("port"), QStringLiteral("COM%1").arg(list[i])},
                                 {QStringLiteral("number"), list[i]},
                                 {QStringLiteral("device"), device}});
        rows.append({QStringLiteral("COM%1").arg(list[i]), device});
    }
    if (!json_ && count == 0) {
        out_ << "no port opens (map a device in [Ports] of the settings file, see tq08r help "
                "ports)\n";
        out_.flush();
        return ExitOk;
    }
    Print(QJsonObject{{QStringLiteral("ports"), ports}}, rows);
    return ExitOk;
}

int Command::Get(const QStringList &pos)
{
    if (pos.isEmpty())
        return Usage(QStringLiteral("get what? give baud, parity, stop, station, id, output CHn or "
                                    "powerup CHn"));
    const QString what = pos[0].toLower();
    const bool output = what == QLatin1String("output") || what == QLatin1String("powerup");
    std::optional<int> ch;
    if (output) {
        if (pos.size() < 2)
            return Usage(QStringLiteral("get %1 needs a channel: CH1 to CH4").arg(what));
        ch = ParseChannel(pos[1]);
        if (!ch)
            return Usage(
                QStringLiteral("unknown channel \"%1\": give CH1, CH2, CH3 or CH4").arg(pos[1]));
        if (pos.size() > 2)
            return Usage(QStringLiteral("get %1 takes no value: did you mean set %1?").arg(what));
    } else {
        static const QStringList known = {QStringLiteral("baud"), QStringLiteral("parity"),
                                          QStringLiteral("stop"), QStringLiteral("station"),
                                          QStringLiteral("id")};
        if (!known.contains(what))
            return Usage(QStringLiteral("cannot get \"%1\": give baud, parity, stop, station, id, "
                                        "output CHn or powerup CHn")
                             .arg(pos[0]));
        if (pos.size() > 1)
            return Usage(
                QStringLiteral("get %1 takes nothing more: did you mean set %1?").arg(what));
    }
    if (auto f = OpenPort(line_))
        return Fail(*f);

    uint16_t reg = 0;
    if (output)
        reg =
            (what == QLatin1String("output") ? tq08::Reg::OutPresent : tq08::Reg::OutPowerUp) + *ch;
    else if (what == QLatin1String("baud"))
        reg = tq08::Reg::BaudCode;
    else if (what == QLatin1String("parity"))
        reg = tq08::Reg::ParityCode;
    else if (what == QLatin1String("stop"))
        reg = tq08::Reg::StopCode;
    else if (what == QLatin1String("station"))
        reg = tq08::Reg::Address;
    else
        reg = tq08::Reg::RandomId;
    ByteArray reply;
    if (auto f = Read(station_, reg, 1, reply))
        return Fail(*f);

    QJsonObject json;
    QList<QPair<QString, QString>> rows;
    if (output) {
        const int32_t raw = tq08::ReplyWord(reply).value_or(0);
        json.insert(QStringLiteral("channel"), ChannelName(*ch));
        json.insert(what, OutputJson(raw, unit_));
        json.insert(QStringLiteral("unit"), UnitName(unit_));
        json.insert(QStringLiteral("raw"), raw);
        rows.append({ChannelName(*ch) + QLatin1Char(' ') + what, OutputText(raw, unit_)});
    } else if (what == QLatin1String("baud")) {
        const int code = tq08::ReplyCode(reply).value_or(0);
        const int32_t rate = tq08::BaudRateOfCode(code);
        json.insert(what, rate > 0 ? QJsonValue(rate) : QJsonValue());
        json.insert(QStringLiteral("code"), code);
        rows.append({what, rate > 0 ? QString::number(rate)
                                    : QStringLiteral("code %1 (no rate)").arg(code)});
    } else if (what == QLatin1String("parity")) {
        const int code = tq08::ReplyCode(reply).value_or(0);
        json.insert(what, ParityName(code));
        json.insert(QStringLiteral("code"), code);
        rows.append({what, ParityName(code)});
    } else if (what == QLatin1String("stop")) {
        const int code = tq08::ReplyCode(reply).value_or(0);
        json.insert(what, StopName(code));
        json.insert(QStringLiteral("code"), code);
        rows.append({what, StopName(code)});
    } else {
        const int value = tq08::ReplyWord(reply).value_or(0);
        json.insert(what, value);
        rows.append({what, QString::number(value)});
    }
    Print(json, rows);
    return ExitOk;
}

int Command::Set(const QStringList &pos)
{
    if (pos.isEmpty())
        return Usage(QStringLiteral("set what? give baud, parity, stop, station, output CHn or "
                                    "powerup CHn, then the value"));
    const QString what = pos[0].toLower();
    QString pieces;
    QJsonObject json;
    QList<QPair<QString, QString>> rows;
    const QString later =
        QStringLiteral("stored; the module uses it after a restart (tq08r restart)");
    if (what == QLatin1String("output") || what == QLatin1String("powerup")) {
        if (pos.size() < 3)
            return Usage(QStringLiteral("set %1 needs a channel and a value, e.g. set %1 CH1 5 "
                                        "--unit V")
                             .arg(what));
        const auto ch = ParseChannel(pos[1]);
        if (!ch)
            return Usage(
                QStringLiteral("unknown channel \"%1\": give CH1, CH2, CH3 or CH4").arg(pos[1]));
        if (pos.size() > 3)
            return Usage(QStringLiteral("set %1 takes one value, not \"%2\"")
                             .arg(what, pos.mid(2).join(QLatin1Char(' '))));
        const auto number = ParseNumber(pos[2]);
        if (!number)
            return Usage(QStringLiteral("\"%1\" is no number: give the value as digits, e.g. 5 "
                                        "or 2.5")
                             .arg(pos[2]));
        QString refusal;
        const auto raw = OutputRaw(*number, unit_, refusal);
        if (!raw)
            return Usage(QStringLiteral("%1 %2 %3").arg(pos[2], UnitName(unit_), refusal));
        const uint16_t reg =
            (what == QLatin1String("output") ? tq08::Reg::OutPresent : tq08::Reg::OutPowerUp) + *ch;
        const tq08::OutputFields fields = tq08::OutputWriteFields(*raw, unit_);
        pieces = tq08::WriteFieldPieces(reg, fields.high, fields.low);
        json.insert(QStringLiteral("channel"), ChannelName(*ch));
        json.insert(what, OutputJson(*raw, unit_));
        json.insert(QStringLiteral("unit"), UnitName(unit_));
        json.insert(QStringLiteral("raw"), *raw);
        rows.append({ChannelName(*ch) + QLatin1Char(' ') + what,
                     OutputText(*raw, unit_) + QStringLiteral(" (set)")});
    } else {
        if (pos.size() < 2)
            return Usage(QStringLiteral("set %1 needs a value").arg(what));
        if (pos.size() > 2)
            return Usage(QStringLiteral("set %1 takes one value, not \"%2\"")
                             .arg(what, pos.mid(1).join(QLatin1Char(' '))));
        const QString value = pos[1];
        if (what == QLatin1String("baud")) {
            const auto rate = ParseInt32(value);
            const int code = rate ? tq08::BaudCodeOfRate(*rate) : -1;
            if (code < 0)
                return Usage(QStringLiteral("the module has no baud rate \"%1\": give 1200, 2400, "
                                            "4800, 9600, 19200, 38400, 57600 or 115200")
                                 .arg(value));
            if (!PcCanOpen(*rate))
                return Usage(QStringLiteral("a PC cannot open %1 bit/s, so the module would be out "
                                            "of reach: choose another rate")
                                 .arg(*rate));
            pieces = tq08::WritePieces(tq08::Reg::BaudCode, static_cast<uint16_t>(code));
            json.insert(what, *rate);
            rows.append({what, QStringLiteral("%1 %2").arg(*rate).arg(later)});
        } else if (what == QLatin1String("parity")) {
            const auto code = ParseParity(value);
            if (!code)
                return Usage(
                    QStringLiteral("unknown parity \"%1\": give none, odd or even").arg(value));
            pieces = tq08::WritePieces(tq08::Reg::ParityCode, static_cast<uint16_t>(*code));
            json.insert(what, ParityName(*code));
            rows.append({what, ParityName(*code) + QLatin1Char(' ') + later});
        } else if (what == QLatin1String("stop")) {
            const auto bits = ParseStopBits(value);
            if (!bits)
                return Usage(QStringLiteral("stop bits \"%1\" refused: give 1 or 2 (a PC cannot "
                                            "talk at 1.5)")
                                 .arg(value));
            pieces = tq08::WritePieces(tq08::Reg::StopCode,
                                       static_cast<uint16_t>(StopCodeOfBits(*bits)));
            json.insert(what, *bits);
            rows.append({what, QStringLiteral("%1 %2").arg(*bits).arg(later)});
        } else if (what == QLatin1String("station")) {
            const auto n = ParseNumber(value);
            const auto station = n ? RoundToInt32(*n) : std::nullopt;
            if (!n || !station || *station != *n || *station < tq08::FirstStation ||
                *station > tq08::LastStation)
                return Usage(QStringLiteral("station \"%1\" refused: give a whole number from 1 to "
                                            "254")
                                 .arg(value));
            pieces = tq08::WritePieces(tq08::Reg::Address, static_cast<uint16_t>(*station));
            json.insert(what, *station);
            rows.append({what, QStringLiteral("%1 %2").arg(*station).arg(later)});
        } else if (what == QLatin1String("id")) {
            return Usage(QStringLiteral("the random ID is read only: use get id"));
        } else {
            return Usage(QStringLiteral("cannot set \"%1\": give baud, parity, stop, station, "
                                        "output CHn or powerup CHn")
                             .arg(pos[0]));
        }
    }
    if (auto f = OpenPort(line_))
        return Fail(*f);
    ByteArray reply;
    if (auto f = Write(station_, pieces, reply))
        return Fail(*f);
    Print(json, rows);
    return ExitOk;
}

int Command::Restart()
{
    const ModuleWords::Words words = Words();
    if (auto f = OpenPort(line_))
        return Fail(*f);
    ByteArray reply;
    if (auto f = Write(station_, tq08::WritePieces(tq08::Reg::Restart, words.restart), reply))
        return Fail(*f);
    Print(QJsonObject{{QStringLiteral("restart"), true}},
          {{QStringLiteral("restart"), QStringLiteral("sent; the module restarts at its stored "
                                                      "settings")}});
    return ExitOk;
}

int Command::Reset()
{
    double waitSeconds = 0;
    if (parser_.isSet(QStringLiteral("wait"))) {
        const auto n = ParseNumber(parser_.value(QStringLiteral("wait")));
        if (!n || *n <= 0 || *n > 3600)
            return Usage(QStringLiteral("--wait \"%1\" refused: give the seconds to keep trying, "
                                        "e.g. --wait 30")
                             .arg(parser_.value(QStringLiteral("wait"))));
        waitSeconds = *n;
    }
    const ModuleWords::Words words = Words();
    const QString pieces = tq08::WritePieces(tq08::Reg::Reset, words.reset);
    const ByteArray request = Frame(station_, pieces);
    auto done = [&] {
        Print(QJsonObject{{QStringLiteral("reset"), true}},
              {{QStringLiteral("reset"),
                QStringLiteral("taken; after its next restart the module talks at 9600 bit/s, "
                               "8 N 1, station 1")}});
        return ExitOk;
    };
    if (waitSeconds == 0) {
        if (auto f = OpenPort(line_))
            return Fail(*f);
        const Exchange ex = link_->Ask(request, timeoutMs_, retries_);
        if (ex.status == ReplyStatus::Complete && tq08::EchoesWord(ex.reply, words.reset))
            return done();
        if (ex.status == ReplyStatus::Exception)
            return Fail({ExitBadReply,
                         QStringLiteral("the module refused the reset: it takes it only within "
                                        "2 s of power-up; run tq08r reset --wait 30 and switch "
                                        "the module on")});
        if (ex.status == ReplyStatus::Complete)
            return Fail(
                {ExitBadReply, QStringLiteral("the reply does not echo the reset word (%1): "
                                              "check [Module] ResetWord in the settings")
                                   .arg(GetHEXString(ex.reply))});
        return Fail(ReplyFailure(ex, station_));
    }

    // Keep sending while the technician switches the module on. The port
    // may come and go with the module (a USB module, a virtual port).
    if (!port_)
        return Fail(*OpenPort(line_)); // without a port it always refuses
    err_ << "tq08r: sending the reset for up to " << waitSeconds << " s: switch the module on now"
         << Qt::endl;
    QElapsedTimer clock;
    clock.start();
    const auto limit = static_cast<qint64>(waitSeconds * 1000);
    bool everOpened = false;
    bool heard = false;
    while (clock.elapsed() < limit) {
        const qint64 began = clock.elapsed();
        if (!link_ || !link_->IsOpen()) {
            if (!OpenPort(line_))
                everOpened = true;
        }
        if (link_ && link_->IsOpen()) {
            const Exchange ex = link_->AskOnce(request, ResetRepeatMs);
            if (ex.status == ReplyStatus::Complete && tq08::EchoesWord(ex.reply, words.reset))
                return done();
            if (ex.status == ReplyStatus::PortLost)
                link_->Close();
            if (ex.status == ReplyStatus::Exception || ex.status == ReplyStatus::Complete)
                heard = true;
        }
        const qint64 rest = ResetRepeatMs - (clock.elapsed() - began);
        if (rest > 0) {
            QEventLoop loop;
            QTimer::singleShot(static_cast<int>(rest), Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    if (!everOpened) {
        if (auto f = OpenPort(line_))
            return Fail(*f);
    }
    return Fail({ExitNoReply,
                 heard ? QStringLiteral("the module answered but never took the reset within %1 s: "
                                        "switch it off and on while tq08r reset --wait runs")
                             .arg(waitSeconds)
                       : QStringLiteral("no module took the reset within %1 s: check the wiring "
                                        "and --baud, and switch the module on while tq08r reset "
                                        "--wait runs")
                             .arg(waitSeconds)});
}

int Command::Scan()
{
    std::vector<PortSpec> ports;
    if (parser_.isSet(QStringLiteral("ports"))) {
        for (const QString &piece :
             parser_.value(QStringLiteral("ports")).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const auto p = ParsePort(piece);
            if (!p)
                return Usage(QStringLiteral("--ports: \"%1\" is no port: give COM5, 5 or a device "
                                            "path, comma separated")
                                 .arg(piece.trimmed()));
            ports.push_back(*p);
        }
        if (ports.empty())
            return Usage(QStringLiteral("--ports names no port: give COM5, 5 or a device path"));
    }
    cAutoComm search;
    std::vector<int32_t> rates = search.BaudList;
    if (parser_.isSet(QStringLiteral("rates"))) {
        const auto list = initArr_Long(parser_.value(QStringLiteral("rates")));
        if (!list || list->empty())
            return Usage(QStringLiteral("--rates: give bit/s, comma separated, e.g. 9600,19200"));
        for (const int32_t rate : *list) {
            if (!PcCanOpen(rate))
                return Usage(
                    QStringLiteral("--rates: a PC cannot open %1 bit/s: leave it out").arg(rate));
        }
        rates = *list;
    }
    if (ports.empty()) {
        cComm comm(lib_, clock_);
        std::vector<int32_t> list;
        const int count = comm.GetComPortList(list);
        for (int i = 0; i < count; ++i)
            ports.push_back(PortSpec{list[i], {}, QStringLiteral("COM%1").arg(list[i])});
        if (ports.empty())
            return Fail({ExitPort, QStringLiteral("no port opens: connect the adapter, or map a "
                                                  "device in [Ports] (see tq08r help ports)")});
    }
    const bool timeoutGiven = parser_.isSet(QStringLiteral("timeout"));
    const int retries = parser_.isSet(QStringLiteral("retries")) ? retries_ : 0;
    const ByteArray probe = tq08::SearchProbeFrame();
    QJsonArray found;
    QList<QStringList> rows;
    for (const PortSpec &p : ports) {
        for (const int32_t rate : rates) {
            port_ = p;
            LineSettings line = line_;
            line.baud = rate;
            if (OpenPort(line))
                break; // this port does not open at all: the next port
            const int wait = timeoutGiven ? timeoutMs_ : cAutoComm::ProbeWaitMs(probe.size(), rate);
            const Exchange ex = link_->Ask(probe, wait, retries);
            link_->Close();
            if (ex.status != ReplyStatus::Complete && ex.status != ReplyStatus::Exception)
                continue;
            const QString device =
                p.device.isEmpty() ? QtSerialLibrary::DeviceForPort(p.number) : p.device;
            const int station = ex.reply[0];
            found.append(QJsonObject{{QStringLiteral("port"), p.name},
                                     {QStringLiteral("device"), device},
                                     {QStringLiteral("baud"), rate},
                                     {QStringLiteral("station"), station}});
            rows.append({p.name, device, QString::number(rate), QString::number(station)});
        }
    }
    if (found.isEmpty())
        return Fail({ExitNoReply,
                     QStringLiteral("no module answered on %1 port(s) at %2 rate(s): check the "
                                    "wiring and power, or give --ports and --rates")
                         .arg(ports.size())
                         .arg(rates.size())});
    PrintTable(QJsonObject{{QStringLiteral("found"), found}},
               {QStringLiteral("port"), QStringLiteral("device"), QStringLiteral("baud"),
                QStringLiteral("station")},
               rows);
    return ExitOk;
}

int Command::Show()
{
    if (auto f = OpenPort(line_))
        return Fail(*f);
    struct Setting {
        const char *name;
        uint16_t reg;
    };
    static const Setting settings[] = {{"station", tq08::Reg::Address},
                                       {"baud", tq08::Reg::BaudCode},
                                       {"parity", tq08::Reg::ParityCode},
                                       {"stop", tq08::Reg::StopCode},
                                       {"id", tq08::Reg::RandomId}};
    QJsonObject json;
    QList<QStringList> rows;
    for (const Setting &s : settings) {
        ByteArray reply;
        if (auto f = Read(station_, s.reg, 1, reply))
            return Fail(*f);
        const QString name = QLatin1String(s.name);
        const int code = tq08::ReplyCode(reply).value_or(0);
        const int word = tq08::ReplyWord(reply).value_or(0);
        QString text;
        if (s.reg == tq08::Reg::BaudCode) {
            const int32_t rate = tq08::BaudRateOfCode(code);
            json.insert(name, rate > 0 ? QJsonValue(rate) : QJsonValue());
            text = rate > 0 ? QString::number(rate) : QStringLiteral("code %1 (no rate)").arg(code);
        } else if (s.reg == tq08::Reg::ParityCode) {
            text = ParityName(code);
            json.insert(name, text);
        } else if (s.reg == tq08::Reg::StopCode) {
            text = StopName(code);
            json.insert(name, text);
        } else {
            text = QString::number(word);
            json.insert(name, word);
        }
        rows.append({name, text});
    }
    ByteArray present;
    ByteArray powerUp;
    if (auto f = Read(station_, tq08::Reg::OutPresent, tq08::OutputChannels, present))
        return Fail(*f);
    if (auto f = Read(station_, tq08::Reg::OutPowerUp, tq08::OutputChannels, powerUp))
        return Fail(*f);
    QJsonArray outputs;
    for (int ch = 0; ch < tq08::OutputChannels; ++ch) {
        const int32_t now = present[3 + 2 * ch] * 256 + present[4 + 2 * ch];
        const int32_t up = powerUp[3 + 2 * ch] * 256 + powerUp[4 + 2 * ch];
        outputs.append(QJsonObject{{QStringLiteral("channel"), ChannelName(ch)},
                                   {QStringLiteral("output"), OutputJson(now, unit_)},
                                   {QStringLiteral("powerup"), OutputJson(up, unit_)},
                                   {QStringLiteral("output_raw"), now},
                                   {QStringLiteral("powerup_raw"), up}});
        rows.append({ChannelName(ch) + QStringLiteral(" output"), OutputText(now, unit_)});
        rows.append({ChannelName(ch) + QStringLiteral(" powerup"), OutputText(up, unit_)});
    }
    json.insert(QStringLiteral("unit"), UnitName(unit_));
    json.insert(QStringLiteral("outputs"), outputs);
    PrintTable(json, {QStringLiteral("setting"), QStringLiteral("value")}, rows);
    return ExitOk;
}

// The checked content of a settings file.
struct ApplyPlan {
    std::optional<int> station;
    std::optional<int32_t> baud;
    std::optional<int> parity;
    std::optional<int> stopBits;
    tq08::Unit unit = tq08::Unit::Raw;
    std::vector<std::pair<int, int32_t>> powerUp; // channel, raw
};

// Reads and checks the whole file; the refusal names the bad key.
std::optional<ApplyPlan> ReadPlan(const QString &path, QString &refusal)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        refusal = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        refusal = QStringLiteral("%1 is no JSON object (%2 at offset %3): see tq08r help apply")
                      .arg(path, error.error != QJsonParseError::NoError
                                     ? error.errorString()
                                     : QStringLiteral("not an object"))
                      .arg(error.offset);
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    ApplyPlan plan;
    auto bad = [&](const QString &key, const QString &what) {
        refusal = QStringLiteral("%1: \"%2\" %3").arg(path, key, what);
        return std::nullopt;
    };
    static const QStringList known = {QStringLiteral("station"), QStringLiteral("baud"),
                                      QStringLiteral("parity"),  QStringLiteral("stop"),
                                      QStringLiteral("unit"),    QStringLiteral("powerup")};
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!known.contains(it.key()))
            return bad(it.key(), QStringLiteral("is no setting: use station, baud, parity, stop, "
                                                "unit and powerup"));
    }
    auto whole = [](const QJsonValue &v) -> std::optional<int32_t> {
        if (!v.isDouble())
            return std::nullopt;
        const auto n = RoundToInt32(v.toDouble());
        if (!n || *n != v.toDouble())
            return std::nullopt;
        return n;
    };
    if (o.contains(QLatin1String("station"))) {
        const auto n = whole(o.value(QLatin1String("station")));
        if (!n || *n < tq08::FirstStation || *n > tq08::LastStation)
            return bad(QStringLiteral("station"),
                       QStringLiteral("must be a whole number from 1 to 254"));
        plan.station = *n;
    }
    if (o.contains(QLatin1String("baud"))) {
        const auto n = whole(o.value(QLatin1String("baud")));
        if (!n || tq08::BaudCodeOfRate(*n) < 0 || !PcCanOpen(*n))
            return bad(QStringLiteral("baud"), QStringLiteral("must be 1200, 2400, 4800, 9600, "
                                                              "19200, 38400, 57600 or 115200"));
        plan.baud = *n;
    }
    if (o.contains(QLatin1String("parity"))) {
        const QJsonValue v = o.value(QLatin1String("parity"));
        const auto code = v.isString() ? ParseParity(v.toString()) : std::nullopt;
        if (!code)
            return bad(QStringLiteral("parity"),
                       QStringLiteral("must be \"none\", \"odd\" or \"even\""));
        plan.parity = *code;
    }
    if (o.contains(QLatin1String("stop"))) {
        const auto n = whole(o.value(QLatin1String("stop")));
        if (!n || (*n != 1 && *n != 2))
            return bad(QStringLiteral("stop"), QStringLiteral("must be 1 or 2"));
        plan.stopBits = *n;
    }
    if (o.contains(QLatin1String("unit"))) {
        const QJsonValue v = o.value(QLatin1String("unit"));
        const auto unit = v.isString() ? ParseUnit(v.toString()) : std::nullopt;
        if (!unit)
            return bad(QStringLiteral("unit"), QStringLiteral("must be \"raw\", \"V\" or \"mA\""));
        plan.unit = *unit;
    }
    if (o.contains(QLatin1String("powerup"))) {
        const QJsonValue v = o.value(QLatin1String("powerup"));
        if (!v.isObject())
            return bad(QStringLiteral("powerup"),
                       QStringLiteral("must be an object of channels, e.g. {\"CH1\": 0}"));
        const QJsonObject values = v.toObject();
        for (auto it = values.begin(); it != values.end(); ++it) {
            const QString key = QStringLiteral("powerup.") + it.key();
            const auto ch = ParseChannel(it.key());
            if (!ch)
                return bad(key, QStringLiteral("is no channel: use CH1 to CH4"));
            if (!it.value().isDouble())
                return bad(key, QStringLiteral("must be a number"));
            QString why;
            const auto raw = OutputRaw(it.value().toDouble(), plan.unit, why);
            if (!raw)
                return bad(key, QStringLiteral("(%1 %2) %3")
                                    .arg(it.value().toDouble())
                                    .arg(UnitName(plan.unit), why));
            plan.powerUp.emplace_back(*ch, *raw);
        }
    }
    return plan;
}

int Command::Apply(const QStringList &pos)
{
    if (pos.size() != 1)
        return Usage(QStringLiteral("apply needs one settings file: tq08r apply FILE (see tq08r "
                                    "help apply)"));
    QString refusal;
    const auto plan = ReadPlan(pos[0], refusal);
    if (!plan)
        return Usage(refusal);
    const ModuleWords::Words words = Words();
    if (auto f = OpenPort(line_))
        return Fail(*f);

    // At the present settings: the power-up values, then the line, the
    // station last (each write is acknowledged at the old address).
    ByteArray reply;
    for (const auto &[ch, raw] : plan->powerUp) {
        const tq08::OutputFields fields = tq08::OutputWriteFields(raw, tq08::Unit::Raw);
        if (auto f = Write(
                station_,
                tq08::WriteFieldPieces(tq08::Reg::OutPowerUp + ch, fields.high, fields.low), reply))
            return Fail(*f);
    }
    if (plan->stopBits) {
        if (auto f =
                Write(station_,
                      tq08::WritePieces(tq08::Reg::StopCode,
                                        static_cast<uint16_t>(StopCodeOfBits(*plan->stopBits))),
                      reply))
            return Fail(*f);
    }
    if (plan->parity) {
        if (auto f = Write(
                station_,
                tq08::WritePieces(tq08::Reg::ParityCode, static_cast<uint16_t>(*plan->parity)),
                reply))
            return Fail(*f);
    }
    if (plan->baud) {
        if (auto f =
                Write(station_,
                      tq08::WritePieces(tq08::Reg::BaudCode,
                                        static_cast<uint16_t>(tq08::BaudCodeOfRate(*plan->baud))),
                      reply))
            return Fail(*f);
    }
    if (plan->station) {
        if (auto f =
                Write(station_,
                      tq08::WritePieces(tq08::Reg::Address, static_cast<uint16_t>(*plan->station)),
                      reply))
            return Fail(*f);
    }
    if (auto f = Write(station_, tq08::WritePieces(tq08::Reg::Restart, words.restart), reply))
        return Fail(*f);

    // The module comes back at its new settings.
    LineSettings now = line_;
    if (plan->baud)
        now.baud = *plan->baud;
    if (plan->parity)
        now.parity = *plan->parity;
    if (plan->stopBits)
        now.stopBits = *plan->stopBits;
    const int station = plan->station.value_or(station_);
    link_->Close();
    if (auto f = OpenPort(now))
        return Fail(*f);
    const ByteArray hello = Frame(station, tq08::ReadPieces(tq08::Reg::Address));
    QElapsedTimer waited;
    waited.start();
    Exchange ex;
    while (true) {
        ex = link_->AskOnce(hello, RestartPollMs);
        if (ex.status == ReplyStatus::Complete || waited.elapsed() >= RestartWaitMs)
            break;
    }
    if (ex.status != ReplyStatus::Complete) {
        Failure f = ReplyFailure(ex, station);
        if (f.code == ExitNoReply)
            f.line = QStringLiteral("the module did not come back at station %1, %2 within %3 s "
                                    "of its restart: find it with tq08r scan")
                         .arg(station)
                         .arg(LineText(now))
                         .arg(RestartWaitMs / 1000);
        return Fail(f);
    }

    // Read everything back at the new settings.
    struct Check {
        QString name;
        QString wanted;
        QString read;
    };
    std::vector<Check> checks;
    auto readCode = [&](uint16_t reg, int &code) -> std::optional<Failure> {
        ByteArray r;
        if (auto f = Read(station, reg, 1, r))
            return f;
        code = reg == tq08::Reg::Address ? tq08::ReplyWord(r).value_or(0)
                                         : tq08::ReplyCode(r).value_or(0);
        return std::nullopt;
    };
    int code = 0;
    if (plan->station) {
        if (auto f = readCode(tq08::Reg::Address, code))
            return Fail(*f);
        checks.push_back(
            {QStringLiteral("station"), QString::number(*plan->station), QString::number(code)});
    }
    if (plan->baud) {
        if (auto f = readCode(tq08::Reg::BaudCode, code))
            return Fail(*f);
        const int32_t rate = tq08::BaudRateOfCode(code);
        checks.push_back({QStringLiteral("baud"), QString::number(*plan->baud),
                          rate > 0 ? QString::number(rate) : QStringLiteral("code %1").arg(code)});
    }
    if (plan->parity) {
        if (auto f = readCode(tq08::Reg::ParityCode, code))
            return Fail(*f);
        checks.push_back({QStringLiteral("parity"), ParityName(*plan->parity), ParityName(code)});
    }
    if (plan->stopBits) {
        if (auto f = readCode(tq08::Reg::StopCode, code))
            return Fail(*f);
        checks.push_back(
            {QStringLiteral("stop"), QString::number(*plan->stopBits), StopName(code)});
    }
    for (const auto &[ch, raw] : plan->powerUp) {
        ByteArray r;
        if (auto f = Read(station, tq08::Reg::OutPowerUp + ch, 1, r))
            return Fail(*f);
        checks.push_back({ChannelName(ch) + QStringLiteral(" powerup"), OutputText(raw, plan->unit),
                          OutputText(tq08::ReplyWord(r).value_or(0), plan->unit)});
    }
    QJsonArray items;
    QList<QStringList> rows;
    bool allOk = true;
    for (const Check &c : checks) {
        const bool ok = c.wanted == c.read;
        allOk = allOk && ok;
        items.append(QJsonObject{{QStringLiteral("setting"), c.name},
                                 {QStringLiteral("wanted"), c.wanted},
                                 {QStringLiteral("read"), c.read},
                                 {QStringLiteral("ok"), ok}});
        rows.append(
            {c.name, c.wanted, c.read, ok ? QStringLiteral("ok") : QStringLiteral("DIFFERS")});
    }
    PrintTable(QJsonObject{{QStringLiteral("applied"), items},
                           {QStringLiteral("ok"), allOk},
                           {QStringLiteral("station"), station},
                           {QStringLiteral("baud"), now.baud}},
               {QStringLiteral("setting"), QStringLiteral("wanted"), QStringLiteral("read"),
                QStringLiteral("ok")},
               rows);
    if (!allOk)
        return Fail({ExitDiffers, QStringLiteral("the module does not hold every value of %1: "
                                                 "apply the file again, or replace the module")
                                      .arg(pos[0])});
    return ExitOk;
}

int Command::Run(const QStringList &args)
{
    parser_.setApplicationDescription(QString::fromLatin1(GeneralHelp));
    parser_.addPositionalArgument(QStringLiteral("command"), QStringLiteral("what to do"));
    const QList<QCommandLineOption> options = {
        {{QStringLiteral("p"), QStringLiteral("port")},
         QStringLiteral("Port: COM5, 5, or a device path such as /dev/ttyUSB0."),
         QStringLiteral("port")},
        {{QStringLiteral("b"), QStringLiteral("baud")},
         QStringLiteral("The PC's baud rate (default 9600)."),
         QStringLiteral("rate")},
        {QStringLiteral("parity"), QStringLiteral("none, odd or even (default none)."),
         QStringLiteral("parity")},
        {QStringLiteral("stop"), QStringLiteral("Stop bits: 1 or 2 (default 1)."),
         QStringLiteral("bits")},
        {{QStringLiteral("s"), QStringLiteral("station")},
         QStringLiteral("The module's station address, 1 to 254; 0 (the default) reaches any "
                        "one module on the line."),
         QStringLiteral("n")},
        {{QStringLiteral("u"), QStringLiteral("unit")},
         QStringLiteral("Output values as raw (0 to 16000, the default), V (0 to 10) or mA "
                        "(0 to 20)."),
         QStringLiteral("unit")},
        {{QStringLiteral("t"), QStringLiteral("timeout")},
         QStringLiteral("Milliseconds to wait for a reply (default 500)."),
         QStringLiteral("ms")},
        {{QStringLiteral("r"), QStringLiteral("retries")},
         QStringLiteral("Times to send again after no reply or a damaged one (default 2)."),
         QStringLiteral("n")},
        {QStringLiteral("wait"),
         QStringLiteral("reset: keep sending for up to this many seconds while the module is "
                        "switched on."),
         QStringLiteral("seconds")},
        {QStringLiteral("ports"),
         QStringLiteral("scan: the ports to try, comma separated (default: every port that "
                        "opens)."),
         QStringLiteral("list")},
        {QStringLiteral("rates"),
         QStringLiteral("scan: the rates to try, comma separated (default: the window's search "
                        "list)."),
         QStringLiteral("list")},
        {QStringLiteral("json"), QStringLiteral("Results as JSON on standard output.")},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Every frame sent and received on standard error, as the window's "
                        "monitor shows them.")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("This help.")},
    };
    parser_.addOptions(options);

    if (!parser_.parse(QStringList{QStringLiteral("tq08r")} + args)) {
        QString error = parser_.errorText();
        if (error.endsWith(QLatin1Char('.')))
            error.chop(1);
        return Usage(error + QStringLiteral(": see tq08r --help"));
    }
    QStringList pos = parser_.positionalArguments();
    command_ = pos.isEmpty() ? QString() : pos.takeFirst().toLower();

    if (parser_.isSet(QStringLiteral("help")) || command_.isEmpty())
        return Help(command_);
    if (command_ == QLatin1String("help"))
        return Help(pos.isEmpty() ? QString() : pos[0].toLower());
    if (!FindHelp(command_))
        return Usage(QStringLiteral("unknown command \"%1\": see tq08r --help").arg(command_));

    json_ = parser_.isSet(QStringLiteral("json"));
    verbose_ = parser_.isSet(QStringLiteral("verbose"));
    if (parser_.isSet(QStringLiteral("port"))) {
        port_ = ParsePort(parser_.value(QStringLiteral("port")));
        if (!port_)
            return Usage(QStringLiteral("--port \"%1\" refused: give COM1 to COM100, 1 to 100 or "
                                        "a device path")
                             .arg(parser_.value(QStringLiteral("port"))));
    }
    if (parser_.isSet(QStringLiteral("baud"))) {
        const auto rate = ParseInt32(parser_.value(QStringLiteral("baud")));
        if (!rate || *rate <= 0 || !PcCanOpen(*rate))
            return Usage(QStringLiteral("--baud \"%1\" refused: give a rate in bit/s such as 9600 "
                                        "or 19200")
                             .arg(parser_.value(QStringLiteral("baud"))));
        line_.baud = *rate;
    }
    if (parser_.isSet(QStringLiteral("parity"))) {
        const auto code = ParseParity(parser_.value(QStringLiteral("parity")));
        if (!code)
            return Usage(QStringLiteral("--parity \"%1\" refused: give none, odd or even")
                             .arg(parser_.value(QStringLiteral("parity"))));
        line_.parity = *code;
    }
    if (parser_.isSet(QStringLiteral("stop"))) {
        const auto bits = ParseStopBits(parser_.value(QStringLiteral("stop")));
        if (!bits)
            return Usage(QStringLiteral("--stop \"%1\" refused: give 1 or 2")
                             .arg(parser_.value(QStringLiteral("stop"))));
        line_.stopBits = *bits;
    }
    if (parser_.isSet(QStringLiteral("station"))) {
        const auto n = ParseNumber(parser_.value(QStringLiteral("station")));
        const auto s = n ? RoundToInt32(*n) : std::nullopt;
        if (!s || *s != *n || *s < tq08::BroadcastStation || *s > tq08::LastStation)
            return Usage(QStringLiteral("--station \"%1\" refused: give 1 to 254, or 0 for any "
                                        "module")
                             .arg(parser_.value(QStringLiteral("station"))));
        station_ = *s;
    }
    if (parser_.isSet(QStringLiteral("unit"))) {
        const auto unit = ParseUnit(parser_.value(QStringLiteral("unit")));
        if (!unit)
            return Usage(QStringLiteral("--unit \"%1\" refused: give raw, V or mA")
                             .arg(parser_.value(QStringLiteral("unit"))));
        unit_ = *unit;
    }
    if (parser_.isSet(QStringLiteral("timeout"))) {
        const auto ms = ParseInt32(parser_.value(QStringLiteral("timeout")));
        if (!ms || *ms < 1 || *ms > 60000)
            return Usage(QStringLiteral("--timeout \"%1\" refused: give milliseconds, 1 to 60000")
                             .arg(parser_.value(QStringLiteral("timeout"))));
        timeoutMs_ = *ms;
    }
    if (parser_.isSet(QStringLiteral("retries"))) {
        const auto n = ParseInt32(parser_.value(QStringLiteral("retries")));
        if (!n || *n < 0 || *n > 100)
            return Usage(QStringLiteral("--retries \"%1\" refused: give 0 to 100")
                             .arg(parser_.value(QStringLiteral("retries"))));
        retries_ = *n;
    }
    // Options that belong to one command only.
    if (parser_.isSet(QStringLiteral("wait")) && command_ != QLatin1String("reset"))
        return Usage(QStringLiteral("--wait goes with reset only"));
    if ((parser_.isSet(QStringLiteral("ports")) || parser_.isSet(QStringLiteral("rates"))) &&
        command_ != QLatin1String("scan"))
        return Usage(QStringLiteral("--ports and --rates go with scan only"));
    if (command_ == QLatin1String("scan") && port_)
        return Usage(QStringLiteral("scan takes --ports LIST, not --port"));

    const bool noArguments = command_ == QLatin1String("ports") ||
                             command_ == QLatin1String("restart") ||
                             command_ == QLatin1String("reset") ||
                             command_ == QLatin1String("scan") || command_ == QLatin1String("show");
    if (noArguments && !pos.isEmpty())
        return Usage(QStringLiteral("%1 takes no argument \"%2\": see tq08r help %1")
                         .arg(command_, pos.join(QLatin1Char(' '))));
    if (command_ == QLatin1String("ports"))
        return Ports();
    if (command_ == QLatin1String("get"))
        return Get(pos);
    if (command_ == QLatin1String("set"))
        return Set(pos);
    if (command_ == QLatin1String("restart"))
        return Restart();
    if (command_ == QLatin1String("reset"))
        return Reset();
    if (command_ == QLatin1String("scan"))
        return Scan();
    if (command_ == QLatin1String("show"))
        return Show();
    return Apply(pos);
}

} // namespace

int Run(const QStringList &args, ISerialLibrary &library, IClock &clock, QTextStream &out,
        QTextStream &err)
{
    Command command(library, clock, out, err);
    return command.Run(args);
}

} // namespace tq08cli
