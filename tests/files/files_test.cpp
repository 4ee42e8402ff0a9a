// The files the command line reads and writes, at their limits: paths that
// are no plain file, a full disk, inputs larger than a settings file or
// without an end, and keys given twice in a settings file.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include "files/files.h"
#include "files/json_keys.h"
#include "files/record.h"
#include "support/small_disk.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>

using namespace tq08cli;

namespace
{

QByteArray Content(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool Put(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A character device of the test's own (a second null device) where root may
// make one, else the system's: nothing the test does may replace /dev/null.
QString CharacterDevice(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("null"));
    if (mknod(path.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 3)) == 0)
        return path;
    return QStringLiteral("/dev/null");
}

// A listening Unix socket at `path`; the descriptor, or -1.
int Socket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    if (fd < 0 || static_cast<size_t>(p.size()) >= sizeof address.sun_path)
        return -1;
    memcpy(address.sun_path, p.constData(), static_cast<size_t>(p.size()));
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST(OutputFiles, OnlyAPlainFileInAFolderThatCanBeWrittenIsTaken)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString device = CharacterDevice(dir);
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString linkToDevice = dir.filePath(QStringLiteral("to-device"));
    ASSERT_TRUE(QFile::link(device, linkToDevice));
    const QString linkToNothing = dir.filePath(QStringLiteral("to-nothing"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), linkToNothing));
    const QString socket = dir.filePath(QStringLiteral("socket"));
    const int socketFd = Socket(socket);
    ASSERT_GE(socketFd, 0);
    const QString plain = dir.filePath(QStringLiteral("sheet.html"));
    ASSERT_TRUE(Put(plain, "old"));
    const QString linkToPlain = dir.filePath(QStringLiteral("to-sheet.html"));
    ASSERT_TRUE(QFile::link(plain, linkToPlain));

    struct Case {
        QString path;
        const char *refusal; // empty: taken
    } cases[] = {
        {plain, ""},
        {linkToPlain, ""},
        {dir.filePath(QStringLiteral("new.html")), ""},
        {device, "it is a device, a pipe or a socket, not a file"},
        {linkToDevice, "it is a device, a pipe or a socket, not a file"},
        {fifo, "it is a device, a pipe or a socket, not a file"},
        {socket, "it is a device, a pipe or a socket, not a file"},
        {dir.path(), "it is a folder"},
        {linkToNothing, "it is a link to nothing"},
        {dir.filePath(QStringLiteral("no-such-folder/x.html")), "does not exist"},
        {QString(), "no file named"},
    };
    for (const Case &c : cases) {
        const QString refusal = OutputPathRefusal(c.path);
        if (*c.refusal == 0)
            EXPECT_TRUE(refusal.isEmpty()) << c.path.toStdString() << ": " << refusal.toStdString();
        else
            EXPECT_TRUE(refusal.contains(QLatin1String(c.refusal)))
                << c.path.toStdString() << ": " << refusal.toStdString();
    }
    // Writing whole refuses the same paths and leaves each as it was.
    for (const QString &path : {device, linkToDevice, fifo}) {
        QString error;
        EXPECT_FALSE(WriteWholeFile(path, "new", error)) << path.toStdString();
        EXPECT_FALSE(QFileInfo(path).isFile()) << path.toStdString() << " was replaced";
    }
    QString error;
    ASSERT_TRUE(WriteWholeFile(linkToPlain, "new sheet", error)) << error.toStdString();
    EXPECT_TRUE(QFileInfo(linkToPlain).isSymLink());
    EXPECT_EQ(Content(plain), "new sheet");
    ::close(socketFd);
}

TEST(OutputFiles, OnAFullDiskTheOldFileStaysAndTheSystemsReasonIsGiven)
{
    SmallDisk disk(64);
    ASSERT_TRUE(disk.ok()) << "no full disk to be had (the tests run as root, as scripts/test "
                              "does): "
                           << disk.why().toStdString();
    const QString sheet = disk.filePath(QStringLiteral("x.html"));
    ASSERT_TRUE(Put(sheet, "the sheet of last week"));
    ASSERT_TRUE(disk.Fill());

    // Sizes below Qt's write buffer (16 KiB) too: a file written through it
    // would fail only at its close, unseen, and be put in place cut short.
    for (const int size : {100, 4000, 20000}) {
        SCOPED_TRACE(size);
        QString error;
        EXPECT_FALSE(WriteWholeFile(sheet, QByteArray(size, 'n'), error));
        EXPECT_EQ(error, QStringLiteral("No space left on device"));
        EXPECT_EQ(Content(sheet), "the sheet of last week");
        // Nothing else left behind: the new file went with the failure.
        EXPECT_EQ(QDir(QFileInfo(sheet).path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  (QStringList{QStringLiteral("filler"), QStringLiteral("x.html")}));
    }
}

// A folder that takes no new file (every file entry taken), though the file
// there could be written in place: the file is not written in place (a
// failure half-way would leave it neither old nor new), it stays as it was.
TEST(OutputFiles, WhereTheFolderTakesNoNewFileTheOldFileStays)
{
    SmallDisk disk(1024, 8);
    ASSERT_TRUE(disk.ok()) << "no small disk to be had (the tests run as root, as scripts/test "
                              "does): "
                           << disk.why().toStdString();
    const QString sheet = disk.filePath(QStringLiteral("x.html"));
    ASSERT_TRUE(Put(sheet, "the sheet of last week"));
    ASSERT_TRUE(disk.FillEntries());
    QString error;
    EXPECT_FALSE(WriteWholeFile(sheet, "the new sheet", error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(Content(sheet), "the sheet of last week");
}

// A folder a user may not add a file to, holding a file the user may write:
// the file is not written in place (QSaveFile's fallback), it stays as it
// was. Run as the user nobody in a child process, since root may add files
// anywhere.
TEST(OutputFiles, WhereTheUserMayNotAddAFileTheOldFileStays)
{
    ASSERT_EQ(geteuid(), 0u) << "taking on another user needs root: the tests run as root, as "
                                "scripts/test does";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_EQ(::chmod(dir.path().toLocal8Bit().constData(), 0755), 0);
    const QString sheet = dir.filePath(QStringLiteral("x.html"));
    ASSERT_TRUE(Put(sheet, "the sheet of last week"));
    ASSERT_EQ(::chmod(sheet.toLocal8Bit().constData(), 0666), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // nobody, without root's groups.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        QString error;
        ::_exit(WriteWholeFile(sheet, "the new sheet", error) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: written; 3: nobody could not be taken on";
    EXPECT_EQ(Content(sheet), "the sheet of last week");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("x.html")});
}

TEST(OutputFiles, ARecordLineOnAFullDiskIsWrittenWholeOrNotAtAll)
{
    SmallDisk disk(64);
    ASSERT_TRUE(disk.ok()) << "no full disk to be had (the tests run as root, as scripts/test "
                              "does): "
                           << disk.why().toStdString();
    // Earlier lines all but fill their block: the next line fits in part only.
    const QString path = disk.filePath(QStringLiteral("bench.jsonl"));
    QByteArray earlier = "{\"note\":\"" + QByteArray(4000, 'e') + "\"}\n";
    ASSERT_TRUE(Put(path, earlier));
    ASSERT_TRUE(disk.Fill());

    RecordFile record;
    QString error;
    ASSERT_TRUE(record.Open(path, error)) << error.toStdString();
    const QJsonObject entry{{QStringLiteral("note"), QString(500, QLatin1Char('n'))}};
    EXPECT_FALSE(record.Append(entry, error));
    EXPECT_EQ(error, QStringLiteral("No space left on device"));
    EXPECT_EQ(Content(path), earlier);

    // With room again the same entry goes in whole, after the earlier lines.
    ASSERT_TRUE(QFile::remove(disk.filePath(QStringLiteral("filler"))));
    ASSERT_TRUE(record.Append(entry, error)) << error.toStdString();
    EXPECT_EQ(Content(path), earlier + R"({"note":")" + QByteArray(500, 'n') + "\"}\n");
}

TEST(OutputFiles, ARecordThatIsNoPlainFileIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString &path : {fifo, CharacterDevice(dir), dir.path()}) {
        RecordFile record; // a pipe with no reader would hold this open for ever
        QString error;
        EXPECT_FALSE(record.Open(path, error)) << path.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(InputFiles, ASettingsFileIsReadUpToItsLimitAndNoFurther)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        qint64 size;
        bool taken;
    } cases[] = {{0, true}, {100, true}, {InputFileLimit, true}, {InputFileLimit + 1, false},
                 {3 * InputFileLimit, false}};
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("f%1").arg(c.size));
        ASSERT_TRUE(Put(path, QByteArray(c.size, ' ')));
        QByteArray bytes;
        QString error;
        EXPECT_EQ(ReadLimitedFile(path, InputFileLimit, bytes, error), c.taken) << c.size;
        EXPECT_EQ(bytes.size(), c.taken ? c.size : 0) << c.size;
        if (!c.taken)
            EXPECT_EQ(error, QStringLiteral("%1 is larger than 1048576 bytes").arg(path));
    }
    // A device without an end is read up to the limit and one byte.
    QByteArray bytes;
    QString error;
    EXPECT_FALSE(ReadLimitedFile(QStringLiteral("/dev/zero"), InputFileLimit, bytes, error));
    EXPECT_TRUE(error.contains(QLatin1String("larger than"))) << error.toStdString();
    EXPECT_FALSE(ReadLimitedFile(dir.filePath(QStringLiteral("missing")), InputFileLimit, bytes,
                                 error));
    EXPECT_TRUE(error.startsWith(QLatin1String("cannot read"))) << error.toStdString();
}

TEST(RepeatedKeys, AKeyGivenTwiceInOneObjectIsFoundWhereverItIs)
{
    // A channel's names stand for its number, as the settings file reads them.
    auto alike = [](const QString &path, const QString &key) {
        if (path == QLatin1String("powerup.") && key.toUpper().remove(QLatin1String("CH")).toInt() > 0)
            return QStringLiteral("CH") + key.toUpper().remove(QLatin1String("CH"));
        return key;
    };
    struct Case {
        const char *json;
        const char *path, *first, *again; // path empty and first null: no key twice
    } cases[] = {
        {R"({"station":1,"station":7})", "", "station", "station"},
        {R"({"unit":"V","powerup":{"CH1":5},"unit":"raw"})", "", "unit", "unit"},
        {R"({"powerup":{"CH1":1,"ch1":9000}})", "powerup.", "CH1", "ch1"},
        {R"({"powerup":{"CH1":1,"\u0043H1":2}})", "powerup.", "CH1", "CH1"},
        {R"({"powerup":{"CH2":1,"2":2}})", "powerup.", "CH2", "2"},
        {R"({"a":[{"b":1},{"c":{"d":1,"d":2}}]})", "a.c.", "d", "d"},
        {R"({"s\"x":1,"s\"x":2})", "", "s\"x", "s\"x"},
        // Not twice: other objects, keys written in values, other case at the top.
        {R"({"station":1,"powerup":{"station":2}})", "", nullptr, nullptr},
        {R"({"a":"\"station\":1,","station":1})", "", nullptr, nullptr},
        {R"([{"a":1},{"a":2}])", "", nullptr, nullptr},
        {R"({"a":{"x":1},"b":{"x":1}})", "", nullptr, nullptr},
        {R"({"Station":1,"station":2})", "", nullptr, nullptr},
        {R"({"k\\":1,"k":2})", "", nullptr, nullptr},
    };
    for (const Case &c : cases) {
        const auto found = FirstRepeatedKey(QByteArray(c.json), alike);
        if (!c.first) {
            EXPECT_FALSE(found) << c.json;
            continue;
        }
        ASSERT_TRUE(found) << c.json;
        EXPECT_EQ(found->path, QString::fromUtf8(c.path)) << c.json;
        EXPECT_EQ(found->first, QString::fromUtf8(c.first)) << c.json;
        EXPECT_EQ(found->again, QString::fromUtf8(c.again)) << c.json;
    }
}

} // namespace
