// The command line's port modules: where the program looks for them, and
// that a module answers only a caller of its own build.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "cli/cli_run.h"
#include "serial/process_platform.h"
#include "serial/serial_ports.h"

namespace
{

// A module of this build answers a caller of this build and no other: an
// ABI string that differs by a figure gets nothing.
TEST(PortModules, AModuleAnswersOnlyTheAbiOfItsOwnBuild)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#else
    const QDir built = QFileInfo(QStringLiteral(TQ08R_CLI_PATH)).dir();
    QString why;
    const auto entry = reinterpret_cast<SerialPortsEntry>(tq08platform::LoadModuleFunction(
        built.filePath(tq08platform::ModuleFileName("tq08r-serial")), TQ08R_SERIAL_PORTS_ENTRY,
        why));
    ASSERT_NE(entry, nullptr) << why.toStdString();
    // Another version of the module interface: "tq08r ports module 9N, Qt ...".
    QByteArray other = QByteArray(TQ08R_PORTS_MODULE_ABI).replace("module ", "module 9");
    for (const QByteArray &abi : {other, QByteArray("tq08r ports module 1, Qt 5.15.2"),
                                  QByteArray(TQ08R_PORTS_MODULE_ABI).chopped(1), QByteArray()})
        EXPECT_EQ(entry(abi.isNull() ? nullptr : abi.constData()), nullptr)
            << abi.constData();
#endif
}

// The program's own folder is searched first, the install folder after: a
// program without its modules names the places it tried in that order.
TEST(PortModules, TheProgramsOwnFolderIsSearchedFirst)
{
#ifndef TQ08R_CLI_PATH
    GTEST_FAIL() << "tq08r is not built";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("bin")));
    const QString program = dir.filePath(QStringLiteral("bin/tq08r"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TQ08R_CLI_PATH), program));
    QProcess p;
    p.setProgram(program);
    p.setArguments({QStringLiteral("get"), QStringLiteral("baud"),
                    QStringLiteral("--port=") + dir.filePath(QStringLiteral("no-device"))});
    p.start();
    const CliRun r = FinishTq08r(p);
    EXPECT_EQ(r.status, 3) << r.err.toStdString();
    const QString own = dir.filePath(QStringLiteral("bin/") +
                                     tq08platform::ModuleFileName("tq08r-serial"));
    const qsizetype first = r.err.indexOf(own);
    const qsizetype second = r.err.indexOf(QStringLiteral("; "));
    EXPECT_TRUE(r.err.startsWith(QLatin1String("tq08r: serial ports are not available: the module "
                                               "tq08r-serial did not load: ")))
        << r.err.toStdString();
    ASSERT_GE(first, 0) << r.err.toStdString();
    EXPECT_GT(second, first) << "the program's own folder is not the first place tried: "
                             << r.err.toStdString();
    EXPECT_FALSE(r.err.mid(second).contains(own)) << r.err.toStdString();
#endif
}

} // namespace
