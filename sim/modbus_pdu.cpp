/*
 * Turns one request PDU into its response PDU: it unpacks big-endian words, calls the register
 * model and packs what comes back. Each served function has its length checked before a field is
 * read, because Word itself checks no bounds. The model judges register addresses and values, and
 * its exception code goes unchanged into the two-byte exception PDU.
 */
#include "sim/modbus_pdu.h"

#include "codec/frame_grammar.h"

namespace sim
{

namespace
{

uint16_t Word(const std::vector<uint8_t> &pdu, size_t at)
{
    return uint16_t(pdu[at] << 8 | pdu[at + 1]);
}

void PutWord(std::vector<uint8_t> &pdu, uint16_t value)
{
    pdu.push_back(uint8_t(value >> 8));
    pdu.push_back(uint8_t(value & 0xFF));
}

std::vector<uint8_t> ReadAnswer(uint8_t function, Exception e, const std::vector<uint16_t> &values)
{
    if (e != Ok)
        return ExceptionPdu(function, e);
    // The byte count fits its single byte because the model refuses more than 125 registers: 125 *
    // 2 = 250.
    std::vector<uint8_t> pdu{function, uint8_t(values.size() * 2)};
    for (uint16_t v : values)
        PutWord(pdu, v);
    return pdu;
}

// Whether a request PDU is as long as its function and byte count say.
bool WholeRequest(const std::vector<uint8_t> &pdu)
{
    return Modbus::WholePdu(pdu.data(), pdu.size(), Modbus::Direction::Request);
}

} // namespace

std::vector<uint8_t> ExceptionPdu(uint8_t function, uint8_t code)
{
    return {uint8_t(function | 0x80), code};
}

std::vector<uint8_t> AnswerPdu(ModuleModel &model, const std::vector<uint8_t> &request)
{
    // Without a function code there is nothing an exception could refer to, so the answer is empty
    // as well.
    if (request.empty())
        return {};
    const uint8_t function = request[0];
    std::vector<uint16_t> values;
    switch (function) {
    case Fn::ReadHolding:
    case Fn::ReadInput: {
        if (!WholeRequest(request))
            return ExceptionPdu(function, IllegalDataValue);
        const uint16_t first = Word(request, 1);
        const uint16_t count = Word(request, 3);
        const Exception e = function == Fn::ReadHolding ? model.readHolding(first, count, values)
                                                        : model.readInput(first, count, values);
        return ReadAnswer(function, e, values);
    }
    case Fn::WriteOne: {
        if (!WholeRequest(request))
            return ExceptionPdu(function, IllegalDataValue);
        const Exception e = model.writeRegister(Word(request, 1), Word(request, 3));
        if (e != Ok)
            return ExceptionPdu(function, e);
        return request; // the echo
    }
    case Fn::WriteMany: {
        if (!WholeRequest(request))
            return ExceptionPdu(function, IllegalDataValue);
        const uint16_t first = Word(request, 1);
        const uint16_t count = Word(request, 3);
        const uint8_t bytes = request[5];
        // The two counts in the request must agree before the loop trusts the register count: 2
        // registers need a byte count of 4, with their words at offsets 6 and 8.
        if (count < 1 || count > 123 || bytes != count * 2)
            return ExceptionPdu(function, IllegalDataValue);
        for (uint16_t i = 0; i < count; ++i)
            values.push_back(Word(request, 6 + 2 * i));
        const Exception e = model.writeRegisters(first, values);
        if (e != Ok)
            return ExceptionPdu(function, e);
        std::vector<uint8_t> pdu{function};
        PutWord(pdu, first);
        PutWord(pdu, count);
        return pdu;
    }
    default: return ExceptionPdu(function, IllegalFunction);
    }
}

} // namespace sim
