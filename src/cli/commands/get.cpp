// tq08r get: one value read from the module.
#include "cli/commands/commands.h"

#include <optional>

#include <QJsonObject>

#include "cli/session.h"
#include "module/words_text.h"
#include "ports/ports.h"
#include "module/line_codes.h"
#include "module/outputs.h"
#include "module/registers.h"
#include "module/replies.h"

namespace tq08cli
{

// Checks the arguments completely, then opens the port, reads a single register and decodes the
// reply by the kind of value asked for. A misspelt request is therefore refused without opening
// the port.
int Get(Session &s, const QStringList &pos)
{
    const CommonOptions &opt = s.Options();
    if (pos.isEmpty())
        return s.Usage(
            QStringLiteral("get what? give baud, parity, stop, station, id, output CHn or "
                           "powerup CHn"));
    // Lower case makes BAUD and baud the same request. The lowered word is also the JSON key and
    // the row's label, while the refusal of an unknown name quotes pos[0] as typed.
    const QString what = pos[0].toLower();
    const bool output = what == QLatin1String("output") || what == QLatin1String("powerup");
    // Filled only for output and powerup; the later uses of *ch stand under the same output flag,
    // so they never meet an empty value.
    std::optional<int> ch;
    if (output) {
        if (pos.size() < 2)
            return s.Usage(QStringLiteral("get %1 needs a channel: CH1 to CH4").arg(what));
        ch = ParseChannel(pos[1]);
        if (!ch)
            return s.Usage(
                QStringLiteral("unknown channel \"%1\": give CH1, CH2, CH3 or CH4").arg(pos[1]));
        // A third argument looks like a value to write, as in "get output CH1 5", so the refusal
        // points to set.
        if (pos.size() > 2)
            return s.Usage(QStringLiteral("get %1 takes no value: did you mean set %1?").arg(what));
    } else {
        // Keep this list in step with the register choice below. A name added only here would pass
        // the check, reach the last else and read RandomId.
        static const QStringList known = {QStringLiteral("baud"), QStringLiteral("parity"),
                                          QStringLiteral("stop"), QStringLiteral("station"),
                                          QStringLiteral("id")};
        if (!known.contains(what))
            return s.Usage(
                QStringLiteral("cannot get \"%1\": give baud, parity, stop, station, id, "
                               "output CHn or powerup CHn")
                    .arg(pos[0]));
        if (pos.size() > 1)
            return s.Usage(
                QStringLiteral("get %1 takes nothing more: did you mean set %1?").arg(what));
    }
    if (auto f = s.OpenPort())
        return s.Fail(*f);

    uint16_t reg = 0;
    // The channel's index, counted from 0, is added to the first register of its block: CH3 gives
    // index 2, so the register is OutPresent + 2 or OutPowerUp + 2.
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
    // A failed read ends the command here, before any output is built.
    if (auto f = s.Read(opt.station, reg, 1, reply))
        return s.Fail(*f);

    QJsonObject json;
    QList<QPair<QString, QString>> rows;
    if (output) {
        const int32_t raw = tq08::ReplyWord(reply).value_or(0);
        // The JSON carries the value in the chosen unit, the unit's name and the raw register
        // word, so a reader can convert again without another read.
        json.insert(QStringLiteral("channel"), ChannelName(*ch));
        json.insert(what, OutputJson(raw, opt.unit));
        json.insert(QStringLiteral("unit"), UnitName(opt.unit));
        json.insert(QStringLiteral("raw"), raw);
        rows.append({ChannelName(*ch) + QLatin1Char(' ') + what, OutputText(raw, opt.unit)});
    } else if (what == QLatin1String("baud")) {
        const int code = tq08::ReplyCode(reply).value_or(0);
        const int32_t rate = tq08::BaudRateOfCode(code);
        // A code without a rate gives null in the JSON and "code N (no rate)" in the text; the
        // code itself is in the JSON either way.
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
        // Station and id share this branch: both are shown as the plain number read.
        const int value = tq08::ReplyWord(reply).value_or(0);
        json.insert(what, value);
        rows.append({what, QString::number(value)});
    }
    s.Print(json, rows);
    return ExitOk;
}

} // namespace tq08cli
