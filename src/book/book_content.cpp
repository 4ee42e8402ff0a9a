/*
 * Turns checks, exclusions and applies into the JSON content of book entries, and that content
 * into the bytes and hashes of the chain. The way back goes through ColumnsOf, which reads the
 * columns out of the content, and EntryOf, which builds a BookEntry on them. The functions share
 * no state, only the key names: a key renamed where it is written must be renamed where it is
 * read, and entries already recorded keep the old one.
 */
#include "book/book_content.h"

#include <cmath>

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include "loopcheck/loop_json.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

QString UtcText(const QDateTime &t)
{
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QString Kind(const QJsonObject &content)
{
    return content.value(QLatin1String("kind")).toString();
}

// The meter of a check: its driver, make, model and serial; "typed" when
// the readings were typed, "none" when each point was only held.
QJsonValue MeterOf(const LoopReport &r)
{
    // The driver is the part of the address before its first colon, or the whole address when it
    // has none.
    if (r.meter)
        return QJsonObject{{QStringLiteral("driver"), r.meter->address.section(QLatin1Char(':'), 0, 0)},
                           {QStringLiteral("vendor"), r.meter->vendor},
                           {QStringLiteral("model"), r.meter->model},
                           {QStringLiteral("serial"), r.meter->serial}};
    // Without a meter, a dwell time above zero tells held points from typed readings.
    return r.dwellSeconds > 0 ? QStringLiteral("none") : QStringLiteral("typed");
}

} // namespace

// QJsonObject sorts its keys, so the order of insertion does not matter. Any other change to this
// format alters the bytes, and with them the results of ChainHash and RecordKey for entries that
// already exist.
QByteArray CanonicalContent(const QJsonObject &content)
{
    return QJsonDocument(content).toJson(QJsonDocument::Compact);
}

QString ChainHash(const QString &previousHash, const QByteArray &canonical)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    // The previous hash goes in as its hex text, not as raw bytes. Hex holds no newline, so the
    // newline after it marks clearly where the content begins.
    h.addData(previousHash.toLatin1());
    h.addData(QByteArrayView("\n"));
    h.addData(canonical);
    return QString::fromLatin1(h.result().toHex());
}

// A missing key gives an empty string, false, zero or no value, never an error, so one reader
// serves all kinds of entry.
EntryColumns ColumnsOf(const QJsonObject &content)
{
    EntryColumns c;
    c.kind = Kind(content);
    c.tag = content.value(QLatin1String("tag")).toString();
    c.at = content.value(QLatin1String("time")).toString();
    c.technician = content.value(QLatin1String("technician")).toString();
    c.phase = content.value(QLatin1String("phase")).toString();
    c.verdict = content.value(QLatin1String("verdict")).toString();
    c.passed = content.value(QLatin1String("passed")).toBool();
    if (content.value(QLatin1String("worstPercent")).isDouble())
        c.worst = content.value(QLatin1String("worstPercent")).toDouble();
    c.target = content.value(QLatin1String("target")).toString();
    if (content.value(QLatin1String("listVersion")).isDouble())
        c.listVersion = content.value(QLatin1String("listVersion")).toInteger();
    c.listSha256 = content.value(QLatin1String("listSha256")).toString();
    c.origin = content.value(QLatin1String("origin")).toString();
    // An entry without an origin has its chain place under "seq": seq 7 gives place 7. With an
    // origin, "place" counts and "seq" is ignored here.
    c.place = content.value(c.origin.isEmpty() ? QLatin1String("seq") : QLatin1String("place"))
                  .toInteger();
    c.recordKey = content.value(QLatin1String("recordKey")).toString();
    return c;
}

std::optional<double> WorstPercent(const QJsonObject &check)
{
    std::optional<double> worst;
    for (const QJsonValue &c : check.value(QLatin1String("channels")).toArray()) {
        for (const QJsonValue &p : c.toObject().value(QLatin1String("points")).toArray()) {
            const QJsonValue dev = p.toObject().value(QLatin1String("deviationPercent"));
            // Sizes are compared without sign but the signed value is kept: 0.10, -0.25, 0.25
            // gives -0.25, as a later equal size does not replace the first. Points whose
            // deviation is not a number are skipped.
            if (dev.isDouble() && (!worst || std::abs(dev.toDouble()) > std::abs(*worst)))
                worst = dev.toDouble();
        }
    }
    return worst;
}

// The name recorded is the `technician` argument; check.technician is not read here, so the caller
// settles it beforehand.
QJsonObject CheckContent(const CheckRecord &check, const QString &technician,
                         const QString &program)
{
    const LoopReport &r = check.report;
    const LoopVerdict verdict = Verdict(r);
    // The same verdict goes into the report's JSON and the entry's own fields, so the two agree;
    // the worst error is then taken from that JSON.
    const QJsonObject json = LoopReportJson(r, verdict);
    const auto worst = WorstPercent(json);
    QJsonObject content{
        {QStringLiteral("kind"), QStringLiteral("check")},
        {QStringLiteral("tag"), check.tag.trimmed()},
        {QStringLiteral("time"),
         UtcText(r.when.isValid() ? r.when : QDateTime::currentDateTimeUtc())},
        {QStringLiteral("technician"), technician},
        {QStringLiteral("program"), program},
        {QStringLiteral("phase"), CheckPhaseName(check.phase)},
        {QStringLiteral("port"), r.port},
        {QStringLiteral("station"), r.station},
        {QStringLiteral("randomId"), r.randomId ? QJsonValue(*r.randomId) : QJsonValue()},
        {QStringLiteral("line"),
         QJsonObject{{QStringLiteral("baud"), check.line.baud},
                     {QStringLiteral("parity"), ParityName(check.line.parity)},
                     {QStringLiteral("stop"), check.line.stopBits}}},
        {QStringLiteral("meter"), MeterOf(r)},
        {QStringLiteral("check"), json},
        {QStringLiteral("verdict"), verdict.word},
        {QStringLiteral("passed"), verdict.word == QLatin1String("pass")},
        {QStringLiteral("worstPercent"), worst ? QJsonValue(*worst) : QJsonValue()},
    };
    // Without a list version the key is left out, not written as null.
    if (check.listVersion)
        content.insert(QStringLiteral("listVersion"), *check.listVersion);
    return content;
}

// Has no verdict or passed key, so ColumnsOf reads these as empty and false.
QJsonObject ExclusionContent(const QString &target, const QString &tag, const QString &reason,
                             const QString &technician, const QString &program)
{
    return {{QStringLiteral("kind"), QStringLiteral("exclusion")},
            {QStringLiteral("tag"), tag},
            {QStringLiteral("time"), UtcText(QDateTime::currentDateTimeUtc())},
            {QStringLiteral("technician"), technician},
            {QStringLiteral("program"), program},
            {QStringLiteral("target"), target},
            {QStringLiteral("reason"), reason}};
}

QJsonObject ApplyContent(const QJsonObject &record, const QString &recordKey,
                         const QString &technician, const QString &program)
{
    // A missing or unreadable time gives an invalid date, and the entry then takes the current
    // time.
    const QDateTime when =
        QDateTime::fromString(record.value(QLatin1String("time")).toString(), Qt::ISODateWithMs);
    const QString verdict = record.value(QLatin1String("verdict")).toString();
    return {{QStringLiteral("kind"), QStringLiteral("apply")},
            {QStringLiteral("tag"), QString()},
            {QStringLiteral("time"),
             UtcText(when.isValid() ? when : QDateTime::currentDateTimeUtc())},
            {QStringLiteral("technician"), technician},
            {QStringLiteral("program"), program},
            {QStringLiteral("port"), record.value(QLatin1String("port")).toString()},
            {QStringLiteral("record"), record},
            {QStringLiteral("recordKey"), recordKey},
            {QStringLiteral("verdict"), verdict},
            {QStringLiteral("passed"), verdict == QLatin1String("ok")}};
}

// Only the record is hashed, not the technician or the time of import, so the same record brought
// in by someone else still gets the same key.
QString RecordKey(const QJsonObject &record)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(CanonicalContent(record), QCryptographicHash::Sha256).toHex());
}

int IntervalDaysOf(const QMap<QString, QString> &cells)
{
    bool ok = false;
    // A missing or empty cell fails the conversion, as does "90 days"; " 90 " gives 90, while "0"
    // and "-5" convert but fall back to the default below.
    const int days = cells.value(QStringLiteral("interval")).trimmed().toInt(&ok);
    return ok && days >= 1 ? days : DefaultIntervalDays;
}

QDate DueDate(const QDateTime &lastPassed, int intervalDays)
{
    // The day is taken after the change to UTC: a pass at 00:30 on 10 March at +02:00 counts as 9
    // March, and 30 days later is 8 April.
    return lastPassed.toUTC().date().addDays(intervalDays);
}

// Leaves originName, excludedBy and sheetHtml empty, since the content does not supply them here;
// seq stays 0 when the content has none.
BookEntry EntryOf(const QJsonObject &content)
{
    const EntryColumns c = ColumnsOf(content);
    BookEntry e;
    e.id = content.value(QLatin1String("id")).toString();
    e.seq = content.value(QLatin1String("seq")).toInteger();
    e.origin = c.origin;
    e.place = c.place;
    e.kind = c.kind;
    e.tag = c.tag;
    e.when = QDateTime::fromString(c.at, Qt::ISODateWithMs).toUTC();
    e.technician = c.technician;
    e.phase = c.phase;
    e.verdict = c.verdict;
    e.passed = c.passed;
    e.worstPercent = c.worst;
    e.target = c.target;
    e.reason = content.value(QLatin1String("reason")).toString();
    e.listVersion = c.listVersion;
    e.content = content;
    return e;
}

} // namespace tq08cli
