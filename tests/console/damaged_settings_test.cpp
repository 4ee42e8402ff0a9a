// Damaged settings: the "Config" values the window restores at load and the
// "Ports" entries that name the device behind a port number, written as garbage
// straight into the settings file. The window must load with its defaults, offer
// only ports that are serial devices, leave every named file as it was, and
// never crash.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "console/frmMain.h"
#include "serial/cComm.h"
#include "serial/settings_store.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"
#include "support/pty_pair.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/types.h>

namespace
{

// Lies within the 1 to 100 that PortsSection writes, so the pseudo-terminal gets an entry. The
// expected "COM44" texts in the tests repeat this number.
constexpr int LinePort = 44;

// A test writes the settings file first and calls LoadWindow after, because the window takes its
// ports and restored values from that file while loading. gtest builds a new fixture for each
// test, so the directory and pseudo-terminal are not shared between tests.
class DamagedSettings : public ::testing::Test
{
protected:
    FakeMessageBox boxes;
    QTemporaryDir dir;
    PtyPair pty;
    // Stands for the machine's ports where the settings name none.
    FakeSerialLibrary serial;
    // Declared after the boxes and the fake library, to which the window is handed pointers, so it
    // is destroyed before them.
    std::unique_ptr<frmMain> w;
    QString iniPath;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(pty.ok());
        // The path comes from the program's own settings store, so the garbage lands in the very
        // file the window will read.
        iniPath = OpenAppSettings()->fileName();
        ASSERT_FALSE(iniPath.isEmpty());
        // QFile does not create missing parent directories, and without them WriteIni could not
        // open the file.
        QDir().mkpath(QFileInfo(iniPath).absolutePath());
    }

    void TearDown() override
    {
        w.reset();
        QFileInfo info(iniPath);
        // QFile::remove does not delete a directory, and one test puts a directory at this path.
        // Left behind, it would keep the next test from writing its file.
        if (info.isDir())
            QDir(iniPath).removeRecursively();
        else
            QFile::remove(iniPath);
    }

    // "Ports" for every number: a path that does not exist, except COM44 on the
    // pseudo-terminal and the entries given.
    QByteArray PortsSection(const std::map<int, QByteArray> &entries = {}) const
    {
        QByteArray ini = "[Ports]\n";
        // Every number gets an entry, because a number without one falls back to the machine's own
        // device and the offered list would then depend on the machine. Port 7 becomes
        // "COM7=<dir>/none7".
        for (int port = 1; port <= 100; ++port) {
            QByteArray device = dir.filePath(QStringLiteral("none%1").arg(port)).toUtf8();
            if (port == LinePort)
                device = pty.linkPath().toUtf8();
            // Looked up last, so an entry for 44 replaces even the pseudo-terminal. The bytes go
            // into the file as given, with no escaping.
            if (auto it = entries.find(port); it != entries.end())
                device = it->second;
            ini += "COM" + QByteArray::number(port) + "=" + device + "\n";
        }
        return ini;
    }

    void WriteIni(const QByteArray &text)
    {
        QFile f(iniPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(f.write(text), text.size());
    }

    // With `serial`, the window talks to it instead of the machine's ports.
    void LoadWindow(ISerialLibrary *serial = nullptr)
    {
        ConsoleServices services = ConsoleServices::defaults();
        services.messages = &boxes;
        if (serial)
            services.serial = serial;
        w = std::make_unique<frmMain>(services);
        // The expected values hold after this call, not after construction alone.
        w->Form_Load();
    }

    QStringList Offered() const
    {
        QStringList entries;
        for (int i = 0; i < w->ComboPort->count(); ++i)
            entries << w->ComboPort->itemText(i);
        return entries;
    }
};

TEST_F(DamagedSettings, GarbageInConfigLoadsTheDefaults)
{
    // A doubled backslash leaves the escape for QSettings to decode: "\\0" reaches the file as a
    // backslash and a 0, and is read as a NUL character. An unquoted comma makes QSettings return
    // a list, so "0, 1" must not pass for position 0.
    const struct {
        const char *name;
        QByteArray config; // the lines of the "Config" section
        // -1 means nothing is chosen. With one entry, 0 is the sole valid position and 1 is
        // already past the end. A ComPortName that matches no offered port also gives -1, even
        // beside a valid ComPort=0.
        int port;          // position chosen in ComboPort (its one entry is COM44)
        // Judged apart from the port: the rows with a bad port name still restore Baudrate=5.
        // Unusable values give 0, the first rate.
        int rate;          // position chosen in Combt
    } rows[] = {
        {"sound values (control)", "ComPort=0\nBaudrate=5\n", 0, 5},
        {"letters", "ComPort=abc\nBaudrate=xyz\n", -1, 0},
        {"negative", "ComPort=-1\nBaudrate=-1\n", -1, 0},
        {"beyond the list", "ComPort=1\nBaudrate=12\n", -1, 0},
        {"fractions", "ComPort=0.5\nBaudrate=2.5\n", -1, 0},
        {"huge", "ComPort=99999999999\nBaudrate=99999999999999999999\n", -1, 0},
        {"beyond a double", "ComPort=1e400\nBaudrate=-1e400\n", -1, 0},
        {"hex", "ComPort=0x0\nBaudrate=0x5\n", -1, 0},
        {"empty", "ComPort=\nBaudrate=\n", -1, 0},
        {"control characters", "ComPort=\x01\x02\nBaudrate=\x7f\x1b[0m\n", -1, 0},
        {"escaped NUL", "ComPort=\\0\nBaudrate=5\\0\n", -1, 0},
        {"raw bytes", "ComPort=\xff\xfe\x80\nBaudrate=\xc3\x28\n", -1, 0},
        {"lists", "ComPort=0, 1\nBaudrate=5, 6\n", -1, 0},
        {"variant of an unknown type",
         "ComPort=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\x6QColor)\n"
         "Baudrate=@Variant(\\xff\\xff\\xff\\xff)\n",
         -1, 0},
        {"rectangle and size", "ComPort=@Rect(1 2 3 4)\nBaudrate=@Size(5 6)\n", -1, 0},
        {"byte arrays", "ComPort=@ByteArray(\\xff)\nBaudrate=@ByteArray()\n", -1, 0},
        {"unterminated quote", "ComPort=\"0\nBaudrate=\"5\n", -1, 0},
        {"very long",
         "ComPort=" + QByteArray(100000, '7') + "\nBaudrate=" + QByteArray(100000, '1') + "\n", -1,
         0},
        {"port name not present", "ComPortName=COM99\nComPort=0\nBaudrate=5\n", -1, 5},
        {"port name garbage", "ComPortName=\x01\xff\nBaudrate=5\n", -1, 5},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        WriteIni(PortsSection() + "[Config]\n" + row.config);
        // The recorder outlives the row's window, so a box from an earlier row would otherwise
        // count against this one.
        boxes.shown.clear();
        LoadWindow();
        EXPECT_EQ(Offered(), QStringList{QStringLiteral("COM44")});
        EXPECT_EQ(w->ComboPort->currentIndex(), row.port);
        EXPECT_EQ(w->Combt->currentIndex(), row.rate);
        EXPECT_EQ(w->StopBit->currentIndex(), 0);
        EXPECT_EQ(w->Parity->currentIndex(), 0);
        EXPECT_TRUE(boxes.shown.empty());
        EXPECT_FALSE(w->oComm->PortOpen());
        EXPECT_TRUE(w->cmdOpenPort->isEnabled());
        EXPECT_FALSE(w->cmdClosePort->isEnabled());

        // The port still opens, and the open button stores sound values again.
        w->ComboPort->setCurrentIndex(0);
        // Opening needs a chosen port, and most rows leave the position at -1, hence the selection
        // just before.
        w->cmdOpenPort->click();
        EXPECT_TRUE(w->oComm->PortOpen());
        w->cmdClosePort->click();
        // The window is gone before the file is read back here and before the next row overwrites
        // it.
        w.reset();
        const auto settings = OpenAppSettings();
        EXPECT_EQ(settings->value(QStringLiteral("Config/ComPort")).toString(),
                  QStringLiteral("0"));
        // The garbage has been replaced by the position in use: the "letters" row turns
        // Baudrate=xyz into 0, while the control row keeps 5.
        EXPECT_EQ(settings->value(QStringLiteral("Config/Baudrate")).toString(),
                  QString::number(row.rate));
    }
}

TEST_F(DamagedSettings, WholeFileOfGarbageLoadsTheDefaults)
{
    QByteArray junk;
    // A fixed seed makes the junk the same on every run, so a failure can be repeated.
    uint32_t seed = 99;
    for (int i = 0; i < 64 * 1024; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which is well defined. The top byte is taken
        // because the low bits of such a generator repeat after short periods. The first step
        // gives 1178692198, whose top byte is 70.
        seed = seed * 1664525u + 1013904223u;
        junk.append(char(seed >> 24));
    }
    // The junk replaces the "Ports" section too, so the port numbers would fall back
    // to the machine's own devices: the fake library stands for them.
    WriteIni(junk);
    serial.availablePorts = {2, 9};
    LoadWindow(&serial);
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    EXPECT_EQ(Offered(), (QStringList{QStringLiteral("COM2"), QStringLiteral("COM9")}));
    EXPECT_EQ(w->ComboPort->currentIndex(), -1);
    EXPECT_EQ(w->Combt->currentIndex(), 0);
    EXPECT_EQ(w->StopBit->currentIndex(), 0);
    EXPECT_EQ(w->Parity->currentIndex(), 0);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(w->oComm->PortOpen());
    EXPECT_TRUE(serial.openPorts.empty());
}

TEST_F(DamagedSettings, SettingsFileThatIsADirectory)
{
    // Creates a directory under the settings file's own name, so the path exists but cannot be
    // opened as a file.
    ASSERT_TRUE(QDir().mkpath(iniPath));
    serial.availablePorts = {5};
    LoadWindow(&serial);
    EXPECT_EQ(Offered(), QStringList{QStringLiteral("COM5")});
    EXPECT_EQ(w->Combt->currentIndex(), 0);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(w->oComm->PortOpen());
    w.reset();
    // Checked after the window is destroyed, so loading and closing are both covered.
    EXPECT_TRUE(QFileInfo(iniPath).isDir());
}

TEST_F(DamagedSettings, PortEntriesThatAreNoSerialDeviceAreNotOffered)
{
    const QString file = dir.filePath(QStringLiteral("regular-file"));
    const QByteArray fileContent = "a regular file that must stay as it is\n";
    {
        // The inner scope closes the file, which flushes the content to disk before the window
        // probes it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(fileContent);
    }
    const QString folder = dir.filePath(QStringLiteral("a-folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString fifo = dir.filePath(QStringLiteral("a-fifo"));
    // A plain blocking open of a FIFO waits for the other end, so a probe that did this would hang
    // the load.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = dir.filePath(QStringLiteral("dangling-link"));
    // The first argument is the target, the second the link's name. Nothing creates "gone", so the
    // link leads nowhere.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));
    const QString folderLink = dir.filePath(QStringLiteral("folder-link"));
    ASSERT_TRUE(QFile::link(folder, folderLink));

    // /dev/null is a character device but not a terminal, so being a device is not enough to be
    // offered. The 5000-character name is beyond what common file systems accept. 44 is absent
    // here, so COM44 keeps the pseudo-terminal.
    const std::map<int, QByteArray> entries = {
        {5, dir.filePath(QStringLiteral("missing")).toUtf8()},
        {6, file.toUtf8()},
        {7, folder.toUtf8()},
        {8, "/dev/null"},
        {9, fifo.toUtf8()},
        {10, dangling.toUtf8()},
        {11, folderLink.toUtf8()},
        {12, "\x01\x02\x7f"},
        {13, "/" + QByteArray(5000, 'x')},
        {14, "relative/path"},
    };
    WriteIni(PortsSection(entries));
    LoadWindow();
    EXPECT_EQ(Offered(), QStringList{QStringLiteral("COM44")});
    EXPECT_TRUE(boxes.shown.empty());

    // Probing touched nothing: the file keeps its content, the folder is there.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), fileContent);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(QFileInfo(fifo).exists());

    // The one real port still works.
    w->ComboPort->setCurrentIndex(0);
    w->cmdOpenPort->click();
    EXPECT_TRUE(w->oComm->PortOpen());
}

TEST_F(DamagedSettings, NoPortUsableShowsTheMessageAndTheOpenButtonDoesNothing)
{
    const QString file = dir.filePath(QStringLiteral("regular-file"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    std::map<int, QByteArray> entries;
    // Covers 44 as well, which hides the pseudo-terminal: odd numbers name the regular file and
    // even ones the directory, so COM43 is the file and COM44 the directory.
    for (int port = 1; port <= 100; ++port)
        entries[port] = (port % 2 ? file : dir.path()).toUtf8();
    // Position 3 has nothing to select in an empty list, but the rate at position 7 must be
    // restored although no port was found.
    WriteIni(PortsSection(entries) + "[Config]\nComPort=3\nBaudrate=7\n");
    LoadWindow();
    // Stops the test on a wrong count, since the next lines index the first box.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, QStringLiteral("未发现串口!"));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("警告"));
    EXPECT_EQ(w->ComboPort->count(), 0);
    EXPECT_EQ(w->Combt->currentIndex(), 7);
    w->cmdOpenPort->click();
    EXPECT_FALSE(w->oComm->PortOpen());
    // Both controls stay enabled, so the click did not put the window into its open-port state.
    EXPECT_TRUE(w->cmdOpenPort->isEnabled());
    EXPECT_TRUE(w->Combt->isEnabled());
}

} // namespace

#endif
