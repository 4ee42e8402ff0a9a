#include "sim/posix_line.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace sim::posix
{

namespace
{

struct SpeedRow {
    int32_t rate;
    speed_t code;
};

constexpr SpeedRow kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

bool SpeedCode(int32_t rate, speed_t &code)
{
    for (const SpeedRow &row : kSpeeds) {
        if (row.rate == rate) {
            code = row.code;
            return true;
        }
    }
    return false;
}

// A code outside the table gives 0, which ObserveLine then passes on as the rate.
int32_t RateOfCode(speed_t code)
{
    for (const SpeedRow &row : kSpeeds) {
        if (row.code == code)
            return row.rate;
    }
    return 0;
}

// Reads errno, so it must run right after the failed call, before another one can overwrite the
// value.
std::string Errno(const std::string &what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

bool ConfigureLine(int fd, const LineSettings &line, std::string &error)
{
    termios t{};
    if (tcgetattr(fd, &t) != 0) {
        error = Errno("tcgetattr");
        return false;
    }
    cfmakeraw(&t);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
    t.c_cflag &= ~CRTSCTS;
#endif
    // CLOCAL makes the line ignore modem control signals; CREAD enables the receiver.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (line.parityCode == 1)
        t.c_cflag |= PARENB | PARODD;
    else if (line.parityCode == 2)
        t.c_cflag |= PARENB;
    if (line.stopCode != 0)
        t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with whatever has arrived, even if that is nothing.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    // B38400 is a stand-by for rates without a constant. For 43000 the lookup fails and leaves it
    // in place, tcsetattr applies it with the framing, and WriteCustomRate then replaces only the
    // rate. That call must stay last, since tcsetattr would set 38400 again.
    speed_t code = B38400;
    const bool standard = SpeedCode(line.baudRate(), code);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        error = Errno("tcsetattr");
        return false;
    }
    if (!standard && !WriteCustomRate(fd, line.baudRate())) {
        error = "this system cannot set " + std::to_string(line.baudRate()) + " bit/s";
        return false;
    }
    return true;
}

bool OpenPseudoTerminal(const LineSettings &line, PseudoTerminal &pty, std::string &error)
{
    char name[256] = {};
    if (openpty(&pty.master, &pty.slave, name, nullptr, nullptr) != 0) {
        error = Errno("openpty");
        return false;
    }
    pty.path = name;
    fcntl(pty.master, F_SETFD, FD_CLOEXEC);
    fcntl(pty.slave, F_SETFD, FD_CLOEXEC);
    fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    // Raw from the start: with the terminal defaults (echo, line editing) the
    // module's own answers would come back to it while nobody else has the
    // device open.
    return ConfigureLine(pty.slave, line, error);
}

bool OpenDevice(const std::string &path, const LineSettings &line, int &fd, std::string &error)
{
    // O_NOCTTY keeps the device from becoming the process's controlling terminal.
    fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = Errno(path);
        return false;
    }
    if (!isatty(fd)) {
        error = path + " is not a serial device";
        ::close(fd);
        fd = -1;
        return false;
    }
    if (!ConfigureLine(fd, line, error)) {
        ::close(fd);
        fd = -1;
        return false;
    }
    // Drops bytes queued before the new settings took effect.
    tcflush(fd, TCIOFLUSH);
    return true;
}

int Unread(int fd)
{
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

bool ObserveLine(int masterFd, ObservedLine &observed)
{
    termios t{};
    if (tcgetattr(masterFd, &t) != 0)
        return false;
    observed.twoStopBits = (t.c_cflag & CSTOPB) != 0;
    int32_t rate = 0;
    // The numeric rate is tried first because it also covers rates the table lacks.
    if (!ReadLineRate(masterFd, rate))
        rate = RateOfCode(cfgetospeed(&t));
    observed.baudRate = rate;
    return true;
}

} // namespace sim::posix
