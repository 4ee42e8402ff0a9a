// tq08r-sim: the simulated module, or several on one RS-485 line, on a
// pseudo-terminal, a serial device or a TCP port. One thread: a poll loop
// gathers request frames (a frame ends after 3.5 character times of silence;
// on Modbus TCP libmodbus reads whole requests), has the modules on the line
// answer them (sim/bus.h) and puts scheduled output (late, split and paced
// answers) on the line when it is due.
#include <memory>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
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

// One RS-485 line: its modules, the pseudo-terminal, device or network port
// a master reaches them on, and what stands between (the line faults, a tap,
// a second master). Part of the simulator's one poll loop.
class Line
{
public:
    // A write to an output: the module of the line, the channel.
    using Written = std::function<void(size_t module, int ch)>;

    // `label`: how the log names the line ("line 2 "), empty for the first.
    Line(const sim::Options &options, std::string label, uint32_t seed, Written written)
        : options_(options), label_(std::move(label)), seed_(seed),
          bus_(options, seed, NowUs, [this](const std::string &text) { note(text); }, WriteErr),
          written_(std::move(written))
    {
    }

    // The modules set up and the line opened; false (after an error) when
    // it cannot be: `status` is then the simulator's exit status.
    bool open(int &status);
    void close() { closeLine(); }
    // When the line next needs the loop (INT64_MAX: only when bytes come).
    int64_t wakeUs() const;
    void addPollFds(std::vector<pollfd> &fds);
    // What came, what is due; false when the line went away (a device).
    bool serve(const std::vector<pollfd> &fds, int rc);
    const sim::Bus &bus() const { return bus_; }
    void note(const std::string &text) const { log("--", text); }
    // The pseudo-terminal's device, for the line on stdout.
    const std::string &devicePath() const { return pty_.path; }
    // Once every line is open: what the master connects to, on stdout.
    void announce() const;

private:
    uint32_t seed() const { return seed_; }
    void log(const char *kind, const std::string &text, int64_t atUs = -1) const;
    int64_t gapEndUs() const;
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
    bool makeLink(const std::string &link, const std::string &target);
    void removeLink(const std::string &link, const std::string &target);

    sim::Options options_;
    std::string label_;
    uint32_t seed_;
    sim::Bus bus_;
    Written written_;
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
    // Where the line's fds are in the poll set, or -1.
    int lineAt_ = -1;
    int secondAt_ = -1;
    // A pseudo-terminal nobody has open: not polled until then (it reports
    // its hang-up at once), so that the other lines are served meanwhile.
    int64_t hungUpUntilUs_ = 0;
    std::string announcement_; // the lines on stdout, once every line is open
};

void Line::log(const char *kind, const std::string &text, int64_t atUs) const
{
    if (!options_.verbose)
        return;
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%.3f] ", double(atUs < 0 ? NowUs() : atUs) / 1000.0);
    WriteErr(stamp + label_ + std::string(kind) + " " + text);
}

bool Line::setUpModule()
{
    if (!bus_.setUp())
        return false;
    // Before the device line on stdout, so that a reader of both has them.
    for (size_t i = 0; i < bus_.size(); ++i) {
        WriteErr(label_.empty() ? bus_.startLine(i)
                                : label_.substr(0, label_.size() - 1) + ": " + bus_.startLine(i));
        bus_.model(i).onOutputWritten = [this, i](int ch) { written_(i, ch); };
    }
    gapUs_ = sim::FrameGapUs(bus_.model(0).activeLine());
    return true;
}

bool Line::openLine()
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
        announcement_ += "device: " + options_.device + "\n";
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
    // The first line's device; each line after it by its number.
    announcement_ += (label_.empty() ? "device: " : label_.substr(0, label_.size() - 1) + ": ") +
                     pty_.path + "\n";
    return openTap() && openSecondMaster();
}

bool Line::openSecondMaster()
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
    announcement_ += "second master: " + secondPty_.path + "\n";
    return true;
}

bool Line::makeLink(const std::string &link, const std::string &target)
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

void Line::removeLink(const std::string &link, const std::string &target)
{
    // Only our own link: another simulator may have taken the name since.
    char path[PATH_MAX] = {};
    const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
    if (n > 0 && target == std::string(path, size_t(n)))
        ::unlink(link.c_str());
}

bool Line::openTap()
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
    announcement_ += "tap: " + tapPty_.path + "\n";
    return true;
}

// Puts what is due on the tap; a tap nobody reads drops what does not fit.
void Line::feedTap()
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

bool Line::openListener()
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
    announcement_ += "listening: " + net_->url() + "\n";
    return true;
}

// New clients, the client's bytes (RTU over TCP, framed by silence below) or
// its whole requests (Modbus TCP, answered at once).
void Line::serveNetwork(const std::vector<pollfd> &fds)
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

void Line::closeLine()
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

void Line::readLine()
{
    readFrom(fd_);
}

// Bytes a master put on the line; two masters share it, as on a pair.
// Whether there were any.
bool Line::readFrom(int fd)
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

void Line::schedule(Output out)
{
    out.connection = net_ ? net_->connection() : 0;
    const auto at = std::upper_bound(outputs_.begin(), outputs_.end(), out.dueUs,
                                     [](int64_t due, const Output &o) { return due < o.dueUs; });
    outputs_.insert(at, std::move(out));
}

void Line::handleFrame(const std::vector<uint8_t> &frame)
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
void Line::handleModbusTcp(const std::vector<uint8_t> &adu)
{
    log("rx", Hex(adu), lastRxUs_);
    sim::ModbusTcpFramer framer(*net_, adu);
    for (Output &out : bus_.answer(framer.asFrame(), nullptr, lastRxUs_, NowUs(), framer))
        schedule(std::move(out));
}

// Bytes toward the (first) master, as its adapter or device server hands
// them on.
size_t Line::toMaster(const uint8_t *bytes, size_t n)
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
void Line::handOn()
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
void Line::strayAtRest()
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

size_t Line::writeMaster(const uint8_t *bytes, size_t n)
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

void Line::put(const std::vector<uint8_t> &bytes)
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

void Line::restart(size_t module)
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

void Line::sendDue()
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

bool Line::open(int &status)
{
    if (!setUpModule()) {
        status = 2;
        return false;
    }
    std::string error;
    if (!framer_.open(error)) {
        WriteErr("tq08r-sim: " + error);
        status = 1;
        return false;
    }
    if (!openLine()) {
        closeLine();
        status = 1;
        return false;
    }
    for (size_t i = 0; i < bus_.size(); ++i)
        note("module up: " + bus_.model(i).activeLine().describe() + ", random ID " +
             std::to_string(bus_.model(i).randomId()));
    if (options_.line.any())
        note("line: " + options_.line.describe());
    if (options_.line.strayRest)
        nextStrayUs_ = NowUs() + int64_t(options_.line.strayRest->periodMs) * 1000;
    return true;
}

void Line::announce() const
{
    std::fputs(announcement_.c_str(), stdout);
    std::fflush(stdout);
}

int64_t Line::gapEndUs() const
{
    return options_.device.empty() ? gapUs_ : std::max<int64_t>(gapUs_, 20000);
}

int64_t Line::wakeUs() const
{
    int64_t wake = INT64_MAX;
    if (!rx_.empty())
        wake = lastRxUs_ + gapEndUs();
    if (!outputs_.empty())
        wake = std::min(wake, outputs_.front().dueUs);
    if (tap_)
        wake = std::min({wake, tap_->NextDueUs(), NowUs() + 100000});
    if (handover_)
        wake = std::min(wake, handover_->NextDueUs());
    wake = std::min(wake, nextStrayUs_);
    if (hungUpUntilUs_ > NowUs())
        wake = std::min(wake, hungUpUntilUs_);
    return wake;
}

void Line::addPollFds(std::vector<pollfd> &fds)
{
    lineAt_ = secondAt_ = -1;
    if (net_) {
        net_->addPollFds(fds);
    } else if (NowUs() >= hungUpUntilUs_) {
        lineAt_ = int(fds.size());
        fds.push_back({fd_, POLLIN, 0});
    }
    if (secondPty_.master >= 0) {
        secondAt_ = int(fds.size());
        fds.push_back({secondPty_.master, POLLIN, 0});
    }
}

bool Line::serve(const std::vector<pollfd> &fds, int rc)
{
    if (net_) {
        if (rc > 0)
            serveNetwork(fds);
    } else if (rc > 0 && lineAt_ >= 0 && (fds[size_t(lineAt_)].revents & POLLIN)) {
        readLine();
    }
    if (secondAt_ >= 0 && rc > 0 && (fds[size_t(secondAt_)].revents & POLLIN) &&
        readFrom(secondPty_.master))
        secondHeardUs_ = NowUs();
    if (!net_ && lineAt_ >= 0 && rc > 0) {
        const short revents = fds[size_t(lineAt_)].revents;
        if ((revents & (POLLERR | POLLHUP | POLLNVAL)) && !(revents & POLLIN)) {
            if (!onPty_) {
                WriteErr("tq08r-sim: the device went away");
                return false;
            }
            // The pty has no reader for a moment: do not spin on it.
            hungUpUntilUs_ = NowUs() + 10000;
        }
    }
    if (!rx_.empty() && NowUs() - lastRxUs_ >= gapEndUs()) {
        const std::vector<uint8_t> frame = std::move(rx_);
        rx_.clear();
        handleFrame(frame);
    }
    sendDue();
    strayAtRest();
    handOn();
    feedTap();
    return true;
}

// The simulator: its lines, and the bench meter wired to an output of one of
// them, in one poll loop.
class Simulator
{
public:
    explicit Simulator(const sim::Options &options);
    int run();

private:
    std::optional<double> wiredOutput(bool current) const;
    bool openMeter();
    void note(const std::string &text) const;
    void written(size_t line, size_t module, int ch);

    sim::Options options_;
    uint32_t seed_;
    std::vector<std::unique_ptr<Line>> lines_;
    std::unique_ptr<sim::MeterPort> meter_; // with --meter-listen
    // The output written last anywhere, and each module's (line, module).
    struct WiredAt {
        size_t line = 0;
        size_t module = 0;
        int ch = 0;
    };
    std::optional<WiredAt> lastWritten_;
    std::map<std::pair<size_t, size_t>, int> lastWrittenOf_;
};

// The options of a line after the first: its link and modules, the
// single-module options as their defaults (a state file only by state=);
// the first line's own (its faults, tap, second master) stay with it.
sim::Options LineOptions(const sim::Options &options, const sim::ExtraLine &line)
{
    sim::Options o = options;
    o.link = line.path;
    o.modules = line.modules;
    o.state.clear();
    o.tap.clear();
    o.tapLumps = false;
    o.secondMaster.clear();
    o.line = sim::LineFaults{};
    o.meter = sim::MeterOptions{};
    o.lines.clear();
    return o;
}

Simulator::Simulator(const sim::Options &options)
    : options_(options), seed_(options.seed ? *options.seed : std::random_device{}())
{
    auto hook = [this](size_t line) {
        return [this, line](size_t module, int ch) { written(line, module, ch); };
    };
    lines_.push_back(std::make_unique<Line>(options_, std::string(), seed_, hook(0)));
    for (size_t n = 0; n < options_.lines.size(); ++n)
        lines_.push_back(std::make_unique<Line>(
            LineOptions(options_, options_.lines[n]), "line " + std::to_string(n + 2) + " ",
            seed_ + uint32_t(n + 1) * 0x10000u, hook(n + 1)));
}

void Simulator::note(const std::string &text) const
{
    if (!options_.verbose)
        return;
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%.3f] -- ", double(NowUs()) / 1000.0);
    WriteErr(stamp + text);
}

void Simulator::written(size_t line, size_t module, int ch)
{
    lastWritten_ = WiredAt{line, module, ch};
    lastWrittenOf_[{line, module}] = ch;
}

// The wired output's present value in mA or V (the meter's input), with the
// output's own error.
std::optional<double> Simulator::wiredOutput(bool current) const
{
    const sim::MeterOptions &m = options_.meter;
    WiredAt at;
    if (m.ch == sim::kWiredLastAnywhere) {
        // Through a scanner across the lines: the output written last.
        if (lastWritten_)
            at = *lastWritten_;
    } else {
        const sim::Bus &bus = lines_.front()->bus();
        size_t i = 0;
        while (i < bus.size() && m.station != 0 && bus.model(i).activeLine().address != m.station)
            ++i;
        if (i == bus.size())
            return std::nullopt;
        at.module = i;
        at.ch = m.ch;
        if (m.ch == sim::kWiredLastOfStation) {
            // Through a scanner at that station: its output written last.
            const auto it = lastWrittenOf_.find({0, i});
            at.ch = it == lastWrittenOf_.end() ? 0 : it->second;
        }
    }
    const sim::Bus &bus = lines_[at.line]->bus();
    std::vector<uint16_t> words;
    if (bus.model(at.module).readHolding(uint16_t(sim::Reg::OutPresent), sim::kOutputChannels,
                                         words) != sim::Ok)
        return std::nullopt;
    return sim::OutputSignal(static_cast<int16_t>(words[size_t(at.ch)]), current,
                             bus.outputErrors(at.module), at.ch);
}

bool Simulator::openMeter()
{
    if (!options_.meter.listen)
        return true;
    meter_ = std::make_unique<sim::MeterPort>(
        options_.meter, [this](bool current) { return wiredOutput(current); }, seed_ + 1,
        [this](const std::string &text) { note(text); });
    std::string error;
    if (!meter_->open(error)) {
        WriteErr("tq08r-sim: " + error);
        return false;
    }
    return true;
}

int Simulator::run()
{
    int status = 0;
    size_t opened = 0;
    for (; opened < lines_.size(); ++opened) {
        if (!lines_[opened]->open(status))
            break;
    }
    if (opened < lines_.size() || !openMeter()) {
        for (size_t i = 0; i < opened; ++i)
            lines_[i]->close();
        return status ? status : 1;
    }
    // The lines after the first before the first line's device, which a
    // reader may take as the sign that all are there; the meter after it.
    for (size_t i = 1; i < lines_.size(); ++i)
        lines_[i]->announce();
    lines_.front()->announce();
    if (meter_) {
        std::printf("meter listening: %s\n", meter_->url().c_str());
        std::fflush(stdout);
    }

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

    while (!g_stop) {
        int64_t wake = INT64_MAX;
        for (const auto &line : lines_)
            wake = std::min(wake, line->wakeUs());
        if (options_.exitWithParent)
            wake = std::min(wake, NowUs() + 250000);
        if (meter_)
            wake = std::min(wake, meter_->nextDueUs());
        timespec timeout{};
        timespec *ptimeout = nullptr;
        if (wake != INT64_MAX) {
            const int64_t us = std::max<int64_t>(0, wake - NowUs());
            timeout.tv_sec = us / 1000000;
            timeout.tv_nsec = (us % 1000000) * 1000;
            ptimeout = &timeout;
        }
        std::vector<pollfd> fds;
        for (const auto &line : lines_)
            line->addPollFds(fds);
        if (meter_)
            meter_->addPollFds(fds);
        const int rc = ppoll(fds.data(), fds.size(), ptimeout, &waitMask);
        if (rc < 0 && errno != EINTR) {
            WriteErr(std::string("tq08r-sim: poll: ") + std::strerror(errno));
            status = 1;
            break;
        }
        bool gone = false;
        for (const auto &line : lines_)
            gone = !line->serve(fds, rc) || gone;
        if (gone) {
            status = 1;
            break;
        }
        if (meter_)
            meter_->serve(fds, NowUs());
        if (options_.exitWithParent && getppid() != parent)
            break;
    }
    for (const auto &line : lines_)
        line->close();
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
