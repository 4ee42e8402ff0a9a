#pragma once

#include <cstdint>
#include <string>
#include <vector>

typedef struct _modbus modbus_t;

namespace sim
{

// RTU framing by libmodbus: the station address in front of a PDU and the
// CRC-16 behind it come from that library, not from this project's code, so
// the console's own CRC is checked against an independent implementation.
// libmodbus writes the frame into a socket pair, from which it is taken back;
// the simulator then puts it on the line itself (whole, late, split or
// spoiled as a fault asks).
class ModbusFramer
{
public:
    ModbusFramer() = default;
    virtual ~ModbusFramer();
    ModbusFramer(const ModbusFramer &) = delete;
    ModbusFramer &operator=(const ModbusFramer &) = delete;

    bool open(std::string &error);

    // Station address, PDU, CRC (low byte first). PDUs of up to 253 bytes.
    virtual bool frame(uint8_t address, const std::vector<uint8_t> &pdu,
                       std::vector<uint8_t> &out);

    // Whether a received RTU frame ends with the CRC libmodbus computes for
    // the bytes before it.
    virtual bool crcMatches(const std::vector<uint8_t> &frame);

    // Spoils a framed answer's check (the fault badcrc): both CRC bytes inverted.
    virtual void spoilCheck(std::vector<uint8_t> &frame) const;

private:
    modbus_t *ctx_ = nullptr;
    int sockets_[2] = {-1, -1};
};

} // namespace sim
