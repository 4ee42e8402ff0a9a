// Fuzz target: what comes back from a network port. A modbus-tcp:// port
// takes the gateway's byte stream in pieces of any size and hands up RTU
// frames; a tcp:// port passes the stream unchanged.
//
// Input: a sequence of steps, each one byte of kind then its bytes:
//   kind & 3 == 0: a request goes out; the next two bytes are its
//                  transaction id (high byte first)
//   otherwise:     a piece of the stream; the next byte is its length (cut to
//                  what is left of the input), then the piece
//
// Checked beyond "no crash": at most one frame is handed up per request, only
// while one is awaited; every frame handed up is 4 to 256 bytes, closed with
// its CRC, and is the unit id and PDU of an MBAP frame that came in with the
// awaited transaction id, protocol 0 and the length it says (the frame is
// looked for in everything fed since the request); the stream never holds
// more than one frame's bytes. An RTU request wrapped as MBAP unwraps to
// itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "codec/codec.h"
#include "codec/mbap.h"

namespace
{

void Fail(const char *what)
{
    std::fprintf(stderr, "network reply: %s\n", what);
    std::abort();
}

bool Contains(const ByteArray &hay, const ByteArray &needle)
{
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Mbap::ReplyStream stream;
    ByteArray sinceRequest; // everything fed since the last request
    uint16_t transaction = 0;
    bool handedUp = false;
    size_t i = 0;
    while (i < size) {
        const uint8_t kind = data[i++];
        if ((kind & 3) == 0) {
            if (i + 2 > size)
                break;
            transaction = static_cast<uint16_t>(data[i] << 8 | data[i + 1]);
            i += 2;
            stream.Expect(transaction);
            sinceRequest.clear();
            handedUp = false;
            if (!stream.Awaiting() || stream.Held() != 0)
                Fail("a request does not start a clean wait");
            continue;
        }
        if (i >= size)
            break;
        const size_t want = data[i++];
        const size_t len = std::min<size_t>(want, size - i);
        const bool awaited = stream.Awaiting();
        const ByteArray rtu = stream.Feed(data + i, static_cast<int>(len));
        sinceRequest.insert(sinceRequest.end(), data + i, data + i + len);
        i += len;
        if (stream.Held() > Mbap::MaxFrameSize)
            Fail("more than a frame held");
        if (rtu.empty())
            continue;
        if (!awaited || handedUp || stream.Awaiting())
            Fail("a frame handed up that was not awaited");
        handedUp = true;
        if (rtu.size() < 4 || rtu.size() > 256)
            Fail("frame size");
        if (!CheckCRC(rtu, static_cast<int16_t>(rtu.size())))
            Fail("frame without its CRC");
        const size_t length = rtu.size() - 2;
        ByteArray mbap = {static_cast<uint8_t>(transaction >> 8),
                          static_cast<uint8_t>(transaction & 0xFF), 0, 0,
                          static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
        mbap.insert(mbap.end(), rtu.begin(), rtu.end() - 2);
        if (!Contains(sinceRequest, mbap))
            Fail("a frame handed up that did not come in");
        // The same frame as a request goes out as what came in.
        const auto wrapped = Mbap::WrapRequest(rtu, transaction);
        if (!wrapped || *wrapped != mbap)
            Fail("wrapping does not give the frame back");
        const Mbap::Unwrapped back = Mbap::UnwrapReply(wrapped->data(), int(wrapped->size()));
        if (back.kind != Mbap::Unwrapped::Kind::Frame || back.rtu != rtu)
            Fail("unwrapping a wrapped frame does not give it back");
    }
    return 0;
}
