/*
 * Takes the inventory of one line as a chain of callbacks on the event loop. Start opens the port,
 * NextRate hands it to the link and runs a StationScan, Scanned sorts the findings into modules
 * and problems, and NextModule and ReadBlock read the modules one exchange at a time before the
 * next rate is tried. The steps share rateIndex_, moduleIndex_ and row_, so they must not overlap.
 * End closes the link and calls onFinished, whether the rates ran out, the port failed or Stop cut
 * in.
 */
#include "survey/inventory.h"

#include <QPointer>

#include "codec/codec.h"
#include "module/line_codes.h"
#include "module/registers.h"
#include "module/requests.h"
#include "serial/port_library.h"
#include "serial/settings_store.h"

namespace tq08cli
{

namespace
{
// A module's reads, one block each: the line settings with the ID (station
// address to parity), the present outputs, the power-up values.
struct Block {
    uint16_t first;
    uint16_t count;
};
// The order counts: ReadBlock decodes index 0 as line settings, 1 as present outputs and anything
// later as power-up values.
constexpr Block Blocks[] = {
    {tq08::Reg::Address, tq08::Reg::ParityCode - tq08::Reg::Address + 1},
    {tq08::Reg::OutPresent, tq08::OutputChannels},
    {tq08::Reg::OutPowerUp, tq08::OutputChannels},
};
constexpr int BlockCount = sizeof Blocks / sizeof Blocks[0];

// Data starts after the station, function and byte-count bytes, high byte first: index 2 is bytes
// 7 and 8, and 0x01 0x02 there gives 258. There is no bounds check, so the caller must have
// checked the byte count.
int Word(const ByteArray &reply, int index)
{
    return reply[3 + 2 * index] * 256 + reply[4 + 2 * index];
}
} // namespace

InventoryLine::InventoryLine(PortLibrary &ports, PortSpec port,
                             std::vector<int32_t> rates, const LineSettings &line,
                             std::vector<int> stations, StationWait wait, int retries)
    : ports_(ports), port_(std::move(port)), rates_(std::move(rates)), line_(line),
      stations_(std::move(stations)), wait_(wait), retries_(retries), link_()
{
    device_ = DeviceOf(port_);
    network_ = NetworkAddressOf(port_);
    // A single entry makes NextRate run one pass and StationsAll count the stations once.
    if (network_)
        rates_ = {line_.baud};
}

// Serves one run: rows, problems, the station count and stopped_ are not reset here.
void InventoryLine::Start()
{
    running_ = true;
    rateIndex_ = 0;
    // Every line connects at once: one whose device server does not answer
    // holds up no other.
    const QPointer<QObject> alive(&context_);
    ports_.Open(device_, LinkPortOptions(port_), [this, alive](OpenedPort opened) {
        // The answer may come after the line was stopped or destroyed. alive turns null with
        // context_ and must be tested first, since the other two are members.
        if (!alive || !running_ || stopped_)
            return;
        if (opened) {
            ready_ = std::move(opened.port);
            NextRate();
            return;
        }
        // Not connected within the bound: not tried again.
        problems_.push_back({port_.name, 0,
                             network_ ? ConnectFailureText(ports_, opened.error, *network_)
                             : RanOutOfDescriptors(opened.error)
                                 ? SerialOutOfDescriptorsText(port_)
                                 : QStringLiteral("port %1 (%2) does not open")
                                       .arg(port_.name, device_)});
        End();
    });
}

void InventoryLine::Stop()
{
    if (!running_)
        return;
    stopped_ = true;
    // While the scan runs, its findings are not in modules_ yet. Afterwards moduleIndex_ marks the
    // module being read: with 5 found and the index at 2, modules 2 to 4 are kept unread and the
    // half-filled row_ is dropped.
    if (scan_ && scan_->Running()) {
        // The scan's Stop calls onFinished itself, which would run Scanned and queue reads for a
        // line that is ending.
        scan_->onFinished = nullptr;
        scan_->Stop();
        // What the scan found so far is known: kept, though not read.
        for (const StationFinding &f : scan_->Found()) {
            if (f.answer == StationAnswer::Module)
                KeepUnread(f);
        }
    } else {
        // Found, and not (or not wholly) read yet.
        for (size_t i = moduleIndex_; i < modules_.size(); ++i)
            KeepUnread(modules_[i]);
    }
    link_.Cancel();
    End();
}

// RowRate goes by rateIndex_, so this must run before that index moves on.
void InventoryLine::KeepUnread(const StationFinding &f)
{
    ModuleRow row;
    row.port = port_.name;
    row.device = device_;
    row.rate = RowRate();
    row.station = f.station;
    row.id = f.id.value_or(0);
    row.read = false;
    rows_.push_back(row);
}

void InventoryLine::End()
{
    // Said only when a scan ran uncut and left nothing else to show; a damaged reply, for one, is
    // already among the problems.
    if (scanned_ && !stopped_ && rows_.empty() && problems_.empty())
        problems_.push_back(
            {port_.name, 0,
             network_ ? QStringLiteral("no module answered at %1 station(s)").arg(stations_.size())
                      : QStringLiteral("no module answered at %1 station(s) at "
                                       "%2 rate(s)")
                            .arg(stations_.size())
                            .arg(rates_.size())});
    link_.Close();
    ready_.reset();
    running_ = false;
    if (onFinished)
        onFinished();
}

void InventoryLine::NextRate()
{
    if (rateIndex_ >= rates_.size()) {
        End();
        return;
    }
    LineSettings line = line_;
    line.baud = rates_[rateIndex_];
    // The port opened at Start, while it is still open; else opened again
    // (each rate after the first).
    std::unique_ptr<Port> port = std::move(ready_);
    QString why;
    // ready_ is empty after the first rate took it, and NextModule closes the link between rates,
    // so later rates open the port here.
    if (!port || !port->IsOpen()) {
        OpenedPort opened = ports_.Open(device_, LinkPortOptions(port_));
        port = std::move(opened.port);
        why = opened.error;
    }
    if (link_.Open(std::move(port), line, LinkKindOf(port_)) != 0) {
        problems_.push_back({port_.name, 0,
                             network_ ? ConnectFailureText(ports_, why, *network_)
                             : RanOutOfDescriptors(why)
                                 ? SerialOutOfDescriptorsText(port_)
                                 : QStringLiteral("port %1 (%2) does not open at %3")
                                       .arg(port_.name, device_, LineText(line))});
        End(); // a port that does not open at all: the line is done
        return;
    }
    scanned_ = true;
    scan_ = std::make_unique<StationScan>(link_, stations_, wait_);
    scan_->onStation = [this](int, int, const StationFinding &f) {
        // A late finding's station was already counted when its request went unanswered; counting
        // it twice could push StationsDone past StationsAll.
        if (!f.late)
            ++stationsDone_;
        if (onStation)
            onStation();
    };
    scan_->onFinished = [this] { Scanned(); };
    scan_->Start();
}

void InventoryLine::Scanned()
{
    const int32_t rate = RowRate();
    modules_.clear();
    // Silent stations and a lost port leave no finding, so what is not a module here is a damaged,
    // foreign or refused reply.
    for (const StationFinding &f : scan_->Found()) {
        if (f.answer == StationAnswer::Module)
            modules_.push_back(f);
        else
            problems_.push_back({port_.name, rate, f.Problem()});
    }
    // Stations a gateway that answers late still owed: a module may be there.
    if (!scan_->Unanswered().empty())
        problems_.push_back({port_.name, rate, scan_->UnansweredProblem()});
    if (scan_->PortLost()) {
        problems_.push_back({port_.name, rate,
                             QStringLiteral("the port %1 went away").arg(port_.name)});
        End();
        return;
    }
    moduleIndex_ = 0;
    // Not from within the scan's own callback: it is done with.
    QTimer::singleShot(0, &context_, [this] { NextModule(); });
}

void InventoryLine::NextModule()
{
    // Stop may have run while this call was queued.
    if (!running_)
        return;
    if (moduleIndex_ >= modules_.size()) {
        link_.Close();
        ++rateIndex_;
        NextRate();
        return;
    }
    const StationFinding &f = modules_[moduleIndex_];
    row_ = ModuleRow{};
    row_.port = port_.name;
    row_.device = device_;
    row_.rate = RowRate();
    row_.station = f.station;
    // The scan's ID stands until block 0 is read, so a failed read can still name the module.
    row_.id = f.id.value_or(0);
    ReadBlock(0, 0);
}

// Attempts count from 0 for each block: with retries_ at 2, a block is asked for up to three
// times.
void InventoryLine::ReadBlock(int step, int attempt)
{
    const int station = row_.station;
    const Block block = Blocks[step];
    const ByteArray request = tq08::ReadRequest(station, block.first, block.count);
    link_.Ask(request, StationWaitMs(link_, wait_),
              [this, step, attempt, station, block](const Exchange &ex) {
                  // The status comes first because a reply that is not complete may be empty. The
                  // byte count must match before Word may index the data.
                  const bool good = ex.status == ReplyStatus::Complete && ex.reply[0] == station &&
                                    ex.reply[1] == tq08::Fn::ReadHolding &&
                                    ex.reply[2] == 2 * block.count;
                  if (!good) {
                      if (ex.status != ReplyStatus::PortLost && attempt < retries_) {
                          ReadBlock(step, attempt + 1);
                          return;
                      }
                      // One failed block gives up the whole module: values already in row_ are not
                      // kept, and the module is listed as a problem, not a row.
                      problems_.push_back(
                          {port_.name, row_.rate,
                           QStringLiteral("station %1 (ID %2) was found but did not answer the "
                                          "read of its settings (%3)")
                               .arg(station)
                               .arg(row_.id)
                               .arg(ex.reply.empty() ? QStringLiteral("no reply")
                                                     : GetHEXString(ex.reply))});
                      ++moduleIndex_;
                      NextModule();
                      return;
                  }
                  if (step == 0) {
                      const int base = tq08::Reg::Address;
                      // Word counts from the start of the block, hence the register less base.
                      // Only the low byte holds for the codes, so 0x0106 gives 6, while the ID
                      // takes the whole word.
                      row_.baudCode = Word(ex.reply, tq08::Reg::BaudCode - base) & 0xFF;
                      row_.baud = tq08::BaudRateOfCode(row_.baudCode);
                      row_.stopCode = Word(ex.reply, tq08::Reg::StopCode - base) & 0xFF;
                      row_.parity = Word(ex.reply, tq08::Reg::ParityCode - base) & 0xFF;
                      row_.id = static_cast<uint16_t>(Word(ex.reply, tq08::Reg::RandomId - base));
                  } else {
                      for (int ch = 0; ch < tq08::OutputChannels; ++ch)
                          (step == 1 ? row_.output : row_.powerUp)[ch] = Word(ex.reply, ch);
                  }
                  if (step + 1 < BlockCount) {
                      ReadBlock(step + 1, 0);
                      return;
                  }
                  // Added only after the last block, so a row with read true has its settings and
                  // both sets of outputs.
                  rows_.push_back(row_);
                  ++moduleIndex_;
                  NextModule();
              },
              0, wait_.turnaroundMs);
}

} // namespace tq08cli
