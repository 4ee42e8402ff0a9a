#pragma once

#include <optional>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include "book/book.h"

// What an entry of the book holds, as JSON: made here when an entry is
// recorded, read here when it is shown or verified. The content is the
// entry: the database's columns beside it are what the content says
// (ColumnsOf), kept there to find and sort entries, and checked against it.
namespace tq08cli
{

// The entry's bytes as they are hashed and kept: compact JSON, keys in order.
QByteArray CanonicalContent(const QJsonObject &content);

// SHA-256 (hex) of the hash of the entry before and this entry's bytes.
QString ChainHash(const QString &previousHash, const QByteArray &canonical);

// The columns the database keeps beside an entry's content.
struct EntryColumns {
    QString kind;
    QString tag;
    QString at; // UTC, ISO 8601 with milliseconds
    QString technician;
    QString phase;
    QString verdict;
    bool passed = false;
    std::optional<double> worst;
    QString target;
    std::optional<qint64> listVersion; // an entry made before the origin was named: its list's number there
    QString listSha256;                // a newer entry: its list's content, by its SHA-256
    QString origin;                    // the book it was recorded in; empty in an older entry
    qint64 place = 0;                  // its place in that book's chain ("seq" in an older entry)
    QString recordKey;
};
EntryColumns ColumnsOf(const QJsonObject &content);

// The content of a new entry, without its place in the chain (seq), its id
// and its sheet's hash, which the book adds.
QJsonObject CheckContent(const CheckRecord &check, const QString &technician,
                         const QString &program);
QJsonObject ExclusionContent(const QString &target, const QString &tag, const QString &reason,
                             const QString &technician, const QString &program);
QJsonObject ApplyContent(const QJsonObject &record, const QString &recordKey,
                         const QString &technician, const QString &program);

// What makes an apply record the same record however often it comes: the
// SHA-256 of its compact JSON.
QString RecordKey(const QJsonObject &record);

// The largest error of a check's points, in % of span, with its sign; none
// when nothing was measured. `check` is LoopReportJson's.
std::optional<double> WorstPercent(const QJsonObject &check);

// A row's interval in days: its "interval" cell when that is a whole number
// of 1 or more, else DefaultIntervalDays.
int IntervalDaysOf(const QMap<QString, QString> &cells);

// The day a tag is due: the day (UTC) of its last passed check plus its
// interval.
QDate DueDate(const QDateTime &lastPassed, int intervalDays);

// An entry as the lists show it, from its content.
BookEntry EntryOf(const QJsonObject &content);

} // namespace tq08cli
