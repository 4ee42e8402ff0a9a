#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "meter/meter.h"

class QCommandLineOption;
class QCommandLineParser;

// The meter on the command line: --meter DRIVER:conn=..., how a loop-check
// point is taken to have settled, and the settling itself. No talking here.
namespace tq08cli
{

// "scpi-dmm:conn=tcp-raw/192.168.1.80/5025", "fluke-dmm:conn=/dev/ttyUSB0",
// "uni-t-ut61e-ser:conn=/dev/ttyUSB1:serialcomm=19200/7o1"; std::nullopt
// with the end of the refusing line in `refusal`. Whether the driver exists
// is for the meter library to say.
std::optional<tq08meter::MeterAddress> ParseMeterAddress(const QString &text, QString &refusal);

// A point has settled when this many readings in a row lie within `band`
// of each other (highest minus lowest); it is unsettled when that has not
// happened `timeoutS` after the output was set.
struct SettleRule {
    int readings = 3;
    double band = 0; // in the check's unit
    double timeoutS = 10;
};

// The readings of one point, as they come.
class Settling
{
public:
    explicit Settling(const SettleRule &rule) : rule_(rule) {}
    // Takes the next reading; true once the point has settled.
    bool Take(double value);
    bool Settled() const { return settled_; }
    // Highest minus lowest of the last `readings` readings (of all, while
    // fewer came).
    double Spread() const;
    double Last() const { return window_.isEmpty() ? 0 : window_.back(); }
    int Count() const { return count_; }

private:
    SettleRule rule_;
    QList<double> window_;
    int count_ = 0;
    bool settled_ = false;
};

// The meter's options: --meter goes with loopcheck and meter, the settle
// options with loopcheck --meter, --scan with meter.
QList<QCommandLineOption> MeterOptions();
// The names of the settling options (--settle-readings, --settle-band,
// --settle-timeout).
QStringList SettleOptionNames();

// "--settle-readings \"x\" refused: ..." style checks; std::nullopt with the
// whole refusing line in `refusal`.
std::optional<int> ParseSettleReadings(const QString &text, QString &refusal);
std::optional<double> ParseSettleTimeout(const QString &text, QString &refusal);

} // namespace tq08cli
