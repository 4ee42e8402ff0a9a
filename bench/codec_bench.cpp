// The codec on a typical request: the text of "read the baud rate of station 1" turned into
// bytes, closed with its CRC and turned back into hex text for the monitor, as SendHexCommand
// does for every request. The figure to compare is how many frames a second that is, against
// the frames a serial line at 115200 bit/s can carry at all (8 bytes of 10 bits each).
#include <QString>

#include <benchmark/benchmark.h>

#include "codec/codec.h"

namespace
{

const QString Request = QStringLiteral("01 03 00 1F 00 01");
constexpr double FrameBits = 8 * 10; // 8 bytes, start + 8 data + stop bit each
constexpr double LineFramesPerSecond = 115200 / FrameBits; // 1440

void SetRates(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // The benchmark library divides rates by the CPU time; the ratio follows it.
    state.counters["over_115200"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / LineFramesPerSecond, benchmark::Counter::kIsRate);
}

// Text -> bytes -> CRC appended -> hex text: one request as it goes out and is logged.
QString RoundTrip(const QString &request)
{
    auto bytes = GetByteArrForHexString(request, QStringLiteral(" "));
    if (!bytes)
        return {};
    ByteArray frame = std::move(*bytes);
    const auto n = static_cast<int16_t>(frame.size());
    frame.resize(frame.size() + 2);
    GetCRC(frame, n, frame[static_cast<size_t>(n)], frame[static_cast<size_t>(n) + 1]);
    return GetHEXString(frame);
}

void CodecRequestRoundTrip(benchmark::State &state)
{
    if (RoundTrip(Request) != QStringLiteral("01 03 00 1F 00 01 B5 CC")) {
        state.SkipWithError("wrong frame");
        return;
    }
    for (auto _ : state) {
        QString text = RoundTrip(Request);
        benchmark::DoNotOptimize(text);
    }
    SetRates(state);
}
BENCHMARK(CodecRequestRoundTrip);

// The parts on their own, to see where the time goes.
void CodecParseHex(benchmark::State &state)
{
    for (auto _ : state) {
        auto bytes = GetByteArrForHexString(Request, QStringLiteral(" "));
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CodecParseHex);

void CodecCrc(benchmark::State &state)
{
    const ByteArray frame{0x01, 0x03, 0x00, 0x1F, 0x00, 0x01};
    uint8_t lo = 0, hi = 0;
    for (auto _ : state) {
        GetCRC(frame, 6, lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CodecCrc);

void CodecHexText(benchmark::State &state)
{
    const ByteArray frame{0x01, 0x03, 0x00, 0x1F, 0x00, 0x01, 0xB5, 0xCC};
    for (auto _ : state) {
        QString text = GetHEXString(frame);
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CodecHexText);

// A reply as HandleResponse checks it.
void CodecCheckReply(benchmark::State &state)
{
    const ByteArray reply{0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47};
    for (auto _ : state) {
        bool ok = CheckCRC(reply, 7);
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(CodecCheckReply);

} // namespace
