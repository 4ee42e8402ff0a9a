// tq08r-sim: the simulated module, or several on one RS-485 line, on a
// pseudo-terminal, a serial device or a TCP port. One thread: a poll loop
// gathers request frames (a frame ends after 3.5 character times of silence;
// on Modbus TCP libmodbus reads whole requests), has the modules on the line
// answer them (sim/bus.h) and puts scheduled output (late, split and paced
// answers) on the line when it is due.
#include <memory>
#include <algorithm>
#include <cmath>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "sim/bus.h"
#include "sim/faults.h"
#include "sim/handover.h"
#include "sim/line_check.h"
#include "sim/meter_port.h"
#include "sim/modbus_framer.h"
#include "sim/network_listener.h"
#include "sim/modbus_pdu.h"
#include "sim/module_model.h"
#include "sim/options.h"
#include "sim/posix_line.h"
#include "sim/state_file.h"
#include "sim/tap.h"

namespace
{

volatile sig_atomic_t g_stop = 0;
// The process that started the simulator, taken first thing: a parent that
// ends while the line is being set up is noticed as well.
pid_t g_parent = 0;

void OnSignal(int)
{
    g_stop = 1;
}

int64_t NowUs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// One line on stderr in a single write, so that a reader never sees half of it.
void WriteErr(const std::string &line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

std::string Hex(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            s += ' ';
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 0x0F];
    }
    return s;
}

using Output = sim::LineOutput;

// --stray-rest: no more stray bytes while this many wait unread on the
// pseudo-terminal.
constexpr int kMaxUnreadStrays = 16;

class Simulator
{
public:
    explicit Simulator(const sim::Options &options)
        : options_(options),
          bus_(options, seed(), NowUs, [this](const std::string &text) { note(text); }, WriteErr)
    {
    }

    int run();

private:
    uint32_t seed() const { return options_.seed ? *options_.seed : seedFromDevice_; }
    void log(const char *kind, const std::string &text, int64_t atUs = -1) const;
    void note(const std::string &text) const { log("--", text); }
    bool setUpModule();
    bool openLine();
    void closeLine();
    void readLine();
    bool readFrom(int fd);
    bool openSecondMaster();
    void handleFrame(const std::vector<uint8_t> &frame);
    void handleModbusTcp(const std::vector<uint8_t> &adu);
    bool openListener();
    void serveNetwork(const std::vector<pollfd> &fds);
    void schedule(Output out);
    void sendDue();
    void put(const std::vector<uint8_t> &bytes);
    size_t toMaster(const uint8_t *bytes, size_t n);
    size_t writeMaster(const uint8_t *bytes, size_t n);
    void handOn();
    void strayAtRest();
    void restart(size_t module);
    bool openTap();
    void feedTap();
    bool openMeter();
    std::optional<double> wiredOutput(bool current) const;
    bool makeLink(const std::string &link, const std::string &target);
    void removeLink(const std::string &link, const std::string &target);

    sim::Options options_;
    uint32_t seedFromDevice_ = std::random_device{}();
    sim::Bus bus_;
    sim::ModbusFramer framer_;
    sim::posix::PseudoTerminal pty_;
    std::unique_ptr<sim::NetworkListener> net_; // with --listen
    int fd_ = -1; // the line: pty master or the device
    bool onPty_ = true;
    bool linkMade_ = false;
    std::vector<uint8_t> rx_;
    int64_t lastRxUs_ = INT64_MIN; // the last byte a master sent
    int64_t firstRxUs_ = 0; // the arrival of the first byte of the frame being gathered
    int64_t gapUs_ = 0;
    std::vector<Output> outputs_; // by due time
    std::vector<uint8_t> sent_;   // of the burst going out, for the log
    int64_t lastSaidUs_ = INT64_MIN; // when the last reply bytes went toward the master
    // --lumps, --pieces: what stands between the line and the master.
    std::unique_ptr<sim::Handover> handover_;
    uint64_t handoverConnection_ = 0; // network: the connection its bytes are for
    int64_t nextStrayUs_ = INT64_MAX; // --stray-rest: the next tick
    // --tap: what a third device on the line hears.
    sim::posix::PseudoTerminal tapPty_;
    std::unique_ptr<sim::Tap> tap_;
    bool tapLinkMade_ = false;
    uint64_t tapWrittenTo_ = 0; // bytes a listener wrote to the tap
    // --second-master: another master on the same line.
    sim::posix::PseudoTerminal secondPty_;
    bool secondLinkMade_ = false;
    int64_t secondHeardUs_ = INT64_MIN; // the second master's last byte
    std::unique_ptr<sim::MeterPort> meter_; // with --meter-listen
    mutable std::vector<uint16_t> meterSeen_; // --meter-wired STATION:last: the outputs seen
    mutable int meterLast_ = 0;               // and the one that changed last
};

void Simulator::log(const char *kind, const std::string &text, int64_t atUs) const
{
    if (!options_.verbose)
        return;
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%.3f] ", double(atUs < 0 ? NowUs() : atUs) / 1000.0);
    WriteErr(stamp + std::string(kind) + " " + text);
}

bool Simulator::setUpModule()
{
    if (!bus_.setUp())
        return false;
    // Before the device line on stdout, so that a reader of both has them.
    for (size_t i = 0; i < bus_.size(); ++i)
        WriteErr(bus_.startLine(i));
    gapUs_ = sim::FrameGapUs(bus_.model(0).activeLine());
    return true;
}

bool Simulator::openLine()
{
    std::string error;
    const sim::LineSettings &line = bus_.model(0).activeLine();
    if (options_.listen)
        return openListener();
    if (!options_.device.empty()) {
        onPty_ = false;
        if (!sim::posix::OpenDevice(options_.device, line, fd_, error)) {
            WriteErr("tq08r-sim: " + error);
            return false;
        }
        std::printf("device: %s\n", options_.device.c_str());
        std::fflush(stdout);
        return true;
    }
    if (!sim::posix::OpenPseudoTerminal(line, pty_, error)) {
        WriteErr("tq08r-sim: " + error);
        return false;
    }
    fd_ = pty_.master;
    if (const auto &lumps = options_.line.lumps)
        handover_ = std::make_unique<sim::LatencyTimer>(int64_t(lumps->latencyMs) * 1000,
                                                        size_t(lumps->size));
    if (!options_.link.empty()) {
        if (!makeLink(options_.link, pty_.path))
            return false;
        linkMade_ = true;
    }
    std::printf("device: %s\n", pty_.path.c_str());
    std::fflush(stdout);
    return openTap() && openSecondMaster();
}

bool Simulator::openSecondMaster()
{
    if (options_.secondMaster.empty())
        return true;
    std::string error;
    if (!sim::posix::OpenPseudoTerminal(bus_.model(0).activeLine(), secondPty_, error)) {
        WriteErr("tq08r-sim: second master: " + error);
        return false;
    }
    if (!makeLink(options_.secondMaster, secondPty_.path))
        return false;
    secondLinkMade_ = true;
    std::printf("second master: %s\n", secondPty_.path.c_str());
    std::fflush(stdout);
    return true;
}

bool Simulator::makeLink(const std::string &link, const std::string &target)
{
    struct stat st {
    };
    if (lstat(link.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) {
            WriteErr("tq08r-sim: " + link + " exists and is not a link; left alone");
            return false;
        }
        ::unlink(link.c_str());
    }
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        WriteErr("tq08r-sim: link " + link + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

void Simulator::removeLink(const std::string &link, const std::string &target)
{
    // Only our own link: another simulator may have taken the name since.
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n > 0 && target == std::string(path, size_t(n)))
        ::unlink(link.c_str());
}

bool Simulator::openTap()
{
    if (options_.tap.empty())
        return true;
    std::string error;
    const sim::LineSettings &line = bus_.model(0).activeLine();
    if (!sim::posix::OpenPseudoTerminal(line, tapPty_, error)) {
        WriteErr("tq08r-sim: tap: " + error);
        return false;
    }
    if (!makeLink(options_.tap, tapPty_.path))
        return false;
    tapLinkMade_ = true;
    tap_ = std::make_unique<sim::Tap>(sim::CharTimeUs(line), sim::FrameGapUs(line), options_.tapLumps,
                                      seed());
    std::printf("tap: %s\n", tapPty_.path.c_str());
    std::fflush(stdout);
    return true;
}

// Puts what is due on the tap; a tap nobody reads drops what does not fit.
void Simulator::feedTap()
{
    if (!tap_)
        return;
    uint8_t junk[256];
    for (ssize_t n; (n = ::read(tapPty_.master, junk, sizeof junk)) > 0;)
        tapWrittenTo_ += uint64_t(n);
    const std::vector<uint8_t> bytes = tap_->Take(NowUs());
    if (!bytes.empty() && ::write(tapPty_.master, bytes.data(), bytes.size()) < 0 &&
        errno != EAGAIN)
        note(std::string("tap: ") + std::strerror(errno));
}

// The wired output's present value in mA or V (the meter's input).
std::optional<double> Simulator::wiredOutput(bool current) const
{
    const sim::MeterOptions &m = options_.meter;
    for (size_t i = 0; i < bus_.size(); ++i) {
        const sim::ModuleModel &model = bus_.model(i);
        if (m.station != 0 && model.activeLine().address != m.station)
            continue;
        std::vector<uint16_t> words;
        if (model.readHolding(uint16_t(sim::Reg::OutPresent), sim::kOutputChannels, words) !=
            sim::Ok)
            return std::nullopt;
        int ch = m.ch;
        if (ch < 0) {
            // Through a scanner: the output that changed last.
            for (int c = 0; c < sim::kOutputChannels; ++c) {
                if (meterSeen_.size() == words.size() && words[size_t(c)] != meterSeen_[size_t(c)])
                    meterLast_ = c;
            }
            meterSeen_ = words;
            ch = meterLast_;
        }
        const double raw = static_cast<int16_t>(words[size_t(ch)]);
        // 16000 stands for 20 mA or 10 V.
        return raw * (current ? 20.0 : 10.0) / tq08::FullScaleRaw;
    }
    return std::nullopt;
}

bool Simulator::openMeter()
{
    if (!options_.meter.listen)
        return true;
    meter_ = std::make_unique<sim::MeterPort>(
        options_.meter, [this](bool current) { return wiredOutput(current); }, seed() + 1,
        [this](const std::string &text) { note(text); });
    std::string error;
    if (!meter_->open(error)) {
        WriteErr("tq08r-sim: " + error);
        return false;
    }
    std::printf("meter listening: %s\n", meter_->url().c_str());
    std::fflush(stdout);
    return true;
}

bool Simulator::openListener()
{
    onPty_ = false;
    net_ = std::make_unique<sim::NetworkListener>([this](const std::string &text) { note(text); });
    std::string error;
    if (!net_->open(*options_.listen, error)) {
        WriteErr("tq08r-sim: " + error);
        return false;
    }
    if (const auto &pieces = options_.line.pieces)
        handover_ = std::make_unique<sim::PiecePacer>(int64_t(pieces->gapMs) * 1000,
                                                      size_t(pieces->size), gapUs_);
    std::printf("listening: %s\n", net_->url().c_str());
    std::fflush(stdout);
    return true;
}

// New clients, the client's bytes (RTU over TCP, framed by silence below) or
// its whole requests (Modbus TCP, answered at once).
void Simulator::serveNetwork(const std::vector<pollfd> &fds)
{
    const size_t before = rx_.size();
    const uint64_t connection = net_->connection();
    const int client = net_->client();
    std::vector<std::vector<uint8_t>> requests;
    net_->serve(fds, rx_, requests);
    if (rx_.size() != before) {
        lastRxUs_ = NowUs();
        if (before == 0)
            firstRxUs_ = lastRxUs_;
        // The device server's adapter echoes: what the client sent comes
        // back on its connection (not to a client that has just left).
        if (options_.line.echo && net_->client() == client && net_->connection() == connection)
            toMaster(rx_.data() + before, rx_.size() - before);
    }
    // A frame ends with its connection: bytes of a client that left are
    // never joined to the next client's.
    if (!rx_.empty() && (net_->client() != client || net_->connection() != connection)) {
        const std::vector<uint8_t> frame = std::move(rx_);
        rx_.clear();
        handleFrame(frame);
    }
    for (const std::vector<uint8_t> &adu : requests) {
        lastRxUs_ = NowUs();
        handleModbusTcp(adu);
    }
}

void Simulator::closeLine()
{
    if (linkMade_)
        removeLink(options_.link, pty_.path);
    if (tapLinkMade_)
        removeLink(options_.tap, tapPty_.path);
    if (tapPty_.slave >= 0)
        ::close(tapPty_.slave);
    if (tapPty_.master >= 0)
        ::close(tapPty_.master);
    tapPty_.slave = tapPty_.master = -1;
    if (secondLinkMade_)
        removeLink(options_.secondMaster, secondPty_.path);
    for (int *fd : {&secondPty_.slave, &secondPty_.master}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    if (tapWrittenTo_ > 0)
        WriteErr("tq08r-sim: the tap was written to: " + std::to_string(tapWrittenTo_) +
                 " bytes, ignored");
    if (pty_.slave >= 0)
        ::close(pty_.slave);
    if (fd_ >= 0)
        ::close(fd_);
    pty_.slave = fd_ = -1;
}

void Simulator::readLine()
{
    readFrom(fd_);
}

// Bytes a master put on the line; two masters share it, as on a pair.
// Whether there were any.
bool Simulator::readFrom(int fd)
{
    bool any = false;
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            any = true;
            if (rx_.empty())
                firstRxUs_ = NowUs();
            rx_.insert(rx_.end(), buf, buf + n);
            lastRxUs_ = NowUs();
            // An adapter whose receiver stays on while it sends: the master's
            // own bytes come straight back to it (a second master's adapter
            // does not echo).
            if (options_.line.echo && fd == fd_)
                toMaster(buf, size_t(n));
            if (tap_)
                tap_->Heard(buf, size_t(n), lastRxUs_);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return any;
    }
}

void Simulator::schedule(Output out)
{
    out.connection = net_ ? net_->connection() : 0;
    const auto at = std::upper_bound(outputs_.begin(), outputs_.end(), out.dueUs,
                                     [](int64_t due, const Output &o) { return due < o.dueUs; });
    outputs_.insert(at, std::move(out));
}

void Simulator::handleFrame(const std::vector<uint8_t> &frame)
{
    log("rx", Hex(frame), lastRxUs_); // stamped with the arrival of its last byte
    sim::ObservedLine seen;
    const bool observed = onPty_ && sim::posix::ObserveLine(fd_, seen);
    // Bytes that came at once (a pseudo-terminal, a TCP connection) were
    // not on a wire: the request ends no earlier than its own time on the
    // line after its first byte, and no module answers before that.
    int64_t endUs = lastRxUs_;
    if (options_.device.empty() && bus_.size() > 0)
        endUs = std::max(endUs, firstRxUs_ + static_cast<int64_t>(std::llround(
                                                 double(frame.size()) *
                                                 sim::CharTimeUs(bus_.model(0).activeLine()))));
    for (Output &out : bus_.answer(frame, observed ? &seen : nullptr, endUs, NowUs(), framer_))
        schedule(std::move(out));
}

// A request read by libmodbus's Modbus TCP server goes to the modules as a
// gateway passes it on: the unit identifier as the station address, the
// answers framed in Modbus TCP again.
void Simulator::handleModbusTcp(const std::vector<uint8_t> &adu)
{
    log("rx", Hex(adu), lastRxUs_);
    sim::ModbusTcpFramer framer(*net_, adu);
    for (Output &out : bus_.answer(framer.asFrame(), nullptr, lastRxUs_, NowUs(), framer))
        schedule(std::move(out));
}

// Bytes toward the (first) master, as its adapter or device server hands
// them on.
size_t Simulator::toMaster(const uint8_t *bytes, size_t n)
{
    if (!handover_)
        return writeMaster(bytes, n);
    if (net_ && net_->connection() != handoverConnection_) {
        handover_->Clear(); // what waited was for a connection that has gone
        handoverConnection_ = net_->connection();
    }
    if (net_ && net_->client() < 0)
        return 0;
    handover_->Put(bytes, n, NowUs());
    handOn();
    return n;
}

// What the adapter or the device server hands on now, each chunk in a write
// of its own (the listener's connection has Nagle off, so that each is a
// segment of its own).
void Simulator::handOn()
{
    if (!handover_)
        return;
    if (net_ && (net_->client() < 0 || net_->connection() != handoverConnection_)) {
        handover_->Clear();
        return;
    }
    for (const std::vector<uint8_t> &chunk : handover_->Take(NowUs()))
        writeMaster(chunk.data(), chunk.size());
}

// --stray-rest: a stray byte toward the master at each tick of its period
// that finds the line at rest: no request being heard, none and no reply
// within 3.5 character times, no reply due within them.
void Simulator::strayAtRest()
{
    if (!options_.line.strayRest || NowUs() < nextStrayUs_)
        return;
    const sim::StrayRest &stray = *options_.line.strayRest;
    const int64_t periodUs = int64_t(stray.periodMs) * 1000;
    // A request a master has just written is taken in first: a stray never
    // goes out in front of what the line already carries.
    if (net_ && net_->client() >= 0) {
        serveNetwork({pollfd{net_->client(), POLLIN, POLLIN}});
    } else if (!net_) {
        readLine();
        if (secondPty_.master >= 0 && readFrom(secondPty_.master))
            secondHeardUs_ = NowUs();
    }
    const int64_t now = NowUs();
    sim::LineMoments line;
    line.hearing = !rx_.empty();
    line.heardUs = lastRxUs_;
    line.saidUs = lastSaidUs_;
    line.nextDueUs = outputs_.empty() ? INT64_MAX : outputs_.front().dueUs;
    line.gapUs = gapUs_;
    line.charUs = std::llround(sim::CharTimeUs(bus_.model(0).activeLine()));
    // Nobody has the pseudo-terminal open while the strays before are still
    // unread there: a master that opens it later finds a few, as in an
    // adapter's buffer, not all that came since.
    const bool unheard = !net_ && sim::posix::Unread(pty_.slave) >= kMaxUnreadStrays;
    if (sim::AtRest(line, now) && !unheard)
        toMaster(&stray.value, 1);
    nextStrayUs_ += periodUs;
    if (nextStrayUs_ <= now)
        nextStrayUs_ = now + periodUs; // a loop that came late does not make up for it
}

size_t Simulator::writeMaster(const uint8_t *bytes, size_t n)
{
    const int fd = net_ ? net_->client() : fd_;
    if (fd < 0)
        return 0;
    size_t done = 0;
    const int64_t giveUpUs = NowUs() + 500000;
    while (done < n) {
        const ssize_t w = ::write(fd, bytes + done, n - done);
        if (w > 0) {
            done += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno == EAGAIN && NowUs() < giveUpUs) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        note("line does not take the answer; " + std::to_string(n - done) + " bytes dropped");
        break;
    }
    return done;
}

void Simulator::put(const std::vector<uint8_t> &bytes)
{
    const size_t done = toMaster(bytes.data(), bytes.size());
    if (!bytes.empty())
        lastSaidUs_ = NowUs();
    sent_.insert(sent_.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(done));
    // The second master hears every reply too, while it takes part: from its
    // first byte until it has been quiet for a second (the simulator holds
    // its terminal open, so replies put there while no program has it would
    // wait for the next one that opens it).
    if (secondPty_.master >= 0 && done > 0 && secondHeardUs_ != INT64_MIN &&
        NowUs() - secondHeardUs_ < 1000000 &&
        ::write(secondPty_.master, bytes.data(), done) < 0 && errno != EAGAIN)
        note(std::string("second master: ") + std::strerror(errno));
    if (tap_ && !net_)
        tap_->Said(bytes.data(), done, NowUs());
}

void Simulator::restart(size_t module)
{
    bus_.restart(module);
    const sim::LineSettings &line = bus_.model(module).activeLine();
    if (module == 0)
        gapUs_ = sim::FrameGapUs(line);
    note("restarted: " + line.describe());
    if (!onPty_ && !net_ && module == 0) {
        std::string error;
        if (!sim::posix::ConfigureLine(fd_, line, error))
            WriteErr("tq08r-sim: " + error);
    }
}

void Simulator::sendDue()
{
    while (!outputs_.empty() && outputs_.front().dueUs <= NowUs()) {
        const Output out = outputs_.front();
        outputs_.erase(outputs_.begin());
        // On the network an answer goes only to the connection that asked.
        const bool asked = !net_ || (net_->client() >= 0 && out.connection == net_->connection());
        if (!out.bytes.empty() && asked)
            put(out.bytes);
        if (asked && out.drop)
            net_->closeClient("dropped the connection instead of the answer");
        if (asked && out.stall)
            net_->stall();
        if (out.endsBurst && !sent_.empty()) {
            log("tx", Hex(sent_));
            sent_.clear();
        }
        for (size_t module : out.restarts)
            restart(module);
    }
}

int Simulator::run()
{
    if (!setUpModule())
        return 2;
    std::string error;
    if (!framer_.open(error)) {
        WriteErr("tq08r-sim: " + error);
        return 1;
    }
    if (!openLine() || !openMeter()) {
        closeLine();
        return 1;
    }
    for (size_t i = 0; i < bus_.size(); ++i)
        note("module up: " + bus_.model(i).activeLine().describe() + ", random ID " +
             std::to_string(bus_.model(i).randomId()));
    if (options_.line.any())
        note("line: " + options_.line.describe());
    if (options_.line.strayRest)
        nextStrayUs_ = NowUs() + int64_t(options_.line.strayRest->periodMs) * 1000;

    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    const pid_t parent = g_parent;

    int status = 0;
    while (!g_stop) {
        const int64_t gapEnd = options_.device.empty() ? gapUs_ : std::max<int64_t>(gapUs_, 20000);
        int64_t wake = INT64_MAX;
        if (!rx_.empty())
            wake = lastRxUs_ + gapEnd;
        if (!outputs_.empty())
            wake = std::min(wake, outputs_.front().dueUs);
        if (options_.exitWithParent)
            wake = std::min(wake, NowUs() + 250000);
        if (tap_)
            wake = std::min({wake, tap_->NextDueUs(), NowUs() + 100000});
        if (meter_)
            wake = std::min(wake, meter_->nextDueUs());
        if (handover_)
            wake = std::min(wake, handover_->NextDueUs());
        wake = std::min(wake, nextStrayUs_);
        timespec timeout{};
        timespec *ptimeout = nullptr;
        if (wake != INT64_MAX) {
            const int64_t us = std::max<int64_t>(0, wake - NowUs());
            timeout.tv_sec = us / 1000000;
            timeout.tv_nsec = (us % 1000000) * 1000;
            ptimeout = &timeout;
        }
        std::vector<pollfd> fds;
        if (net_)
            net_->addPollFds(fds);
        else
            fds.push_back({fd_, POLLIN, 0});
        const size_t secondAt = fds.size();
        if (secondPty_.master >= 0)
            fds.push_back({secondPty_.master, POLLIN, 0});
        if (meter_)
            meter_->addPollFds(fds);
        const int rc = ppoll(fds.data(), fds.size(), ptimeout, &waitMask);
        if (rc < 0 && errno != EINTR) {
            WriteErr(std::string("tq08r-sim: poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        const pollfd &p = fds.front();
        if (net_) {
            if (rc > 0)
                serveNetwork(fds);
        } else if (rc > 0 && (p.revents & POLLIN))
            readLine();
        if (secondPty_.master >= 0 && rc > 0 && (fds[secondAt].revents & POLLIN) &&
            readFrom(secondPty_.master))
            secondHeardUs_ = NowUs();
        if (!net_ && rc > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) &&
            !(p.revents & POLLIN)) {
            if (!onPty_) {
                WriteErr("tq08r-sim: the device went away");
                status = 1;
                break;
            }
            ::usleep(10000); // the pty has no reader for a moment; do not spin
        }
        if (!rx_.empty() && NowUs() - lastRxUs_ >= gapEnd) {
            const std::vector<uint8_t> frame = std::move(rx_);
            rx_.clear();
            handleFrame(frame);
        }
        sendDue();
        strayAtRest();
        handOn();
        feedTap();
        if (meter_)
            meter_->serve(fds, NowUs());
        if (options_.exitWithParent && getppid() != parent)
            break;
    }
    closeLine();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    g_parent = getppid();
    sim::Options options;
    std::string error;
    if (!sim::ParseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        WriteErr("tq08r-sim: " + error);
        return 2;
    }
    if (options.help) {
        std::fputs(sim::HelpText().c_str(), stdout);
        return 0;
    }
    struct sigaction sa {
    };
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Simulator simulator(options);
    return simulator.run();
}
