#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "serial/settings_store.h"
#include "support/sim_harness.h"

// The command line reads the window's settings file; a test that runs it maps
// its module there.
inline void UseTheWindowsSettings()
{
    SetAppSettingsName(QStringLiteral("tq08r-console"));
}

// The base of the end-to-end tests against the simulated module tq08r-sim: a
// scratch folder, the module the test starts (StartSim) as the only port the
// console finds, and the console's settings emptied after each test. A test
// whose simulator (or, for the command line's tests, tq08r) is not built
// fails. Derived fixtures say what differs through Options, and extend
// SetUp/TearDown by calling these first (SetUp) or last (TearDown); with
// startSim, SetUp starts the module itself, with simOptions alone.
class SimEndToEnd : public ::testing::Test
{
public:
    struct Options {
        int simPort = 3;                    // the console port number the module is on
        bool needsCli = false;              // runs tq08r, the command line
        bool windowsSettings = false;       // the window's settings file (tq08r reads it)
        bool clearSettingsFirst = false;    // empties the settings before the test too
        bool startSim = false;              // SetUp ends with StartSim()
        QStringList simOptions = {QStringLiteral("--verbose")}; // after StartSim's own
    };

protected:
    SimEndToEnd() = default;
    explicit SimEndToEnd(Options options) : options_(std::move(options)) {}

    std::unique_ptr<SimModule> sim;
    QTemporaryDir dir;

    void SetUp() override
    {
#ifndef TQ08R_SIM_PATH
        FAIL() << "tq08r-sim is not built";
#else
        // A build that lost the program fails here too, saying so.
        if (!QFileInfo(QStringLiteral(TQ08R_SIM_PATH)).isExecutable())
            FAIL() << "tq08r-sim is not built: no program at " << TQ08R_SIM_PATH;
#endif
        if (options_.needsCli) {
#ifndef TQ08R_CLI_PATH
            FAIL() << "tq08r is not built";
#else
            if (!QFileInfo(QStringLiteral(TQ08R_CLI_PATH)).isExecutable())
                FAIL() << "tq08r is not built: no program at " << TQ08R_CLI_PATH;
#endif
        }
        if (options_.windowsSettings)
            UseTheWindowsSettings();
        if (options_.clearSettingsFirst)
            OpenAppSettings()->clear();
        ASSERT_TRUE(dir.isValid());
        if (options_.startSim)
            StartSim();
    }

    void TearDown() override
    {
        if (sim)
            sim->stop();
        OpenAppSettings()->clear();
    }

    // Starts the module with `options` and the fixture's own, as the only port
    // the console finds, on the fixture's port number.
    void StartSim(const QStringList &options = {})
    {
        sim = std::make_unique<SimModule>(options + options_.simOptions);
        ASSERT_TRUE(sim->startAsOnlyPort(options_.simPort)) << sim->stderrText().toStdString();
    }

    const Options &simSetup() const { return options_; }

private:
    Options options_;
};
