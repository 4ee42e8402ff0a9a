#include "meter/watchdog.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

namespace tq08meter
{

namespace
{

volatile sig_atomic_t g_fired = 0;
struct sigaction g_before {};
int g_armed = 0;

void Nothing(int number, siginfo_t *info, void *context)
{
    // A SIGALRM that someone sent (kill, sigqueue) is not the watchdog's
    // timer, which the kernel raises: it goes to the handler there was
    // before (the command's, which ends the command as Ctrl+C does).
    const bool sent = info && (info->si_code == SI_USER || info->si_code == SI_QUEUE);
    if (sent && (g_before.sa_flags & SA_SIGINFO) && g_before.sa_sigaction) {
        g_before.sa_sigaction(number, info, context);
        return;
    }
    if (sent && !(g_before.sa_flags & SA_SIGINFO) && g_before.sa_handler != SIG_DFL) {
        if (g_before.sa_handler != SIG_IGN)
            g_before.sa_handler(number);
        return;
    }
    g_fired = 1;
}

} // namespace

Watchdog::Watchdog()
{
    // Without SA_RESTART: a blocked recv() returns EINTR.
    struct sigaction sa {};
    sa.sa_sigaction = Nothing;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    if (g_armed++ == 0)
        sigaction(SIGALRM, &sa, &g_before);
}

Watchdog::~Watchdog()
{
    Disarm();
    if (--g_armed == 0)
        sigaction(SIGALRM, &g_before, nullptr);
}

void Watchdog::Arm(int ms)
{
    itimerval t{};
    t.it_value.tv_sec = ms / 1000;
    // A first expiry of zero would leave the timer off, hence one microsecond for 0. 1500 ms gives
    // 1 s and 500000 µs.
    t.it_value.tv_usec = (ms % 1000) * 1000 + (ms <= 0 ? 1 : 0);
    // Then often: the driver asks again (up to a hundred times for *OPC?),
    // and each of those waits must end soon too.
    t.it_interval.tv_usec = 20000;
    g_fired = 0;
    setitimer(ITIMER_REAL, &t, nullptr);
}

bool Watchdog::Fired() const
{
    return g_fired != 0;
}

void Watchdog::Disarm()
{
    itimerval t{};
    setitimer(ITIMER_REAL, &t, nullptr);
}

void IgnoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

OpenSockets OpenSockets::Now()
{
    OpenSockets s;
    for (int fd = 0; fd < 1024; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode))
            s.bits[fd / 64] |= 1ull << (fd % 64);
    }
    return s;
}

int OpenSockets::NewIn(const OpenSockets &after) const
{
    for (int fd = 0; fd < 1024; ++fd) {
        const unsigned long long bit = 1ull << (fd % 64);
        if ((after.bits[fd / 64] & bit) && !(bits[fd / 64] & bit))
            return fd;
    }
    return -1;
}

bool PeerClosed(int fd)
{
    if (fd < 0)
        return false;
    char c;
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    // Zero is an orderly close; EAGAIN only means that nothing is waiting. MSG_PEEK leaves any
    // byte for the driver.
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

} // namespace tq08meter
