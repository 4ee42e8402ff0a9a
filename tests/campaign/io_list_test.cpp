// The I/O list as spreadsheets export it: the CSV it is written in, the
// tags it gives, and every kind of bad row named by its line and column.

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "campaign/io_list.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace tq08cli;

namespace
{

constexpr int DefaultInterval = 365;

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

std::optional<IoList> Parse(const QByteArray &bytes, QList<IoListProblem> &problems)
{
    return ParseIoList(S("plant.csv"), bytes, DefaultInterval, problems);
}

QString ProblemsText(const QList<IoListProblem> &problems)
{
    QStringList lines;
    for (const IoListProblem &p : problems)
        lines << IoListProblemText(S("plant.csv"), p);
    return lines.join(QLatin1Char('\n'));
}

TEST(Csv, QuotedCellsDoubledQuotesAndLineBreaksWithinQuotes)
{
    const QByteArray text = "a,\"b, with comma\",\"say \"\"hi\"\"\"\r\n"
                            "\"two\r\nlines\",,x\r\n"
                            "last,\"\",\"\"\"\"";
    QList<IoListProblem> problems;
    const QList<CsvRecord> records = ParseCsv(text, QLatin1Char(','), problems);
    ASSERT_TRUE(problems.isEmpty()) << ProblemsText(problems).toStdString();
    ASSERT_EQ(records.size(), 3);
    ASSERT_EQ(records[0].size(), 3);
    EXPECT_EQ(records[0][1].text, S("b, with comma"));
    EXPECT_EQ(records[0][2].text, S("say \"hi\""));
    EXPECT_EQ(records[1][0].text, S("two\nlines"));
    EXPECT_EQ(records[1][0].line, 2);
    EXPECT_EQ(records[1][1].text, QString());
    EXPECT_EQ(records[1][2].line, 3); // after the line break within quotes
    EXPECT_EQ(records[2][0].line, 4);
    EXPECT_EQ(records[2][1].text, QString());
    EXPECT_EQ(records[2][2].text, S("\""));
}

TEST(Csv, TheSeparatorIsTheOneTheHeaderRowUses)
{
    EXPECT_EQ(CsvSeparator("tag;port;station\n1,2;3"), QLatin1Char(';'));
    EXPECT_EQ(CsvSeparator("\xEF\xBB\xBFtag;port;\"a,b,c,d\"\n"), QLatin1Char(';'));
    EXPECT_EQ(CsvSeparator("tag,port,station\n1;2;3;4;5"), QLatin1Char(','));
    EXPECT_EQ(CsvSeparator("tag"), QLatin1Char(','));
}

struct GoodList {
    const char *what;
    QByteArray bytes;
    int tags;
    // The first tag as read.
    const char *tag, *port;
    int station, channel;
    tq08::Unit unit;
    double spanLow, spanHigh, tolerancePercent;
    QList<double> points;
    int interval;
    const char *description;
    QList<QPair<QString, QString>> extra;
};

TEST(IoList, GoodListsAsSpreadsheetsWriteThem)
{
    const QList<double> fivePoints = {0, 25, 50, 75, 100};
    const GoodList cases[] = {
        {"commas, the defaults",
         "tag,port,station,channel,unit\nFT-101,COM3,5,CH2,mA\nFT-102,COM3,5,CH3,V\n", 2,
         "FT-101", "COM3", 5, 1, tq08::Unit::Milliamps, 0, 20, 0.5, fivePoints, DefaultInterval,
         "", {}},
        {"semicolons, a byte order mark, CR LF, columns in another order and case, extra columns",
         "\xEF\xBB\xBF"
         "Unit;CHANNEL;Description;Cabinet;Station;Port;Tag;Terminal\r\n"
         "V;ch4;\"Feed pump, \"\"P-2\"\" speed\";3;12;/dev/ttyUSB1;SC-201;X4.12\r\n",
         1, "SC-201", "/dev/ttyUSB1", 12, 3, tq08::Unit::Volts, 0, 10, 0.5, fivePoints,
         DefaultInterval, "Feed pump, \"P-2\" speed",
         {{S("Cabinet"), S("3")}, {S("Terminal"), S("X4.12")}}},
        {"every optional column, the empty rows a spreadsheet leaves below",
         "tag,port,station,channel,unit,span,tolerance,points,interval,description\n"
         "LT-7,tcp://127.0.0.1:4001,254,2,MA,4-20,1%,\"0, 50 100\",30,Level\n"
         ",,,,,,,,,\n,,,,,,,,,\n",
         1, "LT-7", "tcp://127.0.0.1:4001", 254, 1, tq08::Unit::Milliamps, 4, 20, 1,
         QList<double>{0, 50, 100}, 30, "Level", {}},
        {"a description over two lines, a tolerance with no percent sign",
         "tag;port;station;channel;unit;tolerance;description\n"
         "PT-1;COM1;1;CH1;V;0.25;\"Cabinet 1\nrail 2\"\n"
         "PT-2;COM1;1;CH2;V;;\n",
         2, "PT-1", "COM1", 1, 0, tq08::Unit::Volts, 0, 10, 0.25, fivePoints, DefaultInterval,
         "Cabinet 1\nrail 2", {}},
    };
    for (const GoodList &c : cases) {
        QList<IoListProblem> problems;
        const auto list = Parse(c.bytes, problems);
        ASSERT_TRUE(list) << c.what << ": " << ProblemsText(problems).toStdString();
        ASSERT_EQ(list->tags.size(), c.tags) << c.what;
        const IoTag &t = list->tags.first();
        EXPECT_EQ(t.tag, S(c.tag)) << c.what;
        EXPECT_EQ(t.port.name, S(c.port)) << c.what;
        EXPECT_EQ(t.station, c.station) << c.what;
        EXPECT_EQ(t.channel, c.channel) << c.what;
        EXPECT_EQ(t.unit, c.unit) << c.what;
        EXPECT_DOUBLE_EQ(t.span.low, c.spanLow) << c.what;
        EXPECT_DOUBLE_EQ(t.span.high, c.spanHigh) << c.what;
        EXPECT_TRUE(t.tolerance.percentOfSpan) << c.what;
        EXPECT_DOUBLE_EQ(t.tolerance.number, c.tolerancePercent) << c.what;
        EXPECT_EQ(t.points, c.points) << c.what;
        EXPECT_EQ(t.intervalDays, c.interval) << c.what;
        EXPECT_EQ(t.description, S(c.description)) << c.what;
        EXPECT_EQ(t.extra, c.extra) << c.what;
        EXPECT_EQ(list->bytes, c.bytes) << c.what;
    }
}

TEST(IoList, ARowKeepsItsCellsAndTheLineItStartsOn)
{
    QList<IoListProblem> problems;
    const auto list = Parse("tag,port,station,channel,unit,Note\n"
                            "A,COM1,1,CH1,mA,\"two\nlines\"\n"
                            "\n"
                            "B,COM1,1,CH2,mA,\n",
                            problems);
    ASSERT_TRUE(list) << ProblemsText(problems).toStdString();
    ASSERT_EQ(list->tags.size(), 2);
    EXPECT_EQ(list->tags[0].line, 2);
    EXPECT_EQ(list->tags[1].line, 5);
    EXPECT_EQ(list->header, (QStringList{S("tag"), S("port"), S("station"), S("channel"),
                                         S("unit"), S("Note")}));
    const QList<QPair<QString, QString>> cells = {{S("tag"), S("A")},       {S("port"), S("COM1")},
                                                  {S("station"), S("1")},   {S("channel"), S("CH1")},
                                                  {S("unit"), S("mA")},     {S("note"), S("two\nlines")}};
    EXPECT_EQ(list->tags[0].cells, cells);
    EXPECT_EQ(IoTagPlace(list->tags[0]), S("Note: two lines"));
    EXPECT_EQ(list->Find(S("b")), &list->tags[1]);
    EXPECT_EQ(list->Find(S("C")), nullptr);
}

struct BadList {
    const char *what;
    QByteArray bytes;
    int line, column;
    const char *columnName;
    const char *text; // what the problem says, in part
};

const char *const Head = "tag,port,station,channel,unit,tolerance,points,interval,span\n";
const char *const Good = "OK-1,COM2,3,CH1,mA,,,,\n";

QByteArray Listed(const char *row)
{
    return QByteArray(Head) + Good + row;
}

TEST(IoList, EveryKindOfBadRowIsNamedByItsLineAndColumn)
{
    const BadList cases[] = {
        {"a tag given twice", Listed("OK-1,COM2,3,CH2,mA,,,,\n"), 3, 1, "tag",
         "the tag \"OK-1\" is given twice (first on line 2)"},
        {"a tag given twice in another case", Listed("ok-1,COM2,3,CH2,mA,,,,\n"), 3, 1, "tag",
         "is given twice"},
        {"no tag", Listed(",COM2,3,CH2,mA,,,,\n"), 3, 1, "tag", "the row has no tag"},
        {"station 0", Listed("T,COM2,0,CH2,mA,,,,\n"), 3, 3, "station",
         "station 0 reaches every module on the line"},
        {"a station above 254", Listed("T,COM2,255,CH2,mA,,,,\n"), 3, 3, "station",
         "\"255\" is no station: give 1 to 254"},
        {"a station that is no whole number", Listed("T,COM2,2.5,CH2,mA,,,,\n"), 3, 3, "station",
         "\"2.5\" is no station"},
        {"no station", Listed("T,COM2,,CH2,mA,,,,\n"), 3, 3, "station", "the row gives no station"},
        {"an unknown channel", Listed("T,COM2,3,CH5,mA,,,,\n"), 3, 4, "channel",
         "\"CH5\" is no channel: give CH1 to CH4"},
        {"an unknown unit", Listed("T,COM2,3,CH2,A,,,,\n"), 3, 5, "unit",
         "\"A\" is no unit: give V or mA"},
        {"raw is no unit of a loop", Listed("T,COM2,3,CH2,raw,,,,\n"), 3, 5, "unit",
         "\"raw\" is no unit"},
        {"a port that does not parse", Listed("T,COM0,3,CH2,mA,,,,\n"), 3, 2, "port",
         "\"COM0\" is no port: give COM1 to COM100"},
        {"a network port that does not parse", Listed("T,tcp://host,3,CH2,mA,,,,\n"), 3, 2, "port",
         "\"tcp://host\" is no port"},
        {"no port", Listed("T,,3,CH2,mA,,,,\n"), 3, 2, "port", "the row gives no port"},
        {"a tolerance that is no number", Listed("T,COM2,3,CH2,mA,half,,,\n"), 3, 6, "tolerance",
         "\"half\" is no tolerance"},
        {"a tolerance of 0", Listed("T,COM2,3,CH2,mA,0%,,,\n"), 3, 6, "tolerance",
         "\"0%\" is no tolerance"},
        {"a point outside 0 to 100", Listed("T,COM2,3,CH2,mA,,0 50 150,,\n"), 3, 7, "points",
         "\"0 50 150\" are no test points (\"150\" is no point from 0 to 100 (%))"},
        {"an interval of 0 days", Listed("T,COM2,3,CH2,mA,,,0,\n"), 3, 8, "interval",
         "\"0\" is no interval"},
        {"an interval that is no whole number", Listed("T,COM2,3,CH2,mA,,,1.5,\n"), 3, 8,
         "interval", "\"1.5\" is no interval"},
        {"a span outside the unit's range", Listed("T,COM2,3,CH2,mA,,,,4-25\n"), 3, 9, "span",
         "\"4-25\" is no span: give LOW-HIGH in mA within 0 to 20 mA"},
        {"two tags on one output", Listed("T,2,3,ch1,V,,,,\n"), 3, 4, "channel",
         "CH1 of station 3 on COM2 is the tag \"OK-1\"'s already"},
        {"a cell beyond the header's columns", Listed("T,COM2,3,CH2,mA,,,,,stray\n"), 3, 10, "",
         "\"stray\" stands in a column the header row gives no name"},
        {"a column the header lacks", "tag,port,channel,unit\nT,COM2,CH2,mA\n", 1, 0, "",
         "the header row has no column \"station\""},
        {"a column given twice", "tag,port,station,channel,unit,Tag\nT,COM2,3,CH2,mA,T\n", 1, 6,
         "Tag", "the column \"Tag\" is given twice (columns 1 and 6)"},
        {"a quoted cell that never ends", Listed("T,COM2,3,\"CH2,mA,,,,\nU,COM2,4,CH1,mA,,,,\n"),
         3, 4, "", "a quoted cell begins here and never ends"},
        {"a quote within a quoted cell not doubled", Listed("T,COM2,3,\"CH\"2,mA,,,,\n"), 3, 4, "",
         "a quote within a quoted cell must be doubled"},
        {"bytes that are no UTF-8", Listed("T\xFF,COM2,3,CH2,mA,,,,\n"), 3, 0, "",
         "this line is no UTF-8 text"},
        {"an empty file", "", 1, 0, "", "the list is empty"},
        {"a header and no tag", Head, 1, 0, "", "the list has a header row and no tag"},
        {"a bad row below a cell over two lines",
         "tag,port,station,channel,unit,description\nA,COM1,1,CH1,mA,\"one\ntwo\nthree\"\n"
         "B,COM1,0,CH2,mA,\n",
         5, 3, "station", "station 0"},
    };
    for (const BadList &c : cases) {
        QList<IoListProblem> problems;
        const auto list = Parse(c.bytes, problems);
        EXPECT_FALSE(list) << c.what;
        ASSERT_EQ(problems.size(), 1) << c.what << ": " << ProblemsText(problems).toStdString();
        const IoListProblem &p = problems.first();
        EXPECT_EQ(p.line, c.line) << c.what;
        EXPECT_EQ(p.column, c.column) << c.what;
        EXPECT_EQ(p.columnName, S(c.columnName)) << c.what;
        EXPECT_TRUE(p.text.contains(S(c.text))) << c.what << ": " << p.text.toStdString();
    }
}

TEST(IoList, EveryBadRowOfAListIsNamedNotOnlyTheFirst)
{
    QList<IoListProblem> problems;
    const auto list = Parse(Listed("T,COM2,0,CH9,mA,,,,\nU,COM2,4,CH1,volts,,,,\nOK-1,COM2,5,CH1,V,,,,\n"),
                            problems);
    EXPECT_FALSE(list);
    EXPECT_EQ(ProblemsText(problems),
              S("plant.csv line 3, column 3 (station): station 0 reaches every module on the "
                "line: give the module's own station, 1 to 254\n"
                "plant.csv line 3, column 4 (channel): \"CH9\" is no channel: give CH1 to CH4\n"
                "plant.csv line 4, column 5 (unit): \"volts\" is no unit: give V or mA (a loop "
                "is checked in volts or milliamps)\n"
                "plant.csv line 5, column 1 (tag): the tag \"OK-1\" is given twice (first on "
                "line 2): give each tag once"));
}

// A list is read as a plain file of bounded size: a device, a pipe, a
// folder, a larger file are refused before anything is parsed; a pipe with
// no writer does not hang.
TEST(IoList, AListThatIsNoPlainFileOrTooLargeIsRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(S("list.fifo"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString large = dir.filePath(S("large.csv"));
    {
        QFile f(large);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.write(QByteArray(Head) + Good));
        ASSERT_TRUE(f.resize(IoListFileLimit + 1));
    }
    struct Case {
        QString path;
        QString refusal;
    } cases[] = {
        {fifo, S("the I/O list %1 cannot be read: it is a device, a pipe or a socket, not a file")
                   .arg(fifo)},
        {S("/dev/zero"),
         S("the I/O list /dev/zero cannot be read: it is a device, a pipe or a socket, not a "
           "file")},
        {dir.path(), S("the I/O list %1 cannot be read: it is a folder").arg(dir.path())},
        {dir.filePath(S("none.csv")),
         S("the I/O list %1 cannot be read: there is no such file").arg(dir.filePath(S("none.csv")))},
        {large, S("%1 is larger than %2 bytes").arg(large).arg(IoListFileLimit)},
    };
    for (const Case &c : cases) {
        QList<IoListProblem> problems;
        QString refusal;
        EXPECT_FALSE(ReadIoList(c.path, DefaultInterval, problems, refusal)) << c.path.toStdString();
        EXPECT_EQ(refusal, c.refusal);
        EXPECT_TRUE(problems.isEmpty());
    }
    // A plain file is read.
    const QString fine = dir.filePath(S("fine.csv"));
    {
        QFile f(fine);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.write(QByteArray(Head) + Good));
    }
    QList<IoListProblem> problems;
    QString refusal;
    const auto list = ReadIoList(fine, DefaultInterval, problems, refusal);
    ASSERT_TRUE(list) << refusal.toStdString() << ProblemsText(problems).toStdString();
    EXPECT_EQ(list->path, fine);
    EXPECT_EQ(list->tags.size(), 1);
}

} // namespace
