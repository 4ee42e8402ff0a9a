#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>

// A multimeter read through a driver library (sigrok's, in the module
// tq08r-meter): what the command line asks of it. The module is the only
// part of the program that knows the library; the command line loads it
// when --meter or the meter command asks for a meter.
namespace tq08meter
{

// The driver and its options as sigrok-cli writes them:
// DRIVER:conn=...[:serialcomm=...], checked by the command line.
struct MeterAddress {
    QString driver;
    QString conn;       // empty: the driver finds the meter itself (USB)
    QString serialcomm; // empty: the driver's default
    QString text;       // as given
};

// What the driver reports of the meter.
struct MeterIdentity {
    QString vendor;
    QString model;
    QString version;
    QString serial;
    QString connection;
};

// The quantities the loop check measures.
enum class Quantity {
    Other,
    DcCurrent,
    DcVoltage,
};

// One reading as the driver gave it.
struct MeterReading {
    Quantity quantity = Quantity::Other;
    QString quantityName; // "DC current", "DC voltage", "AC voltage", "resistance", ...
    double value = 0;     // in `unit`; infinite or NaN: overload, or no reading
    QString unit;         // "A", "V", "Ω", ...
    qint64 atMs = 0;      // since the read began
};

// How a read ended.
enum class ReadEnd {
    Stopped, // the reader said it had enough
    TimeUp,  // the read's whole time passed with readings coming
    Quiet,   // no reading came for the quiet time: the meter stopped answering
    Dropped, // the connection to the meter closed
    Failed,  // the driver gave up (an answer it could not read): see why
};

class Meter
{
public:
    virtual ~Meter() = default;
    virtual MeterIdentity Identity() const = 0;
    // Whether the driver sets the measured quantity (a bench meter), or it
    // is set at the meter (a handheld meter's dial).
    virtual bool CanSetQuantity() const = 0;
    // Sets DC current or DC voltage; false with the reason in `why`.
    virtual bool SetQuantity(Quantity quantity, QString &why) = 0;
    // Hands each reading to `each` until it returns false, no reading
    // comes for `quietMs`, or `totalMs` passes; `why` says what went wrong
    // for Quiet, Dropped and Failed.
    virtual ReadEnd Read(const std::function<bool(const MeterReading &)> &each, int quietMs,
                         int totalMs, QString &why) = 0;
};

// A meter found by a scan.
struct FoundMeter {
    QString address; // DRIVER:conn=... as --meter takes it
    MeterIdentity identity;
};

class MeterLibrary
{
public:
    virtual ~MeterLibrary() = default;
    // The library's multimeter drivers, by name.
    virtual QStringList Drivers() = 0;
    // Opens the meter; nothing, with the reason in `why`, when no meter
    // answers there.
    virtual std::unique_ptr<Meter> Open(const MeterAddress &address, QString &why) = 0;
    // The meters found without being told where: on USB, and on serial
    // ports where a driver finds one by itself. Never on the network.
    virtual QList<FoundMeter> Scan(QString &why) = 0;
};

} // namespace tq08meter

// The module's entry: the library when `abi` is this build's, else nothing.
#define TQ08R_METER_MODULE_ABI "tq08r meter module 1, Qt " QT_VERSION_STR
#define TQ08R_METER_ENTRY "tq08r_meter_library"
extern "C" {
typedef tq08meter::MeterLibrary *(*MeterLibraryEntry)(const char *abi);
}

// Loads the module tq08r-meter (next to the program, then where the
// programs install their modules); nothing, with the reason in `why`, when
// it is not there or does not fit this program.
tq08meter::MeterLibrary *LoadMeterModule(QString &why);
