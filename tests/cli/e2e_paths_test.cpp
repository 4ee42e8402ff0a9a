// End to end: a file a command writes is never a file it reads. The real
// tq08r program against the simulated module tq08r-sim on a pseudo-terminal
// behind port 3: `apply F --record F` and `loopcheck --as-found F --sheet F`,
// the two paths spelled alike, spelled otherwise, through a symbolic link or a
// hard link, and the window's settings file as the output, are refused before
// anything is sent, naming both, and the file read stays as it was. A copy of
// the file (the same bytes, another file) is no such collision.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "cli/cli_run.h"
#include "support/sim_end_to_end.h"
#include "support/sim_harness.h"

#include <unistd.h>

namespace
{

constexpr int SimPort = 3;
const QString Port = QStringLiteral("--port=3");
const QString Station = QStringLiteral("--station=1");

QString S(const char *text)
{
    return QString::fromUtf8(text);
}

QByteArray Contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

class PathsEndToEnd : public SimEndToEnd
{
protected:
    PathsEndToEnd()
        : SimEndToEnd({.simPort = SimPort, .needsCli = true, .windowsSettings = true,
                       .startSim = true})
    {
    }

    // Frames the module has received so far.
    int Received() { return static_cast<int>(sim->stderrText().count(QLatin1String("] rx "))); }

    QString File(const QString &name, const QByteArray &bytes)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return path;
    }

    // The same file as `path` under other names: as given, through "." and
    // "..", a symbolic link and a hard link; and the window's settings file,
    // which every command reads.
    struct Spelling {
        QString path;
        QString readName; // how the refusal names the file read
    };
    QList<Spelling> OtherNames(const QString &path, const QString &readName)
    {
        QDir(dir.path()).mkdir(S("sub"));
        const QString name = QFileInfo(path).fileName();
        const QString link = dir.filePath(S("link-") + name);
        const QString hard = dir.filePath(S("hard-") + name);
        EXPECT_TRUE(QFile::link(path, link));
        EXPECT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(hard).constData()),
                  0);
        const QString settings = OpenAppSettings()->fileName();
        EXPECT_TRUE(QFile::exists(settings)) << settings.toStdString();
        return {{path, readName},
                {dir.path() + S("/sub/../") + name, readName},
                {dir.path() + S("/./") + name, readName},
                {link, readName},
                {hard, readName},
                {settings, S("the window's settings file \"%1\"").arg(settings)}};
    }
};

// apply's record appended to its own settings file would make every later
// apply of that file fail.
TEST_F(PathsEndToEnd, ARecordThatIsTheSettingsFileReadIsRefusedBeforeAnythingIsSent)
{
    const QByteArray planBytes = R"({"powerup": {"CH1": 100}})";
    const QString plan = File(S("plan.json"), planBytes);
    const QString settings = OpenAppSettings()->fileName();
    const QByteArray settingsBytes = Contents(settings);
    for (const Spelling &record : OtherNames(plan, S("the settings file \"%1\"").arg(plan))) {
        const CliRun r = Tq08r({S("apply"), plan, Port, Station, S("--record"), record.path});
        const std::string what = record.path.toStdString() + ": " + r.err.toStdString();
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.err.toStdString(),
                  S("tq08r: --record \"%1\" refused: it is the same file as %2, which is read: "
                    "give --record a file of its own\n")
                      .arg(record.path, record.readName)
                      .toStdString());
        EXPECT_TRUE(r.out.isEmpty()) << what;
    }
    EXPECT_EQ(Received(), 0) << "something was sent";
    EXPECT_EQ(Contents(plan), planBytes);
    EXPECT_EQ(Contents(settings), settingsBytes);

    // A copy is another file: the record goes there, and the plan is still
    // one to apply.
    const QString copy = File(S("copy.json"), planBytes);
    const CliRun r = Tq08r({S("apply"), plan, Port, Station, S("--record"), copy});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(Contents(copy).startsWith(planBytes + "\n{\"before\"")) << Contents(copy).toStdString();
    EXPECT_EQ(Contents(plan), planBytes);
}

// loopcheck's sheet written over its as-found result would lose the result.
TEST_F(PathsEndToEnd, ASheetThatIsTheAsFoundResultIsRefusedBeforeAnythingIsSent)
{
    const QStringList check{S("loopcheck"), S("CH1"), S("--unit=V"), S("--points=50"),
                            S("--dwell=0.05"), Port, Station};
    const CliRun first = Tq08r(check + QStringList{S("--json")});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    const QString found = File(S("found.json"), first.out.toUtf8());
    const int before = Received();
    for (const Spelling &sheet : OtherNames(found, S("--as-found \"%1\"").arg(found))) {
        const CliRun r = Tq08r(check + QStringList{S("--as-found=") + found,
                                                   S("--sheet=") + sheet.path});
        const std::string what = sheet.path.toStdString() + ": " + r.err.toStdString();
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.err.toStdString(),
                  S("tq08r: --sheet \"%1\" refused: it is the same file as %2, which is read: "
                    "give --sheet a file of its own\n")
                      .arg(sheet.path, sheet.readName)
                      .toStdString());
        EXPECT_TRUE(r.out.isEmpty()) << what;
    }
    EXPECT_EQ(Received(), before) << "something was sent";
    EXPECT_EQ(Contents(found), first.out.toUtf8());

    // Beside a copy of the result the check runs, and the result stays.
    const QString copy = File(S("copy.json"), first.out.toUtf8());
    const CliRun r =
        Tq08r(check + QStringList{S("--as-found=") + found, S("--sheet=") + copy});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_TRUE(Contents(copy).startsWith("<!DOCTYPE html>")) << Contents(copy).left(80).toStdString();
    EXPECT_EQ(Contents(found), first.out.toUtf8());
}

} // namespace
