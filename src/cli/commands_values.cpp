#include "cli/command.h"

#include <optional>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

#include "module/words_text.h"
#include "ports/ports.h"
#include "module/line_codes.h"
#include "module/number_text.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/requests.h"
#include "serial/cComm.h"
#include "serial/port_devices.h"

// ports, get and set.
namespace tq08cli
{

// Works from a cComm of its own and does not go through OpenPort, so no module is asked. A missing
// serial library is only noted on err_; the list still follows.
int Command::Ports(const QStringList &)
{
    cComm comm(lib_, clock_);
    std::vector<int32_t> list;
    const int count = comm.GetComPortList(list);
    QJsonArray ports;
    QList<QPair<QString, QString>> rows;
    for (int i = 0; i < count; ++i) {
        const QString device = PortDevice(list[i]);
        ports.append(QJsonObject{{QStringLiteral("port"), QStringLiteral("COM%1").arg(list[i])},
                                 {QStringLiteral("number"), list[i]},
                                 {QStringLiteral("device"), device}});
        rows.append({QStringLiteral("COM%1").arg(list[i]), device});
    }
    // Without the serial library only mapped network ports can be listed.
    if (!SerialMissing().isEmpty())
        err_ << "tq08r: serial ports are not available: " << SerialMissing() << Qt::endl;
    // An empty list is no error and ends with ExitOk in either form. With JSON the empty array is
    // printed as usual, so a script needs no special case, while a reader gets a hint in place of
    // an empty table.
    if (!json_ && count == 0) {
        out_ << "no port opens (map a device in [Ports] of the settings file, see tq08r help "
                "ports)\n";
        out_.flush();
        return ExitOk;
    }
    Print(QJsonObject{{QStringLiteral("ports"), ports}}, rows);
    return ExitOk;
}

// Checks the words, maps the name to one register and decodes the single value read. ch is filled
// only for output and powerup, so it may be dereferenced only where the flag output is true.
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
        // A command such as get output CH1 5 ends here. Going on would drop the 5 without a word,
        // although the user probably meant to set it.
        if (pos.size() > 2)
            return Usage(QStringLiteral("get %1 takes no value: did you mean set %1?").arg(what));
    } else {
        // This list and the chain that picks the register belong together. The chain's last else
        // takes whatever is left as id, so a name added only here would read the random ID.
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
    // The channel index counts from 0 and the channels' registers follow one another, so the first
    // channel is at the base register itself and the third at base plus 2.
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
    // JSON carries the value twice, converted to unit_ and raw, so that a program can use the
    // exact register content. A reply that yields no word counts as 0.
    if (output) {
        const int32_t raw = tq08::ReplyWord(reply).value_or(0);
        json.insert(QStringLiteral("channel"), ChannelName(*ch));
        json.insert(what, OutputJson(raw, unit_));
        json.insert(QStringLiteral("unit"), UnitName(unit_));
        json.insert(QStringLiteral("raw"), raw);
        rows.append({ChannelName(*ch) + QLatin1Char(' ') + what, OutputText(raw, unit_)});
    } else if (what == QLatin1String("baud")) {
        // When the code has no rate, baud is null in JSON and the separate code entry still tells
        // what the module holds.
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
        // Left for station and id, which are plain numbers in the whole word and have no code to
        // translate.
        const int value = tq08::ReplyWord(reply).value_or(0);
        json.insert(what, value);
        rows.append({what, QString::number(value)});
    }
    Print(json, rows);
    return ExitOk;
}

// The branch for the named setting fills pieces, json and rows, and the sending is done in one
// place at the end. A refused value returns from inside its branch, so pieces is filled whenever
// OpenPort is reached. Baud, parity, stop and station are only stored by the write; the module
// uses them after a restart.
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
        // The message quotes everything after the channel: set output CH1 5 6 is refused with "5
        // 6", which also catches a value split by a space.
        if (pos.size() > 3)
            return Usage(QStringLiteral("set %1 takes one value, not \"%2\"")
                             .arg(what, pos.mid(2).join(QLatin1Char(' '))));
        const auto number = ParseNumber(pos[2]);
        if (!number)
            return Usage(QStringLiteral("\"%1\" is no number: give the value as digits, e.g. 5 "
                                        "or 2.5")
                             .arg(pos[2]));
        QString refusal;
        // OutputRaw can refuse a number and then gives its reason in refusal, which ends the
        // message after the typed number and the unit. From here on *raw is used, and the printed
        // value is converted back from it, so the user sees what was sent rather than the digits
        // typed.
        const auto raw = OutputRaw(*number, unit_, refusal);
        if (!raw)
            return Usage(QStringLiteral("%1 %2 %3").arg(pos[2], UnitName(unit_), refusal));
        const uint16_t reg =
            (what == QLatin1String("output") ? tq08::Reg::OutPresent : tq08::Reg::OutPowerUp) + *ch;
        // The two fields depend on the unit as well as on the raw value, so unit_ must be the same
        // one that OutputRaw was given.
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
            // Text that is no integer gets -1 and so shares the refusal of a rate for which the
            // module has no code. Past that test rate is known to be filled and can be
            // dereferenced.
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
            // The register takes a code and not the number of bits, hence StopCodeOfBits; json and
            // rows keep the bits as the user gave them.
            pieces = tq08::WritePieces(tq08::Reg::StopCode,
                                       static_cast<uint16_t>(StopCodeOfBits(*bits)));
            json.insert(what, *bits);
            rows.append({what, QStringLiteral("%1 %2").arg(*bits).arg(later)});
        } else if (what == QLatin1String("station")) {
            const auto n = ParseNumber(value);
            // Rounding followed by the comparison with *n lets only whole numbers through: 12
            // stays 12 and passes, while 12.4 becomes a whole number that differs from 12.4 and is
            // refused. The range test then drops 0 and 255. It has to come before the cast to
            // uint16_t, which would turn a negative number into a large station.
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
            // Has its own branch because get knows id; the general message would make it look like
            // a misspelt name.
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
    // json and rows were prepared before the write, so they must not be printed until it has
    // succeeded; otherwise a failed write would still be shown as stored. Nothing is read back
    // here: the output shows what was sent.
    if (auto f = Write(station_, pieces, reply))
        return Fail(*f);
    Print(json, rows);
    return ExitOk;
}

} // namespace tq08cli
