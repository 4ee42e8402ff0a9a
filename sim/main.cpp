// tq08r-sim: the simulated module on a pseudo-terminal, a serial device or a
// TCP port. One thread: a poll loop gathers request frames (a frame ends after
// 3.5 character times of silence; on Modbus TCP libmodbus reads whole
// requests), answers them from the register model and puts scheduled output
// (late and split answers) on the line when it is due.
#include <memory>
#include <algorithm>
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

#include "sim/faults.h"
#include "sim/line_check.h"
#include "sim/modbus_framer.h"
#include "sim/modbus_pdu.h"
#include "sim/module_model.h"
#include "sim/network_listener.h"
#include "sim/options.h"
#include "sim/posix_line.h"
#include "sim/state_file.h"

namespace
{

volatile sig_atomic_t g_stop = 0;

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

struct Output {
    int64_t dueUs = 0;
    std::vector<uint8_t> bytes;
    bool restartAfter = false;
    uint64_t connection = 0; // on the network: the connection it answers
};

class Simulator
{
public:
    explicit Simulator(const sim::Options &options)
        : options_(options), model_([] { return NowUs() / 1000; }, seed()), noise_(seed() ^ 0x5EED)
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
    void handleFrame(const std::vector<uint8_t> &frame);
    void handleModbusTcp(const std::vector<uint8_t> &adu);
    void answer(uint8_t address, const std::vector<uint8_t> &request,
                const std::vector<uint8_t> *adu);
    bool openListener();
    void serveNetwork(const std::vector<pollfd> &fds);
    void schedule(Output out);
    void sendDue();
    void put(const std::vector<uint8_t> &bytes);
    void restart();

    sim::Options options_;
    uint32_t seedFromDevice_ = std::random_device{}();
    sim::ModuleModel model_;
    std::mt19937 noise_;
    sim::FaultPlan faults_;
    sim::ModbusFramer framer_;
    sim::posix::PseudoTerminal pty_;
    std::unique_ptr<sim::NetworkListener> net_; // with --listen
    int fd_ = -1; // the line: pty master or the device
    bool onPty_ = true;
    bool linkMade_ = false;
    std::vector<uint8_t> rx_;
    int64_t lastRxUs_ = 0;
    int64_t gapUs_ = 0;
    std::vector<Output> outputs_; // by due time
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
    model_.setResetWindowMs(options_.resetWindowMs);
    model_.setWords(options_.words);
    if (!options_.state.empty()) {
        std::map<uint16_t, uint16_t> stored;
        bool exists = false;
        std::string error;
        if (!sim::ReadStateFile(options_.state, stored, exists, error) ||
            !model_.loadNonVolatile(stored, error)) {
            WriteErr("tq08r-sim: state file " + error);
            return false;
        }
    }
    sim::LineSettings line = model_.storedLine();
    if (options_.address)
        line.address = *options_.address;
    if (options_.baudCode)
        line.baudCode = *options_.baudCode;
    if (options_.stopCode)
        line.stopCode = *options_.stopCode;
    if (options_.parityCode)
        line.parityCode = *options_.parityCode;
    model_.setStoredLine(line);
    if (!options_.state.empty()) {
        const std::string path = options_.state;
        auto save = [this, path] {
            std::string error;
            if (!sim::WriteStateFile(path, model_.nonVolatile(), error))
                WriteErr("tq08r-sim: cannot keep the state: " + error);
        };
        save();
        model_.onNonVolatileChanged = save;
    }
    model_.powerUp();
    for (const sim::Fault &f : options_.faults)
        faults_.add(f);
    gapUs_ = sim::FrameGapUs(model_.activeLine());
    return true;
}

bool Simulator::openLine()
{
    std::string error;
    const sim::LineSettings &line = model_.activeLine();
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
    if (!options_.link.empty()) {
        struct stat st {
        };
        if (lstat(options_.link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode)) {
                WriteErr("tq08r-sim: " + options_.link + " exists and is not a link; left alone");
                return false;
            }
            ::unlink(options_.link.c_str());
        }
        if (::symlink(pty_.path.c_str(), options_.link.c_str()) != 0) {
            WriteErr("tq08r-sim: link " + options_.link + ": " + std::strerror(errno));
            return false;
        }
        linkMade_ = true;
    }
    std::printf("device: %s\n", pty_.path.c_str());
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
    if (rx_.size() != before)
        lastRxUs_ = NowUs();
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
    if (linkMade_) {
        // Only our own link: another simulator may have taken the name since.
        char target[PATH_MAX] = {};
        const ssize_t n = ::readlink(options_.link.c_str(), target, sizeof target - 1);
        if (n > 0 && pty_.path == std::string(target, size_t(n)))
            ::unlink(options_.link.c_str());
    }
    if (pty_.slave >= 0)
        ::close(pty_.slave);
    if (fd_ >= 0)
        ::close(fd_);
    pty_.slave = fd_ = -1;
}

void Simulator::readLine()
{
    uint8_t buf[512];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) {
            rx_.insert(rx_.end(), buf, buf + n);
            lastRxUs_ = NowUs();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return;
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
    const sim::LineSettings line = model_.activeLine();
    if (onPty_) {
        sim::ObservedLine seen;
        if (sim::posix::ObserveLine(fd_, seen) && !sim::LineReaches(line, seen)) {
            note("ignored: sent at " + std::to_string(seen.baudRate) + " bit/s with " +
                 (seen.twoStopBits ? "2 stop bits" : "1 stop bit") + ", the module listens at " +
                 line.describe());
            return;
        }
    }
    if (frame.size() < 4 || frame.size() > 256) {
        note("ignored: " + std::to_string(frame.size()) + " bytes cannot be a request");
        return;
    }
    if (frame[0] != line.address && frame[0] != 0) {
        note("ignored: for station " + std::to_string(frame[0]) + ", this is station " +
             std::to_string(line.address));
        return;
    }
    if (!framer_.crcMatches(frame)) {
        note("ignored: CRC error");
        return;
    }
    answer(uint8_t(line.address), std::vector<uint8_t>(frame.begin() + 1, frame.end() - 2),
           nullptr);
}

// A request read by libmodbus's Modbus TCP server: the unit identifier takes
// the place of the station address, as a gateway passes it on.
void Simulator::handleModbusTcp(const std::vector<uint8_t> &adu)
{
    log("rx", Hex(adu), lastRxUs_);
    const int address = model_.activeLine().address;
    if (adu[6] != address && adu[6] != 0) {
        note("ignored: for unit " + std::to_string(adu[6]) + ", this is station " +
             std::to_string(address));
        return;
    }
    answer(uint8_t(address), std::vector<uint8_t>(adu.begin() + 7, adu.end()), &adu);
}

// Carries a request out and schedules the answer, spoilt as a fault asks.
// `adu` is the Modbus TCP request it came in, or null for an RTU frame.
void Simulator::answer(uint8_t address, const std::vector<uint8_t> &request,
                       const std::vector<uint8_t> *adu)
{
    std::vector<uint8_t> answer = sim::AnswerPdu(model_, request);
    const bool restartAfter = model_.takeRestartRequest();
    const std::optional<sim::Fault> fault = faults_.next();
    const int64_t now = NowUs();

    if (fault && fault->kind == sim::FaultKind::Exception)
        answer = sim::ExceptionPdu(request[0], uint8_t(fault->value));
    std::vector<uint8_t> reply;
    if (adu ? !net_->frameReply(*adu, answer, reply) : !framer_.frame(address, answer, reply)) {
        note("no answer: libmodbus could not frame it");
        schedule({now, {}, restartAfter});
        return;
    }
    if (!fault) {
        schedule({now, reply, restartAfter});
        return;
    }
    note(std::string("fault ") + sim::FaultName(fault->kind) +
         (fault->value ? "=" + std::to_string(fault->value) : std::string()) + " on this answer");
    switch (fault->kind) {
    case sim::FaultKind::Silent: schedule({now, {}, restartAfter}); break;
    case sim::FaultKind::Late:
        schedule({now + int64_t(fault->value) * 1000, reply, restartAfter});
        break;
    case sim::FaultKind::BadCrc: {
        // Modbus TCP has no CRC: its fixed protocol identifier is spoilt.
        const size_t at = adu ? 2 : reply.size() - 2;
        reply[at] ^= 0xFF;
        reply[at + 1] ^= 0xFF;
        schedule({now, reply, restartAfter});
        break;
    }
    case sim::FaultKind::Split: {
        const auto half = reply.begin() + std::ptrdiff_t(reply.size() / 2);
        schedule({now, std::vector<uint8_t>(reply.begin(), half), false});
        schedule({now + int64_t(fault->value) * 1000, std::vector<uint8_t>(half, reply.end()),
                  restartAfter});
        break;
    }
    case sim::FaultKind::Exception: schedule({now, reply, restartAfter}); break;
    case sim::FaultKind::Noise: {
        std::vector<uint8_t> noise(size_t(fault->value));
        for (uint8_t &b : noise)
            b = uint8_t(std::uniform_int_distribution<int>(0, 255)(noise_));
        schedule({now, noise, restartAfter});
        break;
    }
    case sim::FaultKind::Drop:
        net_->closeClient("dropped the connection instead of the answer");
        schedule({now, {}, restartAfter});
        break;
    case sim::FaultKind::Stall:
        net_->stall();
        schedule({now, {}, restartAfter});
        break;
    }
}

void Simulator::put(const std::vector<uint8_t> &bytes)
{
    const int fd = net_ ? net_->client() : fd_;
    size_t done = 0;
    const int64_t giveUpUs = NowUs() + 500000;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && NowUs() < giveUpUs) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 20);
            continue;
        }
        note("line does not take the answer; " + std::to_string(bytes.size() - done) +
             " bytes dropped");
        break;
    }
    log("tx", Hex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::ptrdiff_t(done))));
}

void Simulator::restart()
{
    model_.powerUp();
    const sim::LineSettings &line = model_.activeLine();
    gapUs_ = sim::FrameGapUs(line);
    note("restarted: " + line.describe());
    if (!onPty_ && !net_) {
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
        if (!out.bytes.empty() &&
            (!net_ || (net_->client() >= 0 && out.connection == net_->connection())))
            put(out.bytes);
        if (out.restartAfter)
            restart();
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
    if (!openLine()) {
        closeLine();
        return 1;
    }
    note("module up: " + model_.activeLine().describe() + ", random ID " +
         std::to_string(model_.randomId()));

    sigset_t blocked, waitMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGHUP);
    sigprocmask(SIG_BLOCK, &blocked, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    sigdelset(&waitMask, SIGHUP);
    const pid_t parent = getppid();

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
        if (options_.exitWithParent && getppid() != parent)
            break;
    }
    closeLine();
    return status;
}

} // namespace

int main(int argc, char **argv)
{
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
