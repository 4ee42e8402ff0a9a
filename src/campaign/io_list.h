#pragma once

#include <optional>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "loopcheck/loopcheck.h"
#include "ports/ports.h"

// The I/O list of a plant: one row a tag, as a spreadsheet exports it to
// CSV. Each tag is a position (a port, a station, a channel) with its unit,
// its span, its tolerance, its test points and the days until it is due
// again; the list is checked whole before anything is sent, and every bad
// cell is named by its line and column.
namespace tq08cli
{

// The largest I/O list read (3000 tags with a few columns of notes each are
// under a megabyte); a larger file, or an endless one, is refused.
inline constexpr qint64 IoListFileLimit = 16 * 1024 * 1024;

// One cell of a CSV file and the line of the file it starts on (from 1).
struct CsvCell {
    QString text;
    int line = 0;
};
using CsvRecord = QList<CsvCell>;

// Something wrong in the file, at `line` (from 1) and `column` (from 1; 0:
// the line as a whole) with the column's name as its header gives it.
struct IoListProblem {
    int line = 0;
    int column = 0;
    QString columnName;
    QString text;
};

// The records of CSV text as a spreadsheet writes it: UTF-8 with or without
// its byte order mark, cells separated by `separator`, quoted cells with
// doubled quotes, line breaks within quotes kept (as "\n"), records ended by
// LF, CR LF or CR. A quote that is not doubled within a quoted cell, a
// quoted cell that never ends and bytes that are no UTF-8 are problems.
QList<CsvRecord> ParseCsv(const QByteArray &bytes, QChar separator,
                          QList<IoListProblem> &problems);
// The separator of a list: ';' when its first line holds more semicolons
// than commas outside quotes (a spreadsheet in a country that writes decimal
// commas), else ','.
QChar CsvSeparator(const QByteArray &bytes);

// One tag of the list.
struct IoTag {
    int line = 0; // the line its row starts on
    QString tag;
    QString portText; // as the list gives it
    PortSpec port;
    int station = 1;
    int channel = 0; // 0 for CH1
    tq08::Unit unit = tq08::Unit::Milliamps;
    LoopSpan span;
    LoopTolerance tolerance;
    QList<double> points; // in % of the span
    int intervalDays = 0;
    QString description;
    // Every cell of its row by its column's name in lower case (the known
    // columns among them), and the other columns in the header's order with
    // their names as written.
    QList<QPair<QString, QString>> cells;
    QList<QPair<QString, QString>> extra;
};

struct IoList {
    QString path;
    QByteArray bytes; // the file as read
    QChar separator;
    QStringList header; // as written, in order
    QList<IoTag> tags;  // in the list's order

    const IoTag *Find(const QString &tag) const;
};

// The columns of a list, by name in any order and any case: those a row
// needs, and those with a default.
QStringList IoListRequiredColumns(); // tag, port, station, channel, unit
QStringList IoListOptionalColumns(); // span, tolerance, points, interval, description

// The list in `bytes` (read from `path`): every problem of every row in
// `problems`, the list only when there are none. The interval's default is
// `defaultIntervalDays`.
std::optional<IoList> ParseIoList(const QString &path, const QByteArray &bytes,
                                  int defaultIntervalDays, QList<IoListProblem> &problems);

// Reads and parses the list at `path`: a plain file of at most
// IoListFileLimit bytes (a device, a pipe or an endless file is refused
// before it is read, in `refusal`), checked whole.
std::optional<IoList> ReadIoList(const QString &path, int defaultIntervalDays,
                                 QList<IoListProblem> &problems, QString &refusal);

// "plant.csv line 5, column 3 (station): ..." for people.
QString IoListProblemText(const QString &path, const IoListProblem &problem);

// Where a tag is in the cabinet, in one line for the technician: its
// description and its other columns ("Cabinet 3, rail 2; cabinet: 3, terminal: X4.12").
QString IoTagPlace(const IoTag &tag);

} // namespace tq08cli
