#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "serial/port.h"

#include "module/words_text.h"
#include "ports/ports.h"
#include "survey/station_scan.h"

// Every module on one line: the stations that answer at each rate, then each
// module's settings and outputs, one exchange at a time. Lines are
// independent; a program runs one of these per line on the same event loop.
namespace tq08cli
{

struct ModuleRow {
    QString port;   // as given
    QString device; // the device opened
    int32_t rate = 0; // 0: a network port, whose line's rate is not this program's
    int station = 0;
    uint16_t id = 0;
    int32_t baud = 0; // 0: a code the module's table has no rate for
    int baudCode = 0;
    int parity = 0;  // module code
    int stopCode = 0;
    int32_t output[4] = {};
    int32_t powerUp[4] = {};
    // False for a module the scan found whose settings and outputs were not
    // read before the inventory was stopped: only where it is and its ID.
    bool read = true;
};

struct LineProblem {
    QString port;
    int32_t rate = 0; // 0: the port as a whole
    QString text;
};

class InventoryLine
{
public:
    // The line's port opens by its device through `ports`.
    InventoryLine(PortLibrary &ports, PortSpec port,
                  std::vector<int32_t> rates, const LineSettings &line, std::vector<int> stations,
                  StationWait wait, int retries);

    std::function<void()> onFinished;
    // After each station scanned (for progress).
    std::function<void()> onStation;

    // Whether the line echoes: found out (the default) or said.
    void SetEcho(tq08link::EchoMode mode) { link_.SetEcho(mode); }
    void Start();
    // Ends the line at once; the modules its scan found but had not read
    // yet are kept among the rows, not read.
    void Stop();
    bool Running() const { return running_; }
    const std::vector<ModuleRow> &Rows() const { return rows_; }
    const std::vector<LineProblem> &Problems() const { return problems_; }
    int StationsDone() const { return stationsDone_; }
    // Stations to ask on this line, at every rate it tries.
    int StationsAll() const { return static_cast<int>(rates_.size() * stations_.size()); }
    int Found() const { return static_cast<int>(rows_.size()); }

private:
    // The rate the line is scanned at, for its rows and problems; 0 on a
    // network port.
    int32_t RowRate() const { return network_ ? 0 : rates_[rateIndex_]; }
    void NextRate();
    void Scanned();
    void NextModule();
    void ReadBlock(int step, int attempt);
    // A row of a module found at `f` and not read.
    void KeepUnread(const StationFinding &f);
    void End();

    PortLibrary &ports_;
    PortSpec port_;
    QString device_;
    std::vector<int32_t> rates_;
    // A network port: its line runs at the device server's settings, so it is
    // scanned once and its rows and problems name no rate.
    std::optional<NetworkAddress> network_;
    LineSettings line_;
    std::vector<int> stations_;
    StationWait wait_;
    int retries_;
    // Opened at Start, every line at once, until the link takes it.
    std::unique_ptr<Port> ready_;
    Link link_;
    std::unique_ptr<StationScan> scan_;
    size_t rateIndex_ = 0;
    std::vector<StationFinding> modules_;
    size_t moduleIndex_ = 0;
    ModuleRow row_;
    bool running_ = false;
    bool scanned_ = false;
    bool stopped_ = false;
    int stationsDone_ = 0;
    std::vector<ModuleRow> rows_;
    std::vector<LineProblem> problems_;
    QObject context_; // for work queued to the event loop
};

} // namespace tq08cli
