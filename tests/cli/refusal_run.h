#pragma once

// A command line that must be refused before anything is sent, run in the
// test's own process. The serial library fails the test on its first call,
// naming the case, and opens no port; the clock moves a second each time it
// is read. A refusal that slips through thus ends at once as a failure of
// that case, rather than waiting for a reply on a clock that never moves.

#include <string>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTextStream>

#include "cli/cli.h"
#include "serial/clock.h"
#include "support/fake_serial_library.h"

class RefusingSerialLibrary : public FakeSerialLibrary
{
public:
    explicit RefusingSerialLibrary(std::string label) : label_(std::move(label)) {}
    int sio_open(int port) override
    {
        ADD_FAILURE() << label_ << ": not refused, port " << port << " was opened";
        FakeSerialLibrary::sio_open(port);
        return -1;
    }
    int sio_write(int port, const uint8_t *buf, int len) override
    {
        ADD_FAILURE() << label_ << ": not refused, a frame was sent";
        FakeSerialLibrary::sio_write(port, buf, len);
        return -1;
    }

private:
    std::string label_;
};

// Each reading a second later than the one before: every wait runs out.
class RunningClock : public IClock
{
public:
    int64_t nowMs() override { return now_ += 1000; }

private:
    int64_t now_ = 1000;
};

struct RefusalRun {
    int status = -1;
    QString out;
    QString err;
};

// Runs `args` (without the program's name) as tq08r would; the case is named
// by its arguments in any failure.
inline RefusalRun RunRefused(const QStringList &args)
{
    RefusingSerialLibrary lib(args.join(QLatin1Char(' ')).toStdString());
    RunningClock clock;
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    RefusalRun r;
    r.status = tq08cli::Run(args, lib, clock, outStream, errStream);
    outStream.flush();
    errStream.flush();
    r.out = out;
    r.err = err;
    return r;
}
