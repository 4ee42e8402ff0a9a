// tq08r-reply-heap: the reply-path fuzz target's input routine run over
// pseudo-random inputs without the fuzzer (in the ordinary build: no sanitizer either), printing
// the heap the program holds and the process's resident memory at every power
// of two. It shows whether the window's reply path keeps memory per reply.
// Built with AddressSanitizer (the sanitizer build), the heap figure is the
// sanitizer's own count of the bytes the program holds, while the resident
// figure also holds what the sanitizer keeps (freed blocks in quarantine,
// its allocator's regions), which grows slowly whatever the program does.
//   tq08r-reply-heap [inputs] [seed]     (default 1048576 inputs, seed 1)
// Linux with glibc (mallinfo2, /proc).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/heap_in_use.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace
{

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A positive whole number from the command line, or `fallback`.
long Argument(int argc, char **argv, int i, long fallback)
{
    if (argc <= i)
        return fallback;
    char *end = nullptr;
    const long n = std::strtol(argv[i], &end, 10);
    if (end == argv[i] || *end != '\0' || n < 1) {
        std::fprintf(stderr, "tq08r-reply-heap: \"%s\" is no positive whole number\n", argv[i]);
        std::exit(2);
    }
    return n;
}

} // namespace

int main(int argc, char **argv)
{
    const long inputs = Argument(argc, argv, 1, 1L << 20);
    const auto seed = static_cast<std::mt19937::result_type>(Argument(argc, argv, 2, 1));
    // The target keeps its settings in a folder of its own; so does this run.
    LLVMFuzzerInitialize(&argc, &argv);

    std::mt19937 random(seed);
    std::vector<uint8_t> input;
    long next = 1024;
    for (long i = 1; i <= inputs; ++i) {
        // Mostly frames of a reply's length, now and then a long burst.
        size_t size = 2 + random() % 40;
        if (random() % 16 == 0)
            size = 2 + random() % 1200;
        input.resize(size);
        for (uint8_t &b : input)
            b = static_cast<uint8_t>(random());
        // Three inputs in four close with a good CRC, so the decodes run.
        if (random() % 4 != 0)
            input[1] |= 0x01;
        else
            input[1] &= static_cast<uint8_t>(~0x01);
        LLVMFuzzerTestOneInput(input.data(), input.size());
        if (i == next || i == inputs) {
            std::printf("%ld inputs: heap in use %zu bytes, resident %ld KiB\n", i, HeapInUse(),
                        ResidentKiB());
            std::fflush(stdout);
            next *= 2;
        }
    }
    return 0;
}
