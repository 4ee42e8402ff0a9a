/*
 * Puts Modbus RTU frames into one line of text and picks the register writes out of a request. The
 * describe functions first check that the frame is long enough, then take words from it by
 * position and pass them through RegisterName and RegisterValueText. An empty name is the signal
 * to fall back to plain Modbus wording. A read reply carries no addresses, so DescribeReply takes
 * them from the request it is given. Nothing is kept between calls, and the CRC is taken to be the
 * last two bytes, which the data loops stop short of.
 */
#include "watch/describe.h"

#include <QStringList>

#include "module/line_codes.h"
#include "module/registers.h"
#include "module/replies.h"
#include "module/words_text.h"

namespace tq08cli
{

namespace
{
// High byte first, as Modbus sends registers: bytes 0x25 0x80 give 0x2580, 9600. There is no
// bounds check, so the caller must make sure that i + 1 lies inside the frame.
uint16_t WordAt(const ByteArray &f, size_t i)
{
    return static_cast<uint16_t>(f[i] << 8 | f[i + 1]);
}

QString Hex4(uint16_t v)
{
    // toUpper also turns the prefix into 0X, so the prefix is put back afterwards: 255 becomes
    // 0x00ff, 0X00FF, then 0x00FF.
    return QStringLiteral("0x%1").arg(v, 4, 16, QLatin1Char('0')).toUpper().replace(
        QLatin1String("0X"), QLatin1String("0x"));
}

// An output register: the channel (from 0) and whether it is the power-up value.
std::optional<std::pair<int, bool>> OutputRegister(uint16_t reg)
{
    using namespace tq08;
    if (reg >= Reg::OutPresent && reg < Reg::OutPresent + OutputChannels)
        return std::pair{reg - Reg::OutPresent, false};
    if (reg >= Reg::OutPowerUp && reg < Reg::OutPowerUp + OutputChannels)
        return std::pair{reg - Reg::OutPowerUp, true};
    return std::nullopt;
}

QString FunctionName(uint8_t f)
{
    switch (f) {
    case 1: return QStringLiteral("read coils");
    case 2: return QStringLiteral("read discrete inputs");
    case 3: return QStringLiteral("read holding registers");
    case 4: return QStringLiteral("read input registers");
    case 5: return QStringLiteral("write coil");
    case 6: return QStringLiteral("write register");
    case 15: return QStringLiteral("write coils");
    case 16: return QStringLiteral("write registers");
    default: return QStringLiteral("function %1").arg(f);
    }
}
} // namespace

QString RegisterName(uint16_t reg)
{
    using namespace tq08;
    // Outputs come first because they are ranges of registers, one per channel, which the switch
    // on single addresses does not cover.
    if (const auto out = OutputRegister(reg))
        return ChannelName(out->first) +
               (out->second ? QStringLiteral(" powerup") : QStringLiteral(" output"));
    switch (reg) {
    case Reg::Address: return QStringLiteral("station");
    case Reg::BaudCode: return QStringLiteral("baud");
    case Reg::RandomId: return QStringLiteral("id");
    case Reg::StopCode: return QStringLiteral("stop");
    case Reg::ParityCode: return QStringLiteral("parity");
    case Reg::Restart: return QStringLiteral("restart word");
    case Reg::Reset: return QStringLiteral("reset word");
    default: return {};
    }
}

QString RegisterValueText(uint16_t reg, uint16_t word, tq08::Unit unit)
{
    using namespace tq08;
    if (OutputRegister(reg)) {
        const int32_t raw = SignedWord(static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word));
        // In raw units the text already is the raw number, so it is not repeated in brackets.
        return unit == Unit::Raw ? OutputText(raw, unit)
                                 : QStringLiteral("%1 (%2)").arg(OutputText(raw, unit)).arg(raw);
    }
    switch (reg) {
    case Reg::BaudCode: {
        const int32_t rate = BaudRateOfCode(word);
        // A code without a rate is shown as the code itself, so that an odd word seen on the line
        // is not lost.
        return rate > 0 ? QString::number(rate) : QStringLiteral("code %1 (no rate)").arg(word);
    }
    case Reg::ParityCode: return ParityName(word);
    case Reg::StopCode: return StopName(word);
    case Reg::Restart:
    case Reg::Reset: return Hex4(word);
    default: return QString::number(word);
    }
}

QString DescribeRequest(const ByteArray &f, tq08::Unit unit)
{
    // Station, function and a two-byte CRC take four bytes; below that f[1] may not even exist.
    if (f.size() < 4)
        return QStringLiteral("damaged");
    const uint8_t fn = f[1];
    // These requests share one shape of 8 bytes: station, function, two words and the CRC. The
    // second word is a count for reads and a value for functions 5 and 6.
    if ((fn == 3 || fn == 4 || fn == 1 || fn == 2 || fn == 5 || fn == 6) && f.size() == 8) {
        const uint16_t reg = WordAt(f, 2), n = WordAt(f, 4);
        // Only function 3 gets names here: function 4 reads the input registers, a separate table
        // in Modbus, so the same address means something else there.
        const QString name = fn == 3 ? RegisterName(reg) : QString();
        if (fn == 3 && n == 1 && !name.isEmpty())
            return QStringLiteral("get ") + name;
        // 125 registers is the most one Modbus read may ask for, and the limit also bounds the
        // loop when the count is nonsense.
        if (fn == 3 && n > 1 && n <= 125) {
            QStringList names;
            for (uint16_t i = 0; i < n; ++i)
                names << RegisterName(static_cast<uint16_t>(reg + i));
            // One register without a name is enough to drop the whole list and describe the
            // request by address and count.
            if (!names.contains(QString()))
                return QStringLiteral("get ") + names.join(QStringLiteral(", "));
        }
        if (fn == 6 && reg == tq08::Reg::Restart)
            return QStringLiteral("restart");
        if (fn == 6 && reg == tq08::Reg::Reset)
            return QStringLiteral("reset");
        if (fn == 6 && !RegisterName(reg).isEmpty())
            return QStringLiteral("set %1 %2").arg(RegisterName(reg), RegisterValueText(reg, n, unit));
        // For function 5 the word is printed as it stands, so switching a coil on (0xFF00) reads
        // "= 65280".
        if (fn == 5 || fn == 6)
            return QStringLiteral("%1 %2 = %3").arg(FunctionName(fn), Hex4(reg)).arg(n);
        return QStringLiteral("%1 %2 count %3").arg(FunctionName(fn), Hex4(reg)).arg(n);
    }
    // Layout: station, function, address, count, a byte count at f[6], data from f[7], then the
    // CRC. Nine bytes is that frame with no data.
    if ((fn == 15 || fn == 16) && f.size() >= 9) {
        const uint16_t reg = WordAt(f, 2), n = WordAt(f, 4);
        QStringList values;
        if (fn == 16) {
            bool known = true;
            // A first pass finds out whether every register has a name, because the wording of the
            // first value already depends on the last one. The low byte's index must lie before
            // the CRC: with two registers the size is 13, so i = 1 passes (10 < 11) and i = 2
            // would not (12 < 11), whatever count the frame claims.
            for (uint16_t i = 0; i < n && 7 + 2 * size_t(i) + 1 < f.size() - 2; ++i)
                known = known && !RegisterName(static_cast<uint16_t>(reg + i)).isEmpty();
            for (uint16_t i = 0; i < n && 7 + 2 * size_t(i) + 1 < f.size() - 2; ++i) {
                const uint16_t r = static_cast<uint16_t>(reg + i), w = WordAt(f, 7 + 2 * i);
                values << (known ? QStringLiteral("%1 %2").arg(RegisterName(r),
                                                               RegisterValueText(r, w, unit))
                                 : QString::number(w));
            }
            if (known && n > 0)
                return QStringLiteral("set ") + values.join(QStringLiteral(", "));
        } else {
            // Coils are packed eight to a byte, so the data is shown as hex bytes and not as
            // register values.
            for (size_t i = 7; i + 2 < f.size(); ++i)
                values << QStringLiteral("%1").arg(f[i], 2, 16, QLatin1Char('0')).toUpper();
        }
        return QStringLiteral("%1 %2 count %3: %4")
            .arg(FunctionName(fn), Hex4(reg))
            .arg(n)
            .arg(values.join(fn == 16 ? QStringLiteral(", ") : QStringLiteral(" ")));
    }
    return QStringLiteral("%1, %2 bytes").arg(FunctionName(fn)).arg(f.size());
}

QString DescribeReply(const ByteArray &f, const ByteArray *request, tq08::Unit unit)
{
    if (f.size() < 4)
        return QStringLiteral("damaged");
    if (const auto code = tq08::ExceptionCode(f))
        return QStringLiteral("exception %1 (%2)").arg(*code).arg(tq08::ExceptionText(*code));
    const uint8_t fn = f[1];
    if ((fn == 3 || fn == 4) && f.size() >= 5) {
        // f[2] counts bytes, two to a register. The loop below also stops at the CRC, so a byte
        // count larger than the frame cannot lead it past the end.
        const size_t count = f[2] / 2;
        // Addresses can be worked out only from a read request of the same function; otherwise the
        // words are listed bare after "values".
        const bool paired = request && request->size() == 8 && (*request)[1] == fn;
        const uint16_t first = paired ? WordAt(*request, 2) : 0;
        QStringList parts;
        for (size_t i = 0; i < count && 3 + 2 * i + 1 < f.size() - 2; ++i) {
            const uint16_t w = WordAt(f, 3 + 2 * i);
            const uint16_t reg = static_cast<uint16_t>(first + i);
            const QString name = paired && fn == 3 ? RegisterName(reg) : QString();
            if (!name.isEmpty())
                parts << QStringLiteral("%1 %2").arg(name, RegisterValueText(reg, w, unit));
            else if (paired)
                parts << QStringLiteral("%1 = %2").arg(Hex4(reg)).arg(w);
            else
                parts << QString::number(w);
        }
        return paired ? parts.join(QStringLiteral(", "))
                      : QStringLiteral("values ") + parts.join(QStringLiteral(", "));
    }
    if (fn == 1 || fn == 2) {
        QStringList bytes;
        for (size_t i = 3; i + 2 < f.size(); ++i)
            bytes << QStringLiteral("%1").arg(f[i], 2, 16, QLatin1Char('0')).toUpper();
        return QStringLiteral("bits ") + bytes.join(QLatin1Char(' '));
    }
    // The reply to a write carries no new data: what was written is told by the request's own
    // text.
    if (fn == 5 || fn == 6 || fn == 15 || fn == 16)
        return QStringLiteral("done");
    return QStringLiteral("%1, %2 bytes").arg(FunctionName(fn)).arg(f.size());
}

std::vector<std::pair<uint16_t, uint16_t>> WrittenRegisters(const ByteArray &f)
{
    std::vector<std::pair<uint16_t, uint16_t>> regs;
    if (f.size() == 8 && f[1] == 6)
        regs.emplace_back(WordAt(f, 2), WordAt(f, 4));
    if (f.size() >= 9 && f[1] == 16) {
        const uint16_t first = WordAt(f, 2), n = WordAt(f, 4);
        // Pairs come out in address order, and only for words that are whole inside the frame,
        // even when the count promises more.
        for (uint16_t i = 0; i < n && 7 + 2 * size_t(i) + 1 < f.size() - 2; ++i)
            regs.emplace_back(static_cast<uint16_t>(first + i), WordAt(f, 7 + 2 * i));
    }
    return regs;
}

} // namespace tq08cli
