/*
 * Reads a JSON settings file into an ApplyPlan, or refuses it with one line of text at the first
 * fault met. The bytes go through the size limit, Qt's parser, a scan of the same bytes for
 * repeated keys and a check for unknown keys; only then are the settings read. Station, baud,
 * parity and stop stay unset when their key is absent. The unit is read before the power-up
 * values, which are converted to raw with it.
 */
#include "files/apply_plan.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "files/files.h"
#include "files/json_keys.h"
#include "module/line_codes.h"
#include "module/number_text.h"
#include "module/words_text.h"
#include "ports/ports.h"

namespace tq08cli
{

std::optional<ApplyPlan> ReadPlan(const QString &path, QString &refusal)
{
    QByteArray text;
    QString why;
    if (!ReadLimitedFile(path, InputFileLimit, text, why)) {
        // The hint hangs on the wording of ReadLimitedFile's error: change "larger than" there and
        // the hint is lost here. Errors of opening or reading already name the file and pass as
        // they are.
        refusal = why.contains(QLatin1String("larger than"))
                      ? why + QStringLiteral(": a settings file is a few hundred bytes; see tq08r "
                                             "help apply")
                      : why;
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    // An array parses without an error, so isObject() has to stop it.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        refusal = QStringLiteral("%1 is no JSON object (%2 at offset %3): see tq08r help apply")
                      .arg(path, error.error != QJsonParseError::NoError
                                     ? error.errorString()
                                     : QStringLiteral("not an object"))
                      .arg(error.offset);
        return std::nullopt;
    }
    // A key given twice is refused rather than the last one taken; a
    // channel's names ("CH1", "ch1", "1") are one key.
    const auto repeated = FirstRepeatedKey(text, [](const QString &path, const QString &key) {
        // Here path is the place inside the JSON, not the file. Only keys directly in powerup are
        // compared as channels; one that names no channel stands for itself and is refused further
        // down.
        if (path == QLatin1String("powerup.")) {
            if (const auto ch = ParseChannel(key))
                return ChannelName(*ch);
        }
        return key;
    });
    if (repeated) {
        const QString as = repeated->first == repeated->again
                               ? QString()
                               : QStringLiteral(" (as \"%1\" and \"%2\")")
                                     .arg(repeated->first, repeated->again);
        // All four texts go in with one arg call, so a "%2" inside a file name or a key is printed
        // as it stands.
        refusal = QStringLiteral("%1: \"%2%3\" is given twice%4: give each setting once")
                      .arg(path, repeated->path, repeated->again, as);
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
    // A number with a fraction differs from its rounded value and is refused, as is one that
    // RoundToInt32 gives nothing for: 9600.0 passes as 9600, 9600.5 does not, and the text "9600"
    // is no number.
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
        // The rate must have a baud code and also be one that PcCanOpen takes. The test of n comes
        // first, since the other two read its value.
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
    // Read before powerup wherever the key stands in the file, as the values there are converted
    // with plan.unit; without the key they are taken as raw.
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
            // Values come in the order QJsonObject walks its keys, which need not be the file's. A
            // channel spelled two ways has been refused above, so it is not added twice.
            plan.powerUp.emplace_back(*ch, *raw);
        }
    }
    return plan;
}

} // namespace tq08cli
