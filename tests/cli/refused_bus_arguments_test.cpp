// Arguments of the bus commands (scan --stations, inventory, apply --record)
// that the command line refuses: one line, exit status 2, nothing sent and
// no record file made.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include "cli/cli.h"
#include "cli/refusal_run.h"

namespace
{

} // namespace

// Each row of the table is a full command line, run by itself through RunRefused, and the status,
// standard output and standard error it returns are held against the row. The checks in the loop
// are EXPECTs, so a failing row is reported with its label and the rows after it still run.
TEST(RefusedBusArguments, EachGivesOneLineAndStatusTwoAndNothingIsSent)
{
    // The folder and what is in it are deleted when dir is destroyed, so the plan, and a record
    // file made by mistake, do not outlive the test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString plan = dir.filePath(QStringLiteral("plan.json"));
    {
        // f lives in a block of its own because its destructor closes the file. The plan is then
        // fully on disk before the first command runs.
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"station": 5})");
    }
    // no/such/folder is not created here, and opening a file for writing does not create its
    // folder, so no record can be started at this path.
    const QString noFolder = dir.filePath(QStringLiteral("no/such/folder/record.jsonl"));
    // Rows without this option give --port=3 instead, so a missing port is not what a row is
    // refused for.
    const QString ports = QStringLiteral("--ports=COM3");
    struct Case {
        QStringList args;
        const char *message; // the line after "tq08r: " starts with this
    };
    // The station rows step over each edge of 1 to 254: 0-10 begins below it, 1-255 ends above it,
    // and 20-10 has both ends inside but in the wrong order. For 1-10,x the message quotes the
    // whole list first and then only the part at fault, x.
    const Case cases[] = {
        {{QStringLiteral("scan"), QStringLiteral("--stations=0-10"), ports},
         "--stations \"0-10\" refused: \"0-10\" is no station or range of stations 1 to 254"},
        {{QStringLiteral("scan"), QStringLiteral("--stations=1-255"), ports},
         "--stations \"1-255\" refused"},
        {{QStringLiteral("scan"), QStringLiteral("--stations=300"), ports},
         "--stations \"300\" refused"},
        {{QStringLiteral("scan"), QStringLiteral("--stations=20-10"), ports},
         "--stations \"20-10\" refused: the range \"20-10\" runs backwards: give the lower "
         "station first, e.g. 10-20"},
        {{QStringLiteral("scan"), QStringLiteral("--stations=one"), ports},
         "--stations \"one\" refused"},
        {{QStringLiteral("scan"), QStringLiteral("--stations=1-10,x"), ports},
         "--stations \"1-10,x\" refused: \"x\" is no station"},
        {{QStringLiteral("scan"), QStringLiteral("--stations="), ports},
         "--stations \"\" refused"},
        {{QStringLiteral("inventory"), QStringLiteral("--stations=5-1"), ports},
         "--stations \"5-1\" refused"},
        {{QStringLiteral("scan"), QStringLiteral("--stations=1-5"), QStringLiteral("--turnaround=soon"),
          ports},
         "--turnaround \"soon\" refused: give milliseconds, 0 to 10000"},
        {{QStringLiteral("scan"), QStringLiteral("--stations=1-5"), QStringLiteral("--turnaround=-1"),
          ports},
         "--turnaround \"-1\" refused"},
        {{QStringLiteral("inventory"), QStringLiteral("--turnaround=2.5"), ports},
         "--turnaround \"2.5\" refused"},
        {{QStringLiteral("scan"), QStringLiteral("--turnaround=15"), ports},
         "--turnaround goes with scan --stations"},
        {{QStringLiteral("get"), QStringLiteral("id"), QStringLiteral("--stations=1-5"),
          QStringLiteral("--port=3")},
         "--stations goes with scan, inventory and doctor only"},
        {{QStringLiteral("inventory"), QStringLiteral("--port=3")},
         "inventory takes --ports LIST, not --port"},
        {{QStringLiteral("inventory"), QStringLiteral("--csv"), QStringLiteral("--json"), ports},
         "give --csv or --json, not both"},
        {{QStringLiteral("scan"), QStringLiteral("--csv"), ports}, "--csv goes with inventory and book only"},
        {{QStringLiteral("inventory"), QStringLiteral("extra"), ports},
         "inventory takes no argument \"extra\""},
        {{QStringLiteral("apply"), plan, QStringLiteral("--port=3"), QStringLiteral("--station=1"),
          QStringLiteral("--record=") + noFolder},
         "--record \""},
        {{QStringLiteral("apply"), plan, QStringLiteral("--port=3"), QStringLiteral("--station=1"),
          QStringLiteral("--record=") + dir.path()},
         "--record \""},
        {{QStringLiteral("show"), QStringLiteral("--port=3"),
          QStringLiteral("--record=") + dir.filePath(QStringLiteral("r.jsonl"))},
         "--record goes with apply only"},
    };
    for (const Case &c : cases) {
        const RefusalRun o = RunRefused(c.args);
        // The label is a std::string because googletest prints that type as text. It names the row
        // in a failure message.
        const std::string label = c.args.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(o.status, tq08cli::ExitUsage) << label << ": " << o.err.toStdString();
        EXPECT_TRUE(o.out.isEmpty()) << label;
        // Exactly one newline means one finished line: a second line would count 2, and a line
        // without its end 0.
        EXPECT_EQ(o.err.count(QLatin1Char('\n')), 1) << label << ": " << o.err.toStdString();
        const QString expected = QStringLiteral("tq08r: ") + QString::fromUtf8(c.message);
        // Only the beginning is compared. A short entry such as --stations "300" refused therefore
        // leaves the wording of the reason free, while a long one pins it.
        EXPECT_TRUE(o.err.startsWith(expected))
            << label << "\n  got:  " << o.err.toStdString() << "  want: " << expected.toStdString();
    }
    // The refused record paths name the file and left nothing behind.
    EXPECT_FALSE(QFile::exists(noFolder));
    // The folder of r.jsonl does exist, so a command that opened the record before refusing would
    // leave the file here to be found.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("r.jsonl"))));
}
