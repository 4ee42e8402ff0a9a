#pragma once

#include "link/link.h"

// The link for a command that asks one thing at a time and waits for each
// answer: runs the event loop until the reply is in.
namespace tq08link
{

class BlockingLink
{
public:
    explicit BlockingLink(Link::Monitor monitor = {}) : link_(std::move(monitor)) {}

    // The link owns the port from now on (see Link::Open).
    int Open(std::unique_ptr<::Port> port, const LineSettings &line, Link::Kind kind = Link::Kind::Rtu);
    void Close() { link_.Close(); }
    bool IsOpen() const { return link_.IsOpen(); }
    const LineSettings &Line() const { return link_.Line(); }
    Link &Async() { return link_; }

    // Sends `request` and waits for its reply, at most `timeoutMs` for it to
    // begin each time; sends again up to `retries` times after no reply or a
    // damaged one.
    Exchange Ask(const ByteArray &request, int timeoutMs, int retries);
    // One request, one wait.
    Exchange AskOnce(const ByteArray &request, int timeoutMs) { return Ask(request, timeoutMs, 0); }

private:
    Link link_;
};

} // namespace tq08link
