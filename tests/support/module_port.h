#pragma once

#include <optional>
#include <vector>

#include <QElapsedTimer>
#include <QString>

#include "codec/bytearray.h"
#include "sim/module_model.h"
#include "support/fake_port_library.h"

// A module behind a fake serial port, for commands run in the test's own
// process: the simulator's register model answers each whole request written
// to `device` (to station 0 or to its own address, with a good CRC) on the
// next turn of the event loop, as the module on the line would, and restarts
// after the reply to a restart. What it hears is kept in `requests`.
class ModulePort
{
public:
    explicit ModulePort(QString device);

    QString device;
    sim::ModuleModel model;
    FakePortLibrary library;
    std::vector<ByteArray> requests;
    // How many requests it hears and does not answer, from the next one on.
    int silent = 0;

    PortLibrary &Ports() { return library.ports; }

    // The module behind a Modbus TCP gateway at `address` as well: each
    // MBAP request written to a network port opened on it gets the module's
    // answer as an MBAP reply of the same transaction.
    void BehindGateway(const QString &address);

private:
    // The module's answer to `request` (station, PDU): its own station and
    // the answer PDU; nothing when it does not answer.
    std::optional<ByteArray> Answer(int station, const std::vector<uint8_t> &pdu, bool &restart);

    QElapsedTimer clock_;
};
