#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/meter.h"

struct pollfd;

namespace sim
{

// The simulated meter on a TCP port, as a bench meter's SCPI socket: one
// client at a time, commands as lines, each answer a line sent in one piece
// when it is due. Part of the simulator's one poll loop.
class MeterPort
{
public:
    using Note = std::function<void(const std::string &)>;

    MeterPort(const MeterOptions &options, SimMeter::Source source, uint32_t seed, Note note);
    ~MeterPort();
    MeterPort(const MeterPort &) = delete;
    MeterPort &operator=(const MeterPort &) = delete;

    bool open(std::string &error);
    std::string url() const; // with the real port

    void addPollFds(std::vector<pollfd> &fds) const;
    // Takes a client, reads its lines, sends what is due.
    void serve(const std::vector<pollfd> &fds, int64_t nowUs);
    // When the next answer is due (INT64_MAX: none).
    int64_t nextDueUs() const;
    void update(int64_t nowUs) { meter_.Update(nowUs); }

private:
    void closeClient(const std::string &why);
    void sendDue(int64_t nowUs);

    MeterOptions options_;
    SimMeter meter_;
    Note note_;
    int port_ = 0;
    int listener_ = -1;
    int client_ = -1;
    std::string rx_;
    std::vector<SimMeter::Answer> due_; // in order
};

} // namespace sim
