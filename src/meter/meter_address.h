#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "meter/meter.h"

class QCommandLineOption;
class QCommandLineParser;

// The meter on the command line: --meter DRIVER:conn=... and the meter's
// options. No talking here.
namespace tq08cli
{

// "scpi-dmm:conn=tcp-raw/192.168.1.80/5025", "fluke-dmm:conn=/dev/ttyUSB0",
// "uni-t-ut61e-ser:conn=/dev/ttyUSB1:serialcomm=19200/7o1"; std::nullopt
// with the end of the refusing line in `refusal`. Whether the driver exists
// is for the meter library to say.
std::optional<tq08meter::MeterAddress> ParseMeterAddress(const QString &text, QString &refusal);

// The meter's options: --meter goes with loopcheck and meter, the settle
// options with loopcheck --meter, --scan with meter.
QList<QCommandLineOption> MeterOptions();

} // namespace tq08cli
