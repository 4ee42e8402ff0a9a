// tq08r set: one value written to the module, its echo checked.
#include "cli/commands/commands.h"

#include <optional>

#include <QJsonObject>

#include "cli/session.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "module/line_codes.h"
#include "module/number_text.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/requests.h"

namespace tq08cli
{

// Turns a setting's name and value into one write request and sends it to the module. The
// arguments are checked first, in one branch for the outputs and one for the rest, and a refused
// argument returns before the port is opened, so it puts nothing on the line. The branch taken
// fills the request, the JSON and the table row together. The common end then opens the port,
// sends the request and prints what was prepared, but only once the exchange has succeeded.
int Set(Session &s, const QStringList &pos)
{
    const CommonOptions &opt = s.Options();
    if (pos.isEmpty())
        return s.Usage(QStringLiteral("set what? give baud, parity, stop, station, output CHn or "
                                      "powerup CHn, then the value"));
    // Lower case for the comparisons and the JSON keys, so BAUD works as baud; the last refusal
    // quotes pos[0] as it was typed.
    const QString what = pos[0].toLower();
    ByteArray request;
    QJsonObject json;
    QList<QPair<QString, QString>> rows;
    // Goes only into the table rows of baud, parity, stop and station. Their JSON carries the bare
    // value, and an output's row says (set) instead.
    const QString later =
        QStringLiteral("stored; the module uses it after a restart (tq08r restart)");
    if (what == QLatin1String("output") || what == QLatin1String("powerup")) {
        if (pos.size() < 3)
            return s.Usage(QStringLiteral("set %1 needs a channel and a value, e.g. set %1 CH1 5 "
                                          "--unit V")
                               .arg(what));
        const auto ch = ParseChannel(pos[1]);
        if (!ch)
            return s.Usage(
                QStringLiteral("unknown channel \"%1\": give CH1, CH2, CH3 or CH4").arg(pos[1]));
        // The refusal quotes the value with all that follows it: set output CH1 5 V is refused
        // with "5 V", as the unit comes from the options.
        if (pos.size() > 3)
            return s.Usage(QStringLiteral("set %1 takes one value, not \"%2\"")
                               .arg(what, pos.mid(2).join(QLatin1Char(' '))));
        const auto number = ParseNumber(pos[2]);
        if (!number)
            return s.Usage(QStringLiteral("\"%1\" is no number: give the value as digits, e.g. 5 "
                                          "or 2.5")
                               .arg(pos[2]));
        QString refusal;
        // An empty result means the number was refused for this unit; refusal then gives the end
        // of the sentence, put after the number and the unit.
        const auto raw = OutputRaw(*number, opt.unit, refusal);
        if (!raw)
            return s.Usage(QStringLiteral("%1 %2 %3").arg(pos[2], UnitName(opt.unit), refusal));
        // The channel index counts from 0, so it is added straight to the first register of the
        // block: CH3 is index 2 and lands on the base plus 2.
        const uint16_t reg =
            (what == QLatin1String("output") ? tq08::Reg::OutPresent : tq08::Reg::OutPowerUp) + *ch;
        const tq08::OutputFields fields = tq08::OutputWriteFields(*raw, opt.unit);
        request = tq08::WriteFieldRequest(opt.station, reg, fields.high, fields.low);
        json.insert(QStringLiteral("channel"), ChannelName(*ch));
        // The JSON and the row are made from the raw value, as the request is, and not from the
        // digits typed.
        json.insert(what, OutputJson(*raw, opt.unit));
        json.insert(QStringLiteral("unit"), UnitName(opt.unit));
        json.insert(QStringLiteral("raw"), *raw);
        rows.append({ChannelName(*ch) + QLatin1Char(' ') + what,
                     OutputText(*raw, opt.unit) + QStringLiteral(" (set)")});
    } else {
        if (pos.size() < 2)
            return s.Usage(QStringLiteral("set %1 needs a value").arg(what));
        if (pos.size() > 2)
            return s.Usage(QStringLiteral("set %1 takes one value, not \"%2\"")
                               .arg(what, pos.mid(1).join(QLatin1Char(' '))));
        const QString value = pos[1];
        if (what == QLatin1String("baud")) {
            const auto rate = ParseInt32(value);
            // -1 covers both text that does not parse and a rate without a code, so one test
            // refuses both, and past it rate is sure to hold a value.
            const int code = rate ? tq08::BaudCodeOfRate(*rate) : -1;
            if (code < 0)
                return s.Usage(
                    QStringLiteral("the module has no baud rate \"%1\": give 1200, 2400, "
                                   "4800, 9600, 19200, 38400, 57600 or 115200")
                        .arg(value));
            // Asked before anything is written: once restarted at such a rate, the module could
            // not be reached from the PC to set it back.
            if (!PcCanOpen(*rate))
                return s.Usage(
                    QStringLiteral("a PC cannot open %1 bit/s, so the module would be out "
                                   "of reach: choose another rate")
                        .arg(*rate));
            // The register takes the module's code for the rate; the rate itself goes only into
            // the output.
            request =
                tq08::WriteRequest(opt.station, tq08::Reg::BaudCode, static_cast<uint16_t>(code));
            json.insert(what, *rate);
            rows.append({what, QStringLiteral("%1 %2").arg(*rate).arg(later)});
        } else if (what == QLatin1String("parity")) {
            const auto code = ParseParity(value);
            if (!code)
                return s.Usage(
                    QStringLiteral("unknown parity \"%1\": give none, odd or even").arg(value));
            request = tq08::WriteRequest(opt.station, tq08::Reg::ParityCode,
                                         static_cast<uint16_t>(*code));
            json.insert(what, ParityName(*code));
            rows.append({what, ParityName(*code) + QLatin1Char(' ') + later});
        } else if (what == QLatin1String("stop")) {
            const auto bits = ParseStopBits(value);
            if (!bits)
                return s.Usage(QStringLiteral("stop bits \"%1\" refused: give 1 or 2 (a PC cannot "
                                              "talk at 1.5)")
                                   .arg(value));
            request = tq08::WriteRequest(opt.station, tq08::Reg::StopCode,
                                         static_cast<uint16_t>(StopCodeOfBits(*bits)));
            json.insert(what, *bits);
            rows.append({what, QStringLiteral("%1 %2").arg(*bits).arg(later)});
        } else if (what == QLatin1String("station")) {
            const auto n = ParseNumber(value);
            const auto station = n ? RoundToInt32(*n) : std::nullopt;
            // Rounding and comparing back lets only whole numbers through: 2.5 rounds to a number
            // that differs from it and is refused. The tests run left to right, so neither
            // optional is read while empty.
            if (!n || !station || *station != *n || *station < tq08::FirstStation ||
                *station > tq08::LastStation)
                return s.Usage(
                    QStringLiteral("station \"%1\" refused: give a whole number from 1 to "
                                   "254")
                        .arg(value));
            // The request goes to the present address, opt.station, and the new one is only its
            // data. The reply is awaited from the present address too, as the new one counts after
            // a restart.
            request = tq08::WriteRequest(opt.station, tq08::Reg::Address,
                                         static_cast<uint16_t>(*station));
            json.insert(what, *station);
            rows.append({what, QStringLiteral("%1 %2").arg(*station).arg(later)});
        } else if (what == QLatin1String("id")) {
            return s.Usage(QStringLiteral("the random ID is read only: use get id"));
        } else {
            return s.Usage(QStringLiteral("cannot set \"%1\": give baud, parity, stop, station, "
                                          "output CHn or powerup CHn")
                               .arg(pos[0]));
        }
    }
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    ByteArray reply;
    // The reply's bytes are not used here: Ask's result alone decides whether the value is
    // reported as stored.
    if (auto f = s.Ask(opt.station, request, reply))
        return s.Fail(*f);
    s.Print(json, rows);
    return ExitOk;
}

} // namespace tq08cli
