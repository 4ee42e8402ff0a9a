#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Confirmation words the TQ08-R module requires before it acts. The window
// and the command line send them, the simulated module checks them. Plain
// C++ (no Qt), so that the simulated module shares it.
//
// The values below are the program's defaults. A module whose manual names
// other words is served by the settings file: section [Module], keys
// ResetWord and RestartWord, each four hexadecimal digits ("5AA5"); see
// module/word_settings.h.
namespace ModuleWords
{
// Written to register 0x0109 within 2 s of power-up: resets baud rate,
// parity, stop bits and station address to 9600, 8 N 1, address 1.
inline constexpr uint16_t ResetWord = 0x5AA5;
// Written to register 0x0025: the module restarts after its reply.
inline constexpr uint16_t RestartWord = 0xA55A;

struct Words {
    uint16_t reset = ResetWord;
    uint16_t restart = RestartWord;
    bool operator==(const Words &) const = default;
};

// Exactly four hexadecimal digits, either case, ASCII spaces around allowed
// ("5AA5", " a55a "); anything else (a prefix, fewer or more digits, a sign)
// is no word.
inline std::optional<uint16_t> ParseWord(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    if (text.size() != 4)
        return std::nullopt;
    unsigned word = 0;
    for (const char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        if (digit < 0)
            return std::nullopt;
        word = word * 16 + static_cast<unsigned>(digit);
    }
    return static_cast<uint16_t>(word);
}

// "5AA5"
inline std::string WordText(uint16_t word)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, word >>= 4)
        text[i] = hex[word & 0xF];
    return text;
}
} // namespace ModuleWords
