// The campaign's arguments the command line refuses: each with its one line
// and status 2, before a port is opened, the meter loaded or a book made.
// (A bad I/O list, and a campaign with no terminal to wait at: see
// tests/campaign/e2e_campaign_test.cpp.)

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "cli/refusal_run.h"

namespace
{

// Decodes at run time and returns an ordinary QString, which keeps the table short and lets a row
// go on with arg() to put a path into its message.
QString S(const char *text)
{
    return QString::fromUtf8(text);
}

// The rows share one I/O list and one book path in a temporary folder, so each differs from a
// complete campaign command only in the argument under test. The last two rows give campaign
// options to other commands.
TEST(RefusedCampaignArguments, EachGivesOneLineAndStatusTwo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString list = dir.filePath(S("plant.csv"));
    {
        // The block ends f's life and so closes the list before a command reads it.
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The list holds one tag, OK-1. With --tags=OK-1,NOPE one name is found and the other is
        // not, and the message must name NOPE alone.
        f.write("tag,port,station,channel,unit\nOK-1,COM3,1,CH1,mA\n");
    }
    // Only the path is made up here. Nothing in the test creates the file, so its absence at the
    // end speaks for all the rows that pass it.
    const QString book = S("--book=") + dir.filePath(S("plant.sqlite"));
    // The row with --settle-band=wide needs a meter: without one, as the row before it shows, the
    // option itself is refused and its value is not what the message is about.
    const QString meter = S("--meter=scpi-dmm:conn=tcp-raw/127.0.0.1/5025");
    // This file is not written, so the row that uses it meets a path that does not exist.
    const QString missing = dir.filePath(S("none.csv"));
    // The messages are QStrings here and not plain literals because several carry the temporary
    // folder's path, which is known only at run time.
    const struct {
        QStringList args;
        QString line; // the whole line after "tq08r: " starts with this
    } cases[] = {
        {{S("campaign"), book}, S("campaign takes one I/O list: tq08r campaign LIST.csv")},
        {{S("campaign"), list, list, book}, S("campaign takes one I/O list")},
        {{S("campaign"), list, book, S("--port=3")},
         S("campaign takes each tag's port, station and unit from the I/O list: leave out "
           "--port, --station and --unit")},
        {{S("campaign"), list, book, S("--station=1")}, S("campaign takes each tag's port")},
        {{S("campaign"), list, book, S("--unit=mA")}, S("campaign takes each tag's port")},
        {{S("campaign"), missing, book},
         S("the I/O list %1 cannot be read: there is no such file").arg(missing)},
        {{S("campaign"), list, book, S("--tags=OK-1,NOPE")},
         S("--tags refused: \"NOPE\" is no tag of %1").arg(list)},
        {{S("campaign"), list, book, S("--tags=,")},
         S("--tags names no tag: give tags of the list, comma separated")},
        {{S("campaign"), list, book, S("--junit=") + dir.path()},
         S("--junit \"%1\" cannot be written (it is a folder)").arg(dir.path())},
        {{S("campaign"), list, book, S("--settle-band=0.01")},
         S("--settle-band goes with loopcheck and campaign --meter only")},
        {{S("campaign"), list, book, meter, S("--unattended"), S("--settle-band=wide")},
         S("--settle-band \"wide\" refused for OK-1: give how far the settle readings may lie "
           "apart, in mA (0.002) or in % of the span (0.01%)")},
        {{S("get"), S("baud"), S("--port=3"), S("--tags=OK-1")}, S("--tags goes with campaign only")},
        {{S("loopcheck"), S("CH1"), S("--unit=mA"), S("--port=3"), S("--station=1"),
          S("--unattended")},
         S("--unattended goes with campaign only")},
    };
    for (const auto &c : cases) {
        const RefusalRun r = RunRefused(c.args);
        const std::string label = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(r.status, tq08cli::ExitUsage) << label << ": " << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << label;
        EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1) << label << ": " << r.err.toStdString();
        // The row's text is compared as a beginning, so the three rows for --port, --station and
        // --unit can share one message, with its full wording pinned only once.
        EXPECT_TRUE(r.err.startsWith(S("tq08r: ") + c.line))
            << label << "\n  got:  " << r.err.toStdString() << "  want: " << c.line.toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(S("plant.sqlite")))) << "no book is made";
}

} // namespace

namespace
{

// Its help names its options, the I/O list's columns and its exit statuses.
TEST(CampaignHelp, ItsHelpNamesItsOptionsColumnsAndStatuses)
{
    // RefusalRun serves for a command that succeeds as well: the help is expected in out, with
    // status 0.
    const RefusalRun r = RunRefused({QStringLiteral("help"), QStringLiteral("campaign")});
    EXPECT_EQ(r.status, 0);
    // Two of the texts contain a line break, so they match only while the help wraps at that very
    // place. Rewrapping those paragraphs means changing these texts too.
    for (const char *must :
         {"Usage: tq08r campaign LIST.csv [options]", "--book <", "--tags <list>", "--again",
          "--unattended", "--by <", "--junit <file>", "--meter <", "--settle-band <",
          "tag, port\n(as --port), station (1 to 254), channel (CH1 to CH4), unit (V or mA)",
          "Exit 0 when every tag checked passed", "10 the meter failed, 11 it gave too few",
          "130\nafter Ctrl+C"})
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(must))) << must << "\n" << r.out.toStdString();
}

} // namespace
