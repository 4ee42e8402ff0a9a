// A team's book: two campaigns, two tq08r processes on disjoint tags, record
// into one PostgreSQL book (of the test program's own server) at the same
// time, 5000 tags each. Each campaign checks its outputs on five tq08r-sim
// behind Modbus TCP (250 stations of four channels each, one point a tag),
// the readings typed at its terminal (a pseudo-terminal the test types
// into). Then the book holds every result once, none lost, none doubled, in
// one chain that verifies; and with one of the campaigns killed (SIGKILL)
// midway, every result it said it had recorded is there.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "cli/cli_run.h"
#include "support/postgres_server.h"
#include "support/pty_pair.h"
#include "support/sim_harness.h"

namespace
{

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

constexpr int Simulators = 5;    // a campaign's, one Modbus TCP port each
constexpr int Stations = 250;    // on each
constexpr int Channels = 4;
constexpr int TagsEach = Simulators * Stations * Channels; // 5000

// One campaign: its simulators, its list, its terminal and its process,
// and what it has said so far.
class RunningCampaign
{
public:
    RunningCampaign(const QString &name, const QString &folder) : name_(name), folder_(folder) {}
    ~RunningCampaign()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

    // Its simulators, and the list of its tags on them.
    bool Prepare()
    {
        QByteArray list = "tag,port,station,channel,unit,points\n";
        for (int n = 0; n < Simulators; ++n) {
            auto sim = std::make_unique<SimModule>(QStringList{S("--baud"), S("115200")} +
                                                   ModulesArgs());
            const QString url = sim->startListening(S("modbus-tcp"));
            if (url.isEmpty()) {
                ADD_FAILURE() << "tq08r-sim did not start: " << sim->stderrText().toStdString();
                return false;
            }
            sims_.push_back(std::move(sim));
            for (int station = 1; station <= Stations; ++station) {
                for (int ch = 1; ch <= Channels; ++ch) {
                    const QString tag = S("%1%2-%3-%4").arg(name_).arg(n).arg(station).arg(ch);
                    tags_ << tag;
                    list += QStringLiteral("%1,%2,%3,CH%4,mA,50\n")
                                .arg(tag, url)
                                .arg(station)
                                .arg(ch)
                                .toUtf8();
                }
            }
        }
        listPath_ = folder_ + QStringLiteral("/%1.csv").arg(name_);
        QFile f(listPath_);
        return f.open(QIODevice::WriteOnly) && f.write(list) == list.size();
    }

    void Start(const QString &book)
    {
        ASSERT_TRUE(terminal_.ok());
        process_.setStandardInputFile(terminal_.slavePath());
        StartTq08r(process_, {S("campaign"), listPath_, S("--book"), book, S("--unattended"),
                              S("--by"), S("technician ") + name_});
        ASSERT_TRUE(process_.waitForStarted(10000));
    }

    // Reads what it said, types the readings it asks for (10 mA, what 50 %
    // of 0 to 20 mA puts out), and takes the terminal's echo away. False
    // once it has ended.
    bool Serve()
    {
        err_ += QString::fromUtf8(process_.readAllStandardError());
        for (qsizetype at = err_.indexOf(Prompt, scanned_); at >= 0;
             at = err_.indexOf(Prompt, scanned_)) {
            scanned_ = at + Prompt.size();
            ++asked_;
        }
        // Typed ahead, as a technician who knows what comes: the terminal
        // keeps the lines until they are asked for.
        for (; typed_ < asked_ + TypedAhead && typed_ < TagsEach; ++typed_)
            terminal_.write("10\n");
        // Only the tail is kept: a prompt is never longer.
        if (err_.size() > 4096) {
            const qsizetype drop = std::min<qsizetype>(scanned_, err_.size() - Prompt.size());
            errKept_ = (errKept_ + err_.left(drop)).right(2000);
            err_.remove(0, drop);
            scanned_ -= drop;
        }
        terminal_.readAll(0);
        const QString out = QString::fromUtf8(process_.readAllStandardOutput());
        out_ += out;
        for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            static const QRegularExpression result(S("^(\\S+)  (PASS|FAIL)"));
            if (const auto m = result.match(line); m.hasMatch())
                printed_ << m.captured(1);
        }
        return process_.state() != QProcess::NotRunning;
    }

    void Kill()
    {
        process_.kill(); // SIGKILL
        ASSERT_TRUE(process_.waitForFinished(10000));
        Serve();
    }

    int Status() const
    {
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QString Said() const { return errKept_.right(2000) + err_.right(2000) + out_.right(1000); }
    const QStringList &Tags() const { return tags_; }
    // The tags whose result line it printed: each was recorded before.
    const QStringList &Printed() const { return printed_; }

private:
    QStringList ModulesArgs() const
    {
        QStringList args;
        for (int station = 1; station <= Stations; ++station)
            args << S("--module") << S("address=%1").arg(station);
        return args;
    }

    const QString Prompt = S("Measured mA (Enter: as seen, s: skip, q: quit): ");
    QString name_, folder_, listPath_;
    std::vector<std::unique_ptr<SimModule>> sims_;
    QStringList tags_, printed_;
    PtyPair terminal_;
    QProcess process_;
    QString err_, errKept_, out_;
    qsizetype scanned_ = 0;
    static constexpr int TypedAhead = 64; // lines, well within a terminal's buffer
    int asked_ = 0;
    int typed_ = 0;
};

class SharedBookEndToEnd : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString database, book;
    std::unique_ptr<RunningCampaign> a, b;

    void SetUp() override
    {
#ifndef TQ08R_CLI_PATH
        FAIL() << "tq08r is not built";
#endif
        ASSERT_TRUE(dir.isValid());
        PostgresServer &server = PostgresServer::Shared();
        ASSERT_TRUE(server.ok());
        database = server.NewDatabase();
        ASSERT_FALSE(database.isEmpty());
        book = server.Location(database);
        a = std::make_unique<RunningCampaign>(S("A"), dir.path());
        b = std::make_unique<RunningCampaign>(S("B"), dir.path());
        ASSERT_TRUE(a->Prepare());
        ASSERT_TRUE(b->Prepare());
    }

    // Both running, until both have ended; `killB` is asked after each turn
    // whether B is to be killed now.
    // Meanwhile `book verify` runs again and again, as a supervisor's
    // would while the team records: the book it reads is the book at one
    // moment, never one with entries missing.
    void RunBoth(const std::function<bool()> &killB = {})
    {
        a->Start(book);
        b->Start(book);
        bool killed = false;
        QProcess verify;
        bool verifying = false;
        int verified = 0;
        auto verifyEnded = [&] {
            EXPECT_EQ(verify.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(verify.exitCode(), 0) << "book verify while the campaigns record: "
                                            << verify.readAllStandardError().toStdString();
            ++verified;
            verifying = false;
        };
        QDeadlineTimer deadline(600000);
        for (bool running = true; running && !deadline.hasExpired();) {
            QTest::qWait(1);
            running = a->Serve();
            running = b->Serve() || running;
            if (killB && !killed && killB()) {
                b->Kill();
                killed = true;
            }
            if (verifying && verify.state() == QProcess::NotRunning)
                verifyEnded();
            if (!verifying && running && a->Printed().size() + b->Printed().size() > 0) {
                StartTq08r(verify, {S("book"), S("verify"), S("--book"), book});
                verifying = true;
            }
        }
        if (verifying) {
            EXPECT_TRUE(verify.state() == QProcess::NotRunning || verify.waitForFinished(120000));
            verifyEnded();
        }
        ASSERT_FALSE(deadline.hasExpired()) << "the campaigns did not end in time";
        EXPECT_TRUE(!killB || killed) << "B ended before it was killed";
        EXPECT_GT(verified, 2) << "book verify did not run while they recorded";
    }

    // The tags of the book's check entries by seq, from the book itself.
    QStringList EntryTags()
    {
        const QString rows = PostgresServer::Shared().Psql(
            database, S("SELECT tag FROM entries WHERE kind = 'check' ORDER BY seq"));
        return rows.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // book verify --json: sound, and its number of entries.
    qint64 Verified()
    {
        const CliRun v = Tq08r({S("book"), S("verify"), S("--json"), S("--book"), book}, 120000);
        EXPECT_EQ(v.status, 0) << v.out.toStdString() << v.err.toStdString();
        EXPECT_TRUE(v.json().value(QLatin1String("sound")).toBool()) << v.out.toStdString();
        return v.json().value(QLatin1String("entries")).toInteger();
    }
};

// Both to their end: 10 000 entries, each tag once, both campaigns' entries
// interleaved in one chain that verifies, and book status names every tag
// once with its verdict.
TEST_F(SharedBookEndToEnd, TwoCampaignsAtOnceRecordEveryResultOnceInOneChain)
{
    QElapsedTimer took;
    took.start();
    RunBoth();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(a->Status(), 0) << a->Said().toStdString();
    EXPECT_EQ(b->Status(), 0) << b->Said().toStdString();
    EXPECT_EQ(a->Printed().size(), TagsEach);
    EXPECT_EQ(b->Printed().size(), TagsEach);
    const QStringList tags = EntryTags();
    ASSERT_EQ(tags.size(), 2 * TagsEach);
    const QSet<QString> once(tags.begin(), tags.end());
    EXPECT_EQ(once.size(), 2 * TagsEach) << "an entry twice";
    EXPECT_EQ(once, QSet<QString>(a->Tags().begin(), a->Tags().end()) +
                        QSet<QString>(b->Tags().begin(), b->Tags().end()));
    // They did write at the same time: the chain goes from one to the other
    // and back many times.
    int turns = 0;
    for (qsizetype i = 1; i < tags.size(); ++i)
        turns += tags[i][0] != tags[i - 1][0];
    EXPECT_GT(turns, 100);
    EXPECT_EQ(Verified(), 2 * TagsEach);

    const CliRun status = Tq08r({S("book"), S("status"), S("--json"), S("--book"), book}, 120000);
    ASSERT_EQ(status.status, 0) << status.err.toStdString();
    const QJsonArray rows = status.json().value(QLatin1String("tags")).toArray();
    QSet<QString> passed;
    for (const QJsonValue &t : rows) {
        if (t.toObject().value(QLatin1String("verdict")).toString() == S("pass"))
            passed.insert(t.toObject().value(QLatin1String("tag")).toString());
    }
    EXPECT_EQ(rows.size(), 2 * TagsEach);
    EXPECT_EQ(passed, once);
    std::cerr << "two campaigns of " << TagsEach << " tags each into one PostgreSQL book: "
              << took.elapsed() / 1000.0 << " s\n";
}

// B killed (SIGKILL) halfway: A's 5000 are all there, every result B
// printed (it prints a tag's line once its result is in the book) is there,
// at most the one it was printing when it died besides, and the chain
// verifies.
TEST_F(SharedBookEndToEnd, OneKilledMidwayLeavesEveryResultItRecordedAndAChainThatVerifies)
{
    RunBoth([this] { return b->Printed().size() >= TagsEach / 2; });
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(a->Status(), 0) << a->Said().toStdString();
    EXPECT_EQ(b->Status(), -1);
    const QStringList tags = EntryTags();
    QSet<QString> ofA, ofB;
    for (const QString &t : tags)
        (t.startsWith(QLatin1Char('A')) ? ofA : ofB).insert(t);
    EXPECT_EQ(ofA.size() + ofB.size(), tags.size()) << "an entry twice";
    EXPECT_EQ(ofA, QSet<QString>(a->Tags().begin(), a->Tags().end()));
    QSet<QString> printed(b->Printed().begin(), b->Printed().end());
    EXPECT_GE(printed.size(), TagsEach / 2);
    EXPECT_TRUE(printed.subtract(ofB).isEmpty()) << "a result B printed is not in the book";
    EXPECT_LE(ofB.size(), b->Printed().size() + 1);
    EXPECT_EQ(Verified(), tags.size());
}

} // namespace
