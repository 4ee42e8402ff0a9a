// Line rates through the Linux termios2 interface, which carries the rate as
// a number: the module's 43000 and 56000 bit/s have no Bxxx constant. Kept
// apart because <asm/termbits.h> clashes with <termios.h>.
#include <cstdint>

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);
#endif

namespace sim::posix
{

bool ReadLineRate(int fd, int32_t &rate)
{
#ifdef __linux__
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    rate = int32_t(t.c_ospeed);
    return rate > 0;
#else
    (void)fd;
    (void)rate;
    return false;
#endif
}

bool WriteCustomRate(int fd, int32_t rate)
{
#ifdef __linux__
    termios2 t{};
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = speed_t(rate);
    t.c_ospeed = speed_t(rate);
    return ioctl(fd, TCSETS2, &t) == 0;
#else
    (void)fd;
    (void)rate;
    return false;
#endif
}

} // namespace sim::posix
