#pragma once

// What the meter module needs of the operating system beyond libsigrok:
// a talk with a meter that never ends. libsigrok reads a SCPI meter on a
// raw TCP socket with a blocking recv(): a meter that takes a question and
// never answers would hold the program there for good. While armed, the
// watchdog interrupts such a wait once the time has passed (and every half
// fiftieth of a second after), so that the read fails and the driver gives up. Its
// timer is SIGALRM; a SIGALRM someone sends meanwhile goes on to the handler
// there was before (the command's). The system calls stay in this one file's
// implementation.
namespace tq08meter
{

class Watchdog
{
public:
    Watchdog();
    ~Watchdog(); // disarmed
    // From now, `ms` until the first interruption.
    void Arm(int ms);
    void Disarm();
    // Whether it interrupted a wait since it was last armed.
    bool Fired() const;
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
};

// A write to a connection the meter closed fails instead of ending the
// program (libsigrok sends without MSG_NOSIGNAL).
void IgnoreBrokenPipes();

// The sockets open now, to tell the one a driver opened afterwards.
struct OpenSockets {
    static OpenSockets Now();
    // The socket in `after` that is not in this set; -1 when none is.
    int NewIn(const OpenSockets &after) const;
    unsigned long long bits[16] = {}; // descriptors 0 to 1023
};

// Whether the other end closed the connection on socket `fd`.
bool PeerClosed(int fd);

} // namespace tq08meter
