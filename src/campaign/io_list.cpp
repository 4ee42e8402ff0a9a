/*
 * Turns the bytes of a CSV file into an IoList, or into a list of problems with their places.
 * ReadIoList fetches the bytes, CsvSeparator picks the separator from the header, ParseCsv cuts
 * the text into records, and ParseIoList maps the header's names to columns and checks the rows.
 * Each cell carries the line it begins on, which lets a problem point at the right line even after
 * cells with line breaks. Faults in the CSV or the header end the parse early, while faults in
 * rows are gathered so that one run shows them together. A single problem is enough for no list to
 * be returned.
 */
#include "campaign/io_list.h"

#include <cmath>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include "files/files.h"
#include "module/line_codes.h"
#include "module/number_text.h"
#include "module/outputs.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{

const QByteArray Bom("\xEF\xBB\xBF");

// The longest interval a row may give: a hundred years.
constexpr int MaxIntervalDays = 36500;

// Takes the mark off the start only. CsvSeparator and ParseCsv both go through here, so both begin
// at the header's first real byte.
QByteArray WithoutBom(const QByteArray &bytes)
{
    return bytes.startsWith(Bom) ? bytes.mid(Bom.size()) : bytes;
}

// The text of `bytes`, or the line (from 1) of the first byte that is no UTF-8.
std::optional<QString> DecodeUtf8(const QByteArray &bytes, int &badLine)
{
    // The whole text is decoded first; only when that fails are the lines tried one by one to find
    // the bad one. Stateless makes a sequence cut short at the end an error instead of one waiting
    // for more bytes.
    QStringDecoder whole(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = whole.decode(bytes);
    if (!whole.hasError())
        return text;
    badLine = 1;
    // Splitting the raw bytes is sound because in UTF-8 the byte of "\n" does not occur inside a
    // longer sequence, so no character is torn apart.
    for (const QByteArray &line : bytes.split('\n')) {
        // A decoder of its own for each line keeps an error from carrying over. decode() does its
        // work only when its result is turned into a QString, so without the conversion below
        // hasError() would have nothing to report.
        QStringDecoder one(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(one.decode(line));
        if (one.hasError())
            return std::nullopt;
        ++badLine;
    }
    return std::nullopt;
}

// Cells of spaces count as blank.
bool BlankRecord(const CsvRecord &record)
{
    for (const CsvCell &c : record) {
        if (!c.text.trimmed().isEmpty())
            return false;
    }
    return true;
}

} // namespace

// Counts both candidates outside quotes in the first record only: "tag;port;station" has two
// semicolons and no comma, so ";" is taken. A comma within a quoted name does not count, and a
// line break there does not end the header. A tie, also that of a single column with no separator,
// gives the comma.
QChar CsvSeparator(const QByteArray &bytes)
{
    const QByteArray text = WithoutBom(bytes);
    int commas = 0, semicolons = 0;
    bool quoted = false;
    for (const char c : text) {
        // A doubled quote flips this twice and so leaves it as it was.
        if (c == '"')
            quoted = !quoted;
        else if (!quoted && (c == '\n' || c == '\r'))
            break;
        else if (!quoted && c == ',')
            ++commas;
        else if (!quoted && c == ';')
            ++semicolons;
    }
    return semicolons > commas ? QLatin1Char(';') : QLatin1Char(',');
}

// Walks the text once, either inside or outside a quoted cell. On a problem the result is empty,
// but so it is for an empty file: callers must look at whether `problems` has grown, not at the
// records.
QList<CsvRecord> ParseCsv(const QByteArray &bytes, QChar separator,
                          QList<IoListProblem> &problems)
{
    QList<CsvRecord> records;
    int badLine = 0;
    const auto decoded = DecodeUtf8(WithoutBom(bytes), badLine);
    if (!decoded) {
        problems.append({badLine, 0, {},
                         QStringLiteral("this line is no UTF-8 text: save the list as \"CSV "
                                        "UTF-8\"")});
        return records;
    }
    const QString &t = *decoded;
    int line = 1;
    CsvRecord record;
    CsvCell cell{{}, line};
    bool inQuotes = false;
    bool wasQuoted = false; // the cell began with a quote
    int quoteLine = 0;
    // Tells a record with empty cells from an empty line: after "a," at the end of the file the
    // current cell is empty, yet this is set, so the record still gets its second cell.
    bool any = false; // the record has begun
    // The next cell starts on the current line, which after a quoted cell with line breaks lies
    // below the line this one began on.
    auto endCell = [&] {
        record.append(cell);
        cell = CsvCell{{}, line};
        wasQuoted = false;
    };
    // Ends the open cell first, so each record has at least one cell; ParseIoList relies on that
    // when it takes a row's first and last cell.
    auto endRecord = [&] {
        endCell();
        records.append(record);
        record.clear();
        any = false;
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        const QChar c = t[i];
        if (inQuotes) {
            if (c == QLatin1Char('"')) {
                // Two quotes within a quoted cell stand for one: "a""b" in quotes reads a"b. The
                // second is stepped over, or it would close the cell.
                if (i + 1 < t.size() && t[i + 1] == QLatin1Char('"')) {
                    cell.text += c;
                    ++i;
                    continue;
                }
                // Only a separator, a line break or the end of the text may follow a closing
                // quote. Even a space is refused: a cell "5" V with the quotes written has text
                // after its closing quote.
                inQuotes = false;
                // What follows a closing quote ends the cell or the record.
                const bool ends = i + 1 == t.size() || t[i + 1] == separator ||
                                  t[i + 1] == QLatin1Char('\n') || t[i + 1] == QLatin1Char('\r');
                if (!ends) {
                    problems.append({line, int(record.size()) + 1, {},
                                     QStringLiteral("a quote within a quoted cell must be doubled "
                                                    "(\"\")")});
                    return {};
                }
                continue;
            }
            if (c == QLatin1Char('\r')) {
                // A line break within quotes is one "\n", whatever the file ends lines with.
                if (i + 1 < t.size() && t[i + 1] == QLatin1Char('\n'))
                    ++i;
                cell.text += QLatin1Char('\n');
                ++line;
                continue;
            }
            // Breaks inside a cell are counted too, or problems in later rows would name lines too
            // far up.
            if (c == QLatin1Char('\n'))
                ++line;
            cell.text += c;
            continue;
        }
        if (c == separator) {
            any = true;
            endCell();
            continue;
        }
        // "\r\n" counts as one break, and a lone "\r" ends a record as well.
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (c == QLatin1Char('\r') && i + 1 < t.size() && t[i + 1] == QLatin1Char('\n'))
                ++i;
            if (any || !cell.text.isEmpty() || wasQuoted)
                endRecord();
            else
                record.clear(); // an empty line
            ++line;
            // endRecord has already begun a new cell, but with the old line number; this one is
            // made after the count has moved on.
            cell = CsvCell{{}, line};
            continue;
        }
        // A quote opens a quoted cell only as its very first character. In 5" pipe it is ordinary
        // text, and so it is after a leading space.
        if (c == QLatin1Char('"') && cell.text.isEmpty() && !wasQuoted) {
            inQuotes = wasQuoted = true;
            quoteLine = line;
            any = true;
            continue;
        }
        any = true;
        cell.text += c;
    }
    // Reports the line of the opening quote: with the closing one missing, the cell has run on to
    // the end of the file, and the last line would say nothing about the cause.
    if (inQuotes) {
        problems.append({quoteLine, int(record.size()) + 1, {},
                         QStringLiteral("a quoted cell begins here and never ends: a closing "
                                        "quote is missing")});
        return {};
    }
    // The last record need not end with a line break.
    if (any || !cell.text.isEmpty())
        endRecord();
    return records;
}

// Compares without regard to case but does not trim. The pointer leads into `tags` and holds only
// until that list is changed; nullptr when there is no such tag.
const IoTag *IoList::Find(const QString &tag) const
{
    for (const IoTag &t : tags) {
        if (t.tag.compare(tag, Qt::CaseInsensitive) == 0)
            return &t;
    }
    return nullptr;
}

// The names must be in lower case, since the header's names are looked up in that form. A name
// added here makes lists without that column be refused.
QStringList IoListRequiredColumns()
{
    return {QStringLiteral("tag"), QStringLiteral("port"), QStringLiteral("station"),
            QStringLiteral("channel"), QStringLiteral("unit")};
}

// A column named here or among the required ones is kept out of a tag's `extra`, so a new name
// also needs code in ParseIoList that reads it.
QStringList IoListOptionalColumns()
{
    return {QStringLiteral("span"), QStringLiteral("tolerance"), QStringLiteral("points"),
            QStringLiteral("interval"), QStringLiteral("description")};
}

// `defaultIntervalDays` goes to rows that give no interval and is not held to the range asked of a
// row's own value.
std::optional<IoList> ParseIoList(const QString &path, const QByteArray &bytes,
                                  int defaultIntervalDays, QList<IoListProblem> &problems)
{
    IoList list;
    list.path = path;
    list.bytes = bytes;
    list.separator = CsvSeparator(bytes);
    // `problems` may already hold entries of the caller's, so success is judged by whether it has
    // grown, not by whether it is empty.
    const int before = int(problems.size());
    QList<CsvRecord> records = ParseCsv(bytes, list.separator, problems);
    if (problems.size() > before)
        return std::nullopt;
    // Rows with nothing in them (a spreadsheet's ";;;;" below the list) are
    // no rows.
    records.removeIf(BlankRecord);
    if (records.isEmpty()) {
        problems.append({1, 0, {},
                         QStringLiteral("the list is empty: give a header row (tag, port, "
                                        "station, channel, unit, ...) and a row per tag")});
        return std::nullopt;
    }

    // The header: each column's name, once.
    const CsvRecord header = records.takeFirst();
    QHash<QString, int> columnOf; // lower-case name -> index
    for (int i = 0; i < header.size(); ++i) {
        const QString name = header[i].text.trimmed();
        // Names without text are kept too, so that an index into the header stays the index of the
        // cell in a row.
        list.header << name;
        // A column without a name is allowed as long as the cells below it are blank, which is
        // tested for each row.
        if (name.isEmpty())
            continue;
        const QString key = name.toLower();
        // The first column of that name stays the one in `columnOf`. Columns are counted from 0
        // here and from 1 for people, hence the + 1.
        if (columnOf.contains(key)) {
            problems.append({header[i].line, i + 1, name,
                             QStringLiteral("the column \"%1\" is given twice (columns %2 and %3)")
                                 .arg(name)
                                 .arg(columnOf.value(key) + 1)
                                 .arg(i + 1)});
            continue;
        }
        columnOf.insert(key, i);
    }
    const int headerLine = header.isEmpty() ? 1 : header.first().line;
    for (const QString &name : IoListRequiredColumns()) {
        if (!columnOf.contains(name))
            problems.append({headerLine, 0, {},
                             QStringLiteral("the header row has no column \"%1\": the columns "
                                            "%2 are needed (%3 may follow)")
                                 .arg(name,
                                      IoListRequiredColumns().join(QStringLiteral(", ")),
                                      IoListOptionalColumns().join(QStringLiteral(", ")))});
    }
    // Stops before the rows: with a required column missing, each of them would add a problem with
    // the same cause.
    if (problems.size() > before)
        return std::nullopt;
    QStringList known = IoListRequiredColumns() + IoListOptionalColumns();

    QHash<QString, int> tagLine;      // lower-case tag -> its line
    QHash<QString, QString> placeOf;  // device, station, channel -> the tag there
    for (const CsvRecord &row : records) {
        IoTag tag;
        tag.line = row.first().line;
        // Compared at the end of the row to tell whether this row has added a problem of its own.
        const int rowProblems = int(problems.size());
        // A column the list lacks and a row that ends early both read as an empty cell, so
        // optional columns may be left out and short rows are accepted. The line is then that of
        // the row's last cell.
        auto cellAt = [&](const QString &name) -> CsvCell {
            const int i = columnOf.value(name, -1);
            if (i < 0 || i >= row.size())
                return CsvCell{{}, row.last().line};
            return row[i];
        };
        // Meant for columns the header has: a missing name would yield index 0 and blame column 1.
        // Required columns are present by now, and an optional one is only blamed for text found
        // in it.
        auto problem = [&](const QString &name, const QString &text) {
            const int i = columnOf.value(name);
            problems.append({cellAt(name).line, i + 1, list.header.value(i), text});
        };
        auto value = [&](const QString &name) { return cellAt(name).text.trimmed(); };
        // "\"0\" is no station", or "no station" for an empty cell.
        auto quoted = [](const QString &text, const char *what) {
            return text.isEmpty() ? QStringLiteral("the row gives no %1").arg(QLatin1String(what))
                                  : QStringLiteral("\"%1\" is no %2").arg(text, QLatin1String(what));
        };
        // Keeps each named cell as written, untrimmed, and copies those of unknown columns to
        // `extra` under the header's own spelling. Text under no name is refused rather than
        // dropped, while blank cells there pass.
        for (int i = 0; i < row.size(); ++i) {
            if (i >= header.size() || list.header[i].isEmpty()) {
                if (!row[i].text.trimmed().isEmpty())
                    problems.append({row[i].line, i + 1, {},
                                     QStringLiteral("\"%1\" stands in a column the header row "
                                                    "gives no name")
                                         .arg(row[i].text.trimmed())});
                continue;
            }
            const QString name = list.header[i];
            tag.cells.append({name.toLower(), row[i].text});
            if (!known.contains(name.toLower()))
                tag.extra.append({name, row[i].text});
        }

        // Tags are compared in lower case: "ft-101" after "FT-101" is a duplicate. The first line
        // stays recorded, so a third use points back to it too.
        tag.tag = value(QStringLiteral("tag"));
        if (tag.tag.isEmpty()) {
            problem(QStringLiteral("tag"), QStringLiteral("the row has no tag: give each row "
                                                          "its tag, once in the list"));
        } else if (tagLine.contains(tag.tag.toLower())) {
            problem(QStringLiteral("tag"),
                    QStringLiteral("the tag \"%1\" is given twice (first on line %2): give each "
                                   "tag once")
                        .arg(tag.tag)
                        .arg(tagLine.value(tag.tag.toLower())));
        } else {
            tagLine.insert(tag.tag.toLower(), tag.line);
        }

        tag.portText = value(QStringLiteral("port"));
        const auto port = ParsePort(tag.portText);
        if (!port)
            problem(QStringLiteral("port"),
                    quoted(tag.portText, "port") +
                        QStringLiteral(": give COM1 to COM100, 1 to 100, a device path, "
                                       "tcp://HOST:PORT or modbus-tcp://HOST:PORT"));
        else
            tag.port = *port;

        const QString stationText = value(QStringLiteral("station"));
        const auto station = ParseNumber(stationText);
        // Must come before the range test, which would also refuse 0 but without saying why that
        // number is special.
        if (station && *station == tq08::BroadcastStation) {
            problem(QStringLiteral("station"),
                    QStringLiteral("station 0 reaches every module on the line: give the "
                                   "module's own station, 1 to 254"));
        } else if (!station || *station != std::floor(*station) || *station < 1 ||
                   *station > tq08::LastStation) {
            problem(QStringLiteral("station"),
                    quoted(stationText, "station") + QStringLiteral(": give 1 to 254"));
        } else {
            // The tests above let only whole numbers through, so the cast cuts nothing off; 12.5
            // was refused by the comparison with its floor.
            tag.station = int(*station);
        }

        const QString channelText = value(QStringLiteral("channel"));
        const auto channel = ParseChannel(channelText);
        if (!channel)
            problem(QStringLiteral("channel"),
                    quoted(channelText, "channel") + QStringLiteral(": give CH1 to CH4"));
        else
            tag.channel = *channel;

        const QString unitText = value(QStringLiteral("unit"));
        const auto unit = ParseUnit(unitText);
        // ParseUnit can also give Raw, which is turned down here since a loop is checked in volts
        // or milliamps.
        const bool unitKnown = unit && *unit != tq08::Unit::Raw;
        if (!unitKnown)
            problem(QStringLiteral("unit"),
                    quoted(unitText, "unit") +
                        QStringLiteral(": give V or mA (a loop is checked in volts or milliamps)"));
        else
            tag.unit = *unit;
        // Comes after the unit is set, since the full span depends on it, and stays when the row
        // gives no span of its own.
        tag.span = FullSpan(tag.unit);

        // A span is read in the row's unit. Without a known one it is left unread, so that one
        // wrong unit cell does not bring a second complaint about the span.
        if (columnOf.contains(QStringLiteral("span")) && unitKnown) {
            const QString text = value(QStringLiteral("span"));
            QString refusal;
            if (!text.isEmpty()) {
                if (const auto span = ParseSpan(text, tag.unit, refusal))
                    tag.span = *span;
                else
                    problem(QStringLiteral("span"),
                            QStringLiteral("\"%1\" is no span: %2").arg(text, refusal));
            }
        }

        // A "%" at the end is optional: "0.5%" and "0.5" give the same. An empty cell leaves the
        // tolerance a new IoTag starts with.
        if (const QString text = value(QStringLiteral("tolerance")); !text.isEmpty()) {
            QString number = text;
            if (number.endsWith(QLatin1Char('%')))
                number.chop(1);
            const auto n = ParseNumber(number);
            if (!n || *n <= 0 || *n > 100)
                problem(QStringLiteral("tolerance"),
                        QStringLiteral("\"%1\" is no tolerance: give it in %% of the span, more "
                                       "than 0 and at most 100 (0.5 or 0.5%%)")
                            .arg(text));
            else
                tag.tolerance = LoopTolerance{*n, true};
        }

        tag.points = DefaultLoopPoints();
        if (const QString text = value(QStringLiteral("points")); !text.isEmpty()) {
            // Spaces, commas and semicolons all part the points, and each may carry a "%": "0%;
            // 50% 100" becomes "0,50,100", the form handed to ParsePercentPoints. This lets a list
            // use whichever of them is not its own separator.
            static const QRegularExpression between(QStringLiteral("[\\s,;]+"));
            QStringList pieces = text.split(between, Qt::SkipEmptyParts);
            for (QString &p : pieces) {
                if (p.endsWith(QLatin1Char('%')))
                    p.chop(1);
            }
            QString refusal;
            if (const auto points = ParsePercentPoints(pieces.join(QLatin1Char(',')), refusal))
                tag.points = *points;
            else
                problem(QStringLiteral("points"),
                        QStringLiteral("\"%1\" are no test points (%2): give them in %% of the "
                                       "span, such as 0 25 50 75 100")
                            .arg(text, refusal));
        }

        tag.intervalDays = defaultIntervalDays;
        if (const QString text = value(QStringLiteral("interval")); !text.isEmpty()) {
            const auto n = ParseNumber(text);
            // Whole days only: 30.5 differs from its floor and is refused, so the cast below keeps
            // the value.
            if (!n || *n != std::floor(*n) || *n < 1 || *n > MaxIntervalDays)
                problem(QStringLiteral("interval"),
                        QStringLiteral("\"%1\" is no interval: give the days until the tag is due "
                                       "again, 1 to %2")
                            .arg(text)
                            .arg(MaxIntervalDays));
            else
                tag.intervalDays = int(*n);
        }
        tag.description = value(QStringLiteral("description"));

        // Two tags cannot stand on one output.
        if (problems.size() == rowProblems) {
            // Only rows without a problem take part: a refused cell leaves its field at the
            // initial value, and two such rows would seem to share an output. The key uses the
            // parsed port's device, not the cell's text.
            const QString place = QStringLiteral("%1|%2|%3")
                                      .arg(DeviceOf(tag.port))
                                      .arg(tag.station)
                                      .arg(tag.channel);
            if (placeOf.contains(place)) {
                problem(QStringLiteral("channel"),
                        QStringLiteral("%1 of station %2 on %3 is the tag \"%4\"'s already: give "
                                       "each output one tag")
                            .arg(ChannelName(tag.channel))
                            .arg(tag.station)
                            .arg(tag.port.name, placeOf.value(place)));
            } else {
                placeOf.insert(place, tag.tag);
            }
        }
        // Rows with problems are added too, so the test for no tags below is true only when
        // nothing follows the header.
        list.tags.append(tag);
    }
    if (list.tags.isEmpty())
        problems.append({headerLine, 0, {},
                         QStringLiteral("the list has a header row and no tag: give a row per "
                                        "tag below it")});
    if (problems.size() > before)
        return std::nullopt;
    return list;
}

// Fails in two ways the caller can tell apart: `refusal` is set when the file itself could not be
// read, while faults in its contents go to `problems` and leave `refusal` untouched.
std::optional<IoList> ReadIoList(const QString &path, int defaultIntervalDays,
                                 QList<IoListProblem> &problems, QString &refusal)
{
    if (const QString why = InputPathRefusal(path); !why.isEmpty()) {
        refusal = QStringLiteral("the I/O list %1 cannot be read: %2").arg(path, why);
        return std::nullopt;
    }
    QByteArray bytes;
    QString why;
    if (!ReadLimitedFile(path, IoListFileLimit, bytes, why)) {
        refusal = why;
        return std::nullopt;
    }
    return ParseIoList(path, bytes, defaultIntervalDays, problems);
}

QString IoListProblemText(const QString &path, const IoListProblem &problem)
{
    QString where = QStringLiteral("%1 line %2").arg(path).arg(problem.line);
    if (problem.column > 0) {
        where += QStringLiteral(", column %1").arg(problem.column);
        if (!problem.columnName.isEmpty())
            where += QStringLiteral(" (%1)").arg(problem.columnName);
    }
    return where + QStringLiteral(": ") + problem.text;
}

// Joins the description and the list's own extra columns on one line: "Feed flow" with a column
// Area holding "Unit 2" gives "Feed flow; Area: Unit 2". Empty when the row has neither.
QString IoTagPlace(const IoTag &tag)
{
    QStringList parts;
    // A quoted cell may hold line breaks, which become spaces. replace() changes its string in
    // place, so it works on a copy of the tag's text.
    if (!tag.description.isEmpty())
        parts << QString(tag.description).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QStringList extra;
    for (const auto &[name, value] : tag.extra) {
        const QString v = value.trimmed();
        if (!v.isEmpty())
            extra << QStringLiteral("%1: %2").arg(name, QString(v).replace(QLatin1Char('\n'),
                                                                            QLatin1Char(' ')));
    }
    if (!extra.isEmpty())
        parts << extra.join(QStringLiteral(", "));
    return parts.join(QStringLiteral("; "));
}

} // namespace tq08cli
