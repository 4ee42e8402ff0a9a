/*
 * Plays a serial line shared by one or more simulated modules and turns a request frame into timed
 * output. setUp must succeed first, because it fills the list that all other calls index by module
 * number. For each frame, answer picks the modules that hear it and are addressed, and replyOf
 * gets each one's reply with its fault applied. One talking module goes through schedule, several
 * through collide; the result is then sorted by time and may get stray bytes around it. Times are
 * in microseconds, and a restart is only listed in the output, to be carried out through restart.
 */
#include "sim/bus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

#include "sim/modbus_framer.h"
#include "sim/modbus_pdu.h"
#include "sim/state_file.h"
#include "sim/wire.h"

namespace sim
{

// One station with its own fault plan, noise generator and state file. It is held by pointer in
// the list, so the model's address stays the same when the list grows; the save callback relies on
// that.
struct Bus::Module {
    std::unique_ptr<ModuleModel> model;
    FaultPlan faults;
    std::mt19937 noise;
    // Path of the state file; empty means nothing is loaded or kept.
    std::string state;
    std::vector<OutputError> errors;
};

Bus::Bus(const Options &options, uint32_t seed, Clock clock, Report note, Report error)
    : options_(options), seed_(seed), clock_(std::move(clock)), note_(std::move(note)),
      error_(std::move(error))
{
    // A turnaround given in the options wins, even 0. Otherwise the default applies only when wire
    // time is simulated.
    if (options_.turnaroundMs)
        turnaroundUs_ = int64_t(*options_.turnaroundMs) * 1000;
    else if (options_.wireTime)
        turnaroundUs_ = int64_t(kDefaultWireTurnaroundMs) * 1000;
}

// Defined here because Module is complete only in this file, and destroying the list's unique_ptrs
// needs the complete type.
Bus::~Bus() = default;

ModuleModel &Bus::model(size_t i)
{
    return *modules_[i]->model;
}

const ModuleModel &Bus::model(size_t i) const
{
    return *modules_[i]->model;
}

const std::vector<OutputError> &Bus::outputErrors(size_t i) const
{
    return modules_[i]->errors;
}

// Checks all state paths before it builds any module, so a clash leaves no module set up and no
// file written. A later failure in setUpModule returns false with the earlier modules already in
// place.
bool Bus::setUp()
{
    std::vector<ModuleEntry> entries = options_.modules;
    if (entries.empty())
        entries.emplace_back(); // the single module: every setting from the options
    std::set<std::string> states;
    for (ModuleEntry &entry : entries) {
        // The common path is filled in before the duplicate check. Two modules without their own
        // state therefore clash if the options name a file, but pass if that path is empty.
        if (!entry.state)
            entry.state = options_.state;
        if (!entry.state->empty() && !states.insert(*entry.state).second) {
            error_("tq08r-sim: two modules cannot keep one state file (" + *entry.state +
                   "); give each its own with state=FILE");
            return false;
        }
    }
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!setUpModule(i, entries[i]))
            return false;
    }
    return true;
}

// Builds module i in a fixed order: load the stored registers, lay the settings over them, save,
// then power up. Must be called with i equal to the current length of the list, since
// powerUpDistinct looks the new module up by that index.
bool Bus::setUpModule(size_t i, const ModuleEntry &entry)
{
    // Each module gets its own seed, so with seed 7 modules 0 and 1 use 7 and 8, and a run can be
    // repeated.
    const uint32_t seed = seed_ + uint32_t(i);
    auto module = std::make_unique<Module>();
    // The bus clock counts microseconds and the model's counts milliseconds, hence the division.
    module->model = std::make_unique<ModuleModel>([clock = clock_] { return clock() / 1000; }, seed);
    module->noise.seed(seed ^ 0x5EED);
    module->state = *entry.state;
    ModuleModel &model = *module->model;
    model.setResetWindowMs(options_.resetWindowMs);
    model.setWords(options_.words);
    model.setFixedRandomId(entry.id);
    if (!module->state.empty()) {
        std::map<uint16_t, uint16_t> stored;
        bool exists = false;
        std::string error;
        if (!ReadStateFile(module->state, stored, exists, error) ||
            !model.loadNonVolatile(stored, error)) {
            error_("tq08r-sim: state file " + error);
            return false;
        }
    }
    // Three layers, the strongest last: the stored line, the options, the module's own entry. With
    // a stored address of 1, 5 in the options and 9 in the entry, the module gets 9; without the
    // entry's value it gets 5.
    LineSettings line = model.storedLine();
    if (const auto address = entry.address ? entry.address : options_.address)
        line.address = *address;
    if (const auto baud = entry.baudCode ? entry.baudCode : options_.baudCode)
        line.baudCode = *baud;
    if (const auto stop = entry.stopCode ? entry.stopCode : options_.stopCode)
        line.stopCode = *stop;
    if (const auto parity = entry.parityCode ? entry.parityCode : options_.parityCode)
        line.parityCode = *parity;
    model.setStoredLine(line);
    if (!module->state.empty()) {
        const std::string path = module->state;
        // The callback outlives this call, so it captures the model's heap address and copies of
        // the path and reporter, not references to locals.
        ModuleModel *m = &model;
        Report error = error_;
        auto save = [m, path, error] {
            std::string why;
            if (!WriteStateFile(path, m->nonVolatile(), why))
                error("tq08r-sim: cannot keep the state: " + why);
        };
        // Saved once by hand because the callback is attached only on the next line, after the
        // settings were laid over the stored ones. A failed write is reported but does not stop
        // the set-up.
        save();
        model.onNonVolatileChanged = save;
    }
    // A module's own faults replace the common ones; the two lists are not merged. The output
    // errors below follow the same rule.
    for (const Fault &f : entry.faults.empty() ? options_.faults : entry.faults)
        module->faults.add(f);
    module->errors = entry.errors.empty() ? options_.errors : entry.errors;
    modules_.push_back(std::move(module));
    powerUpDistinct(i);
    return true;
}

// Powers the module up again, up to 64 times, until its ID is unique among the modules present. If
// every draw collides, the last ID stays. During set-up only the modules added so far are
// compared.
void Bus::powerUpDistinct(size_t i)
{
    ModuleModel &model = *modules_[i]->model;
    // A drawn ID differs from those of the other modules on the line, so that
    // each module can be told by its ID; a fixed one is taken as given.
    for (int attempt = 0; attempt < 64; ++attempt) {
        model.powerUp();
        if (model.hasFixedRandomId())
            return;
        bool taken = false;
        for (size_t j = 0; j < modules_.size(); ++j)
            taken = taken || (j != i && modules_[j]->model->randomId() == model.randomId());
        if (!taken)
            return;
    }
}

void Bus::restart(size_t i)
{
    powerUpDistinct(i);
}

std::string Bus::startLine(size_t i) const
{
    static const char *const parity[] = {"none", "odd", "even"};
    static const char *const stop[] = {"1", "1.5", "2"};
    const ModuleModel &m = *modules_[i]->model;
    const LineSettings &line = m.activeLine();
    // Holds "0x", four hex digits and the terminating zero, 7 characters in all.
    char id[8];
    std::snprintf(id, sizeof id, "0x%04X", unsigned(m.randomId()));
    return "module address=" + std::to_string(line.address) + " id=" + id +
           " baud=" + std::to_string(line.baudRate()) +
           " parity=" + (line.parityCode >= 0 && line.parityCode < 3 ? parity[line.parityCode] : "?") +
           " stop=" + (line.stopCode >= 0 && line.stopCode < 3 ? stop[line.stopCode] : "?");
}

// Runs the request, which is function code and data without address and CRC, and describes the
// answer as segments with offsets from the reply's start. It takes one step of the module's fault
// plan per call, so call it once per module and request.
Bus::Reply Bus::replyOf(size_t i, const std::vector<uint8_t> &request, ModbusFramer &framer)
{
    Module &module = *modules_[i];
    ModuleModel &model = *module.model;
    Reply reply;
    reply.module = i;
    const bool isWrite =
        !request.empty() && (request[0] == Fn::WriteOne || request[0] == Fn::WriteMany);
    const std::optional<Fault> fault = module.faults.next(isWrite);
    std::vector<uint8_t> answer;
    if (fault && fault->kind == FaultKind::Forget) {
        // Answered by a copy of the module, which is then thrown away: the
        // echo (or the refusal) is the module's own, nothing of it is kept.
        ModuleModel forgetful = model;
        // The copied callback still points at the real module and its file, so it is cleared to
        // keep writes to the copy from setting off a save.
        forgetful.onNonVolatileChanged = nullptr;
        answer = AnswerPdu(forgetful, request);
    } else {
        answer = AnswerPdu(model, request);
    }
    // Read from the real model, so a restart requested under a Forget fault is dropped with the
    // copy.
    reply.restartAfter = model.takeRestartRequest();
    const uint8_t address = uint8_t(model.activeLine().address);

    // Only the answer is replaced. The model has already carried out the request, so a write stays
    // in effect although the master sees an exception.
    if (fault && fault->kind == FaultKind::Exception)
        answer = ExceptionPdu(request[0], uint8_t(fault->value));
    std::vector<uint8_t> frame;
    // Without a frame the reply has no segments, but it still carries a restart request.
    if (!framer.frame(address, answer, frame)) {
        note_("no answer: libmodbus could not frame it");
        return reply;
    }
    if (!fault) {
        reply.segments.push_back({0, frame});
        return reply;
    }
    note_(std::string("fault ") + FaultName(fault->kind) +
          (fault->value ? "=" + std::to_string(fault->value) : std::string()) +
          " on this answer" +
          (modules_.size() > 1 ? " of station " + std::to_string(address) : std::string()));
    switch (fault->kind) {
    // The request was carried out; just no segment is added.
    case FaultKind::Silent: break;
    case FaultKind::Late: reply.segments.push_back({int64_t(fault->value) * 1000, frame}); break;
    case FaultKind::BadCrc:
        framer.spoilCheck(frame);
        reply.segments.push_back({0, frame});
        break;
    // An odd length puts the extra byte in the second part: 7 bytes go out as 3 and 4. The fault's
    // delay counts from the start of the reply, not from the end of the first part.
    case FaultKind::Split: {
        const auto half = frame.begin() + std::ptrdiff_t(frame.size() / 2);
        reply.segments.push_back({0, std::vector<uint8_t>(frame.begin(), half)});
        reply.segments.push_back(
            {int64_t(fault->value) * 1000, std::vector<uint8_t>(half, frame.end())});
        break;
    }
    case FaultKind::Exception: reply.segments.push_back({0, frame}); break;
    // The frame is replaced by as many random bytes as the fault's value says, drawn from the
    // module's own generator.
    case FaultKind::Noise: {
        std::vector<uint8_t> noise(size_t(fault->value));
        for (uint8_t &b : noise)
            b = uint8_t(std::uniform_int_distribution<int>(0, 255)(module.noise));
        reply.segments.push_back({0, noise});
        break;
    }
    case FaultKind::Drop: reply.drop = true; break;
    case FaultKind::Stall: reply.stall = true; break;
    case FaultKind::Forget: reply.segments.push_back({0, frame}); break;
    }
    return reply;
}

// Appends one reply to the output, which may already hold outputs of other replies.
void Bus::schedule(const Reply &reply, int64_t startUs, std::vector<LineOutput> &out) const
{
    const size_t first = out.size();
    const double charUs = CharTimeUs(modules_[reply.module]->model->activeLine());
    int64_t lineFreeUs = startUs; // the module's own transmitter is busy until then
    for (const Segment &segment : reply.segments) {
        // A segment waits for the one before it. With 1000 us a character and a first part of 4
        // bytes, a second part with offset 2000 starts at 4000 us.
        const int64_t at = std::max(startUs + segment.offsetUs, lineFreeUs);
        if (!options_.wireTime) {
            out.push_back({at, segment.bytes, {}, true});
            lineFreeUs = at;
            continue;
        }
        // Each byte reaches the other end when its last stop bit has gone by.
        for (size_t b = 0; b < segment.bytes.size(); ++b)
            out.push_back({at + std::llround(double(b + 1) * charUs),
                           {segment.bytes[b]},
                           {},
                           b + 1 == segment.bytes.size()});
        lineFreeUs = at + std::llround(double(segment.bytes.size()) * charUs);
    }
    // Drop and stall travel as an output without bytes, due at the start of the reply.
    if (reply.drop || reply.stall) {
        LineOutput connection{startUs, {}, {}, false};
        connection.drop = reply.drop;
        connection.stall = reply.stall;
        out.push_back(connection);
    }
    if (!reply.restartAfter)
        return;
    // A restart needs an output to ride on. If this reply added none, an empty one is made, so the
    // restart does not end up on another module's output.
    if (out.size() == first)
        out.push_back({startUs, {}, {}, false});
    out.back().restarts.push_back(reply.module);
}

// Overlays the replies of several modules as one receiver hears them, then cuts the received bytes
// into bursts.
void Bus::collide(const std::vector<Reply> &replies, int64_t startUs, const LineSettings &receiver,
                  ModbusFramer &framer, std::vector<LineOutput> &out)
{
    // Every reply on the line from its own start, the modules a little apart.
    std::vector<Transmission> txs;
    std::vector<size_t> owner; // module of each transmission
    int order = 0;
    for (const Reply &reply : replies) {
        const LineSettings &framing = modules_[reply.module]->model->activeLine();
        bool any = false;
        for (const Segment &segment : reply.segments)
            any = any || !segment.bytes.empty();
        if (!any)
            continue;
        // Only modules that send something take a place in the order, and the first starts exactly
        // at startUs. At 9600 bit/s each bit of skew is about 104 us.
        const double firstUs =
            double(startUs) + order++ * kCollisionSkewBits * 1e6 / double(framing.baudRate());
        double freeUs = firstUs;
        for (const Segment &segment : reply.segments) {
            if (segment.bytes.empty())
                continue;
            const double at = std::max(firstUs + double(segment.offsetUs), freeUs);
            txs.push_back({at, framing, segment.bytes});
            owner.push_back(reply.module);
            freeUs = txs.back().endUs();
        }
    }
    const std::vector<ReceivedByte> received = ReadOverlaidLine(txs, receiver);

    // What the receiver gets, in bursts parted by the silence that ends a frame.
    const double charUs = CharTimeUs(receiver);
    const double gapUs = double(FrameGapUs(receiver));
    for (size_t first = 0; first < received.size();) {
        size_t end = first + 1;
        // Arrival times mark the ends of characters, so the distance between two holds the silence
        // plus one character. With 1000 us a character and a gap of 3500, bytes 4400 us apart
        // share a burst and bytes 4500 apart do not.
        while (end < received.size() && received[end].atUs - received[end - 1].atUs < gapUs + charUs)
            ++end;
        std::vector<uint8_t> bytes;
        for (size_t b = first; b < end; ++b)
            bytes.push_back(received[b].value);
        const double fromUs = received[first].atUs - charUs;
        const double toUs = received[end - 1].atUs;
        // Counts modules, not transmissions, so both parts of one split reply in a burst are still
        // one talker and keep their valid CRC.
        std::set<size_t> talkers;
        for (size_t t = 0; t < txs.size(); ++t) {
            if (txs[t].startUs < toUs && txs[t].endUs() > fromUs)
                talkers.insert(owner[t]);
        }
        // Garbled bytes that still check as a frame would be a 1 in 65536
        // chance on a real line; here a collision never passes for a reply.
        if (talkers.size() > 1 && bytes.size() >= 4 && framer.crcMatches(bytes))
            bytes.back() ^= 0xFF;
        if (!options_.wireTime) {
            out.push_back({std::llround(fromUs), bytes, {}, true});
        } else {
            for (size_t b = first; b < end; ++b)
                out.push_back(
                    {std::llround(received[b].atUs), {bytes[b - first]}, {}, b + 1 == end});
        }
        first = end;
    }
    // Restarts go on the last output of the whole collision, after all bursts.
    for (const Reply &reply : replies) {
        if (!reply.restartAfter)
            continue;
        if (out.empty())
            out.push_back({startUs, {}, {}, false});
        out.back().restarts.push_back(reply.module);
    }
}

// Filters in steps: line settings, length, address, then CRC. Each refusal leaves a note, and an
// empty result means nothing happens on the line. `seen` may be null; the modules are then
// compared with the first one, whose settings stand for the line's.
std::vector<LineOutput> Bus::answer(const std::vector<uint8_t> &frame, const ObservedLine *seen,
                                    int64_t endUs, int64_t nowUs, ModbusFramer &framer)
{
    // Who hears the frame at all: a module at another rate or stop-bit count
    // than the sender gets only garbage.
    std::vector<size_t> hearing;
    const LineSettings &deviceLine = modules_.front()->model->activeLine();
    for (size_t i = 0; i < modules_.size(); ++i) {
        const LineSettings &line = modules_[i]->model->activeLine();
        if (seen && !LineReaches(line, *seen)) {
            note_("ignored: sent at " + std::to_string(seen->baudRate) + " bit/s with " +
                  (seen->twoStopBits ? "2 stop bits" : "1 stop bit") +
                  ", the module listens at " + line.describe());
            continue;
        }
        if (!seen && (line.baudCode != deviceLine.baudCode || line.stopCode != deviceLine.stopCode ||
                      line.parityCode != deviceLine.parityCode)) {
            note_("ignored: the line runs at " + deviceLine.describe() +
                  ", the module listens at " + line.describe());
            continue;
        }
        hearing.push_back(i);
    }
    if (hearing.empty())
        return {};
    // The shortest frame is address, function code and two CRC bytes. This check also guarantees
    // that the request below holds at least its function code.
    if (frame.size() < 4 || frame.size() > 256) {
        note_("ignored: " + std::to_string(frame.size()) + " bytes cannot be a request");
        return {};
    }
    std::vector<size_t> addressed;
    for (size_t i : hearing) {
        const int address = modules_[i]->model->activeLine().address;
        // Address 0 reaches every module that hears the frame, and each one answers under its own
        // address, so a broadcast to several modules can end in a collision.
        if (frame[0] == address || frame[0] == 0)
            addressed.push_back(i);
        else
            note_("ignored: for station " + std::to_string(frame[0]) + ", this is station " +
                  std::to_string(address));
    }
    if (addressed.empty())
        return {};
    if (!framer.crcMatches(frame)) {
        note_("ignored: CRC error");
        return {};
    }

    // Drops the address and the CRC: the 8 bytes of a one-register read, 01 03 00 00 00 01 and
    // CRC, become 03 00 00 00 01.
    const std::vector<uint8_t> request(frame.begin() + 1, frame.end() - 2);
    // Never before the silence that ends the request.
    const int64_t startUs =
        std::max({nowUs, endUs + turnaroundUs_, endUs + FrameGapUs(deviceLine)});
    std::vector<Reply> replies;
    // Counts replies with bytes in them. Of three addressed modules with one silenced by a fault,
    // two talk and collide; if two are silenced, the third's reply goes out unharmed.
    size_t talking = 0;
    for (size_t i : addressed) {
        replies.push_back(replyOf(i, request, framer));
        bool any = false;
        for (const Segment &segment : replies.back().segments)
            any = any || !segment.bytes.empty();
        talking += any ? 1 : 0;
    }
    std::vector<LineOutput> out;
    if (talking < 2) {
        for (const Reply &reply : replies)
            schedule(reply, startUs, out);
    } else {
        note_("collision: " + std::to_string(talking) + " modules answer at once");
        collide(replies, startUs, modules_[addressed.front()]->model->activeLine(), framer, out);
    }
    // Stable, so outputs due at the same moment keep the order in which they were added. surround
    // needs this time order to find the first and last bytes.
    std::stable_sort(out.begin(), out.end(),
                     [](const LineOutput &a, const LineOutput &b) { return a.dueUs < b.dueUs; });
    surround(out, CharTimeUs(modules_[addressed.front()]->model->activeLine()));
    return out;
}

// --stray-around: a driver that switches direction late puts stray bytes on
// the line right before and right after each reply (all its parts, split or
// late, between them). `out` is in time order.
void Bus::surround(std::vector<LineOutput> &out, double charUs) const
{
    if (!options_.line.strayAround)
        return;
    const StrayAround &stray = *options_.line.strayAround;
    // The size serves as "none found". Outputs without bytes, which carry only a restart, drop or
    // stall, do not count as part of the reply.
    size_t first = out.size(), last = out.size();
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].bytes.empty())
            continue;
        if (first == out.size())
            first = i;
        last = i;
    }
    if (first == out.size())
        return; // no reply, no strays
    const std::vector<uint8_t> strays(size_t(stray.count), stray.value);
    // Whole segments go out at once here, so the strays join the first and last one. If that is
    // the same output, it gets them at both ends.
    if (!options_.wireTime) {
        out[first].bytes.insert(out[first].bytes.begin(), strays.begin(), strays.end());
        out[last].bytes.insert(out[last].bytes.end(), strays.begin(), strays.end());
        return;
    }
    // At the line's pace, one character each, in the character times right
    // before the reply's first byte and right after its last one.
    const int64_t firstUs = out[first].dueUs;
    const int64_t lastUs = out[last].dueUs;
    // The burst now ends with the last stray instead of the reply's last byte.
    out[last].endsBurst = false;
    for (int k = 1; k <= stray.count; ++k) {
        // With 1000 us a character, two strays and a first byte due at 50000, the leading strays
        // fall at 49000 and 48000. They are appended out of order, hence the sort below.
        out.push_back({firstUs - std::llround(k * charUs), {stray.value}, {}, false});
        out.push_back({lastUs + std::llround(k * charUs), {stray.value}, {}, k == stray.count});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const LineOutput &a, const LineOutput &b) { return a.dueUs < b.dueUs; });
}

} // namespace sim
