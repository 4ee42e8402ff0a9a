#pragma once

// A command line that must be refused before anything is sent, run in the
// test's own process. The port library fails the test on the first port
// asked for, naming the case, and opens none (so nothing can be sent): a
// refusal that slips through ends at once as a failure of that case.

#include <string>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTextStream>

#include "cli/cli.h"
#include "serial/port_library.h"

// Opens no port: each one asked for fails the test. Without a port nothing
// can be written, so no frame is sent either.
class RefusingPortFactory : public PortFactory
{
public:
    explicit RefusingPortFactory(std::string label) : label_(std::move(label)) {}
    using PortFactory::Open;
    OpenedPort Open(const QString &device, const PortOptions &) override
    {
        ADD_FAILURE() << label_ << ": not refused, port " << device.toStdString()
                      << " was opened";
        return {nullptr, QStringLiteral("refused")};
    }
    bool Probe(const QString &device) override
    {
        ADD_FAILURE() << label_ << ": not refused, port " << device.toStdString()
                      << " was looked for";
        return false;
    }

private:
    std::string label_;
};

// Serial and network ports alike refused.
class RefusingPortLibrary
{
public:
    explicit RefusingPortLibrary(const std::string &label) : serial(label), network(label) {}
    RefusingPortFactory serial;
    RefusingPortFactory network;
    PortLibrary ports{serial, [this](QString &) -> PortFactory * { return &network; }};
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
    RefusingPortLibrary lib(args.join(QLatin1Char(' ')).toStdString());
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    RefusalRun r;
    r.status = tq08cli::Run(args, lib.ports, outStream, errStream);
    outStream.flush();
    errStream.flush();
    r.out = out;
    r.err = err;
    return r;
}
