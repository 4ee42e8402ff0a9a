#pragma once

#include <deque>
#include <optional>

#include "link/rtu_framing.h"

// RTU through a transparent device server (tcp://): the rules of a serial
// line, and a device server's repeats. A device server shared by two masters
// passes each reply on to both, so an earlier reply may come again. A reply
// equal to a recent one is held back (four times the last reply's time,
// 200 ms at least, within the wait): when another fitting frame follows, the
// first was a repeat and is dropped and counted; else it is the reply. A
// recent reply that does not fit the request is dropped at once, and a reply
// and its repeat in one piece are taken apart.
//
// A TCP connection is a stream: a device server may pass a reply on in
// pieces, as the network delivers them. A pause between them does not end
// the reply: it is whole at the length its request calls for with a good
// CRC, or as an exception, and may take up to the wait to come together.
namespace tq08link
{

class DeviceServerFraming : public RtuFraming
{
public:
    void Reset() override;
    std::optional<ByteArray> Wire(const ByteArray &request) override;
    void Ended(const Asked &asked, ReplyStatus status, const ByteArray &reply, uint8_t gateway,
               bool sent, double nowMs) override;
    void Cancelled(const Asked &, bool, double) override { held_.reset(); }
    int SilenceMs(const Asked &asked) const override;

protected:
    bool DropRepeatsAtHead(const Asked &asked, double nowMs, Dropped &dropped) override;
    std::optional<Reading> ReplyAndRepeat(const Asked &asked) override;
    Reading Whole(const Asked &asked, ReplyStatus status, double nowMs) override;
    Reading OrHeld(Reading otherwise) const override;

private:
    bool RecentlySeen(const ByteArray &frame, double nowMs) const;

    struct Seen {
        ByteArray frame;
        double atMs = 0;
    };
    std::deque<Seen> recent_;    // the replies lately seen
    std::optional<ByteArray> held_; // one held back as a possible repeat
};

} // namespace tq08link
