#pragma once

#include <vector>

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <gtest/gtest.h>

#include "app/Module1.h"
#include "app/frmSplash.h"
#include "console/services.h"
#include "support/fake_clock.h"
#include "support/fake_message_box.h"
#include "support/fake_serial_library.h"

// Starts the splash screen the way the program does, with a main window and an
// address opener that record what happens; closes and deletes every window
// afterwards.
class SplashTest : public ::testing::Test
{
protected:
    struct OpenCall {
        QString file;
        QString directory;
        int showCommand;
    };

    void SetUp() override { Module1::SplashEnabled = false; }

    void TearDown() override
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            w->close();
        flushDeletes();
        for (const QPointer<QWidget> &w : mains)
            delete w.data();
        Module1::SplashEnabled = false;
    }

    // A stand-in main window: a plain top-level window that deletes itself on closing.
    QWidget *makeMain()
    {
        ++factoryCalls;
        auto *w = new QWidget;
        w->setObjectName(QStringLiteral("mainWindow"));
        w->setAttribute(Qt::WA_DeleteOnClose, true);
        w->resize(450, 551);
        w->show();
        mains.emplace_back(w);
        return w;
    }

    frmSplash::MainWindowFactory fakeMain()
    {
        return [this] { return makeMain(); };
    }

    ShellOpener recorder()
    {
        return [this](const QString &file, const QString &dir, int show) {
            opened.push_back({file, dir, show});
            return QVariant();
        };
    }

    frmSplash *start()
    {
        splash = Module1::Main(fakeMain(), recorder());
        return splash;
    }

    // Drives the splash timer by hand, as far as the splash screen lives.
    void tick(int n)
    {
        for (int i = 0; i < n && splash; ++i)
            splash->Timer1_Timer();
    }

    static void flushDeletes()
    {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static std::vector<QWidget *> visibleWindows()
    {
        std::vector<QWidget *> out;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible())
                out.push_back(w);
        return out;
    }

    // The real main window's outside world, for tests that use it; it outlives every
    // window the test leaves open.
    FakeSerialLibrary serial;
    FakeClock clock;
    FakeMessageBox boxes;
    ConsoleServices services{&serial, &clock, &boxes};

    QPointer<frmSplash> splash;
    std::vector<QPointer<QWidget>> mains;
    int factoryCalls = 0;
    std::vector<OpenCall> opened;
};
