// tq08r show: every setting and all four outputs.
#include "cli/commands/commands.h"

#include "cli/session.h"

#include <QJsonArray>
#include <QJsonObject>

#include "module/words_text.h"
#include "ports/ports.h"
#include "module/outputs.h"
#include "module/line_codes.h"
#include "module/registers.h"
#include "module/replies.h"

namespace tq08cli
{

// Reads the module's settings one register at a time, then the present and the power-up outputs as
// two blocks, and builds a JSON object and table rows from them side by side. Printing comes last,
// so a read that fails ends the command with its error and no half-filled table.
int Show(Session &s, const QStringList &)
{
    const CommonOptions &opt = s.Options();
    if (auto f = s.OpenPort())
        return s.Fail(*f);
    struct Setting {
        const char *name;
        uint16_t reg;
    };
    // The table's order is also the order of the reads and of the rows printed.
    static const Setting settings[] = {{"station", tq08::Reg::Address},
                                       {"baud", tq08::Reg::BaudCode},
                                       {"parity", tq08::Reg::ParityCode},
                                       {"stop", tq08::Reg::StopCode},
                                       {"id", tq08::Reg::RandomId}};
    QJsonObject json;
    QList<QStringList> rows;
    for (const Setting &setting : settings) {
        ByteArray reply;
        if (auto f = s.Read(opt.station, setting.reg, 1, reply))
            return s.Fail(*f);
        const QString name = QLatin1String(setting.name);
        // The reply is taken both ways, as a code and as a word, and the branches below pick one;
        // a reply that yields no value counts as 0.
        const int code = tq08::ReplyCode(reply).value_or(0);
        const int word = tq08::ReplyWord(reply).value_or(0);
        QString text;
        if (setting.reg == tq08::Reg::BaudCode) {
            const int32_t rate = tq08::BaudRateOfCode(code);
            // A code without a rate becomes null in the JSON, while the table still shows the code
            // itself.
            json.insert(name, rate > 0 ? QJsonValue(rate) : QJsonValue());
            text = rate > 0 ? QString::number(rate) : QStringLiteral("code %1 (no rate)").arg(code);
        } else if (setting.reg == tq08::Reg::ParityCode) {
            text = ParityName(code);
            json.insert(name, text);
        } else if (setting.reg == tq08::Reg::StopCode) {
            text = StopName(code);
            json.insert(name, text);
        } else {
            // Station and id are plain numbers, so they use the whole word.
            text = QString::number(word);
            json.insert(name, word);
        }
        rows.append({name, text});
    }
    ByteArray present;
    ByteArray powerUp;
    if (auto f = s.Read(opt.station, tq08::Reg::OutPresent, tq08::OutputChannels, present))
        return s.Fail(*f);
    if (auto f = s.Read(opt.station, tq08::Reg::OutPowerUp, tq08::OutputChannels, powerUp))
        return s.Fail(*f);
    QJsonArray outputs;
    for (int ch = 0; ch < tq08::OutputChannels; ++ch) {
        // Three bytes precede the data, then each channel has two, high byte first: channel index
        // 1 sits at bytes 5 and 6, and 19 and 136 there give 19 * 256 + 136 = 5000. Both replies
        // must therefore hold 3 + 2 * OutputChannels bytes.
        const int32_t now = present[3 + 2 * ch] * 256 + present[4 + 2 * ch];
        const int32_t up = powerUp[3 + 2 * ch] * 256 + powerUp[4 + 2 * ch];
        outputs.append(QJsonObject{{QStringLiteral("channel"), ChannelName(ch)},
                                   {QStringLiteral("output"), OutputJson(now, opt.unit)},
                                   {QStringLiteral("powerup"), OutputJson(up, opt.unit)},
                                   {QStringLiteral("output_raw"), now},
                                   {QStringLiteral("powerup_raw"), up}});
        rows.append({ChannelName(ch) + QStringLiteral(" output"), OutputText(now, opt.unit)});
        rows.append({ChannelName(ch) + QStringLiteral(" powerup"), OutputText(up, opt.unit)});
    }
    // Said once for all channels; the raw fields do not depend on it.
    json.insert(QStringLiteral("unit"), UnitName(opt.unit));
    json.insert(QStringLiteral("outputs"), outputs);
    s.PrintTable(json, {QStringLiteral("setting"), QStringLiteral("value")}, rows);
    return ExitOk;
}

} // namespace tq08cli
