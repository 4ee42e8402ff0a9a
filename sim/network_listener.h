#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/listen_url.h"
#include "sim/modbus_framer.h"

struct pollfd;
typedef struct _modbus modbus_t;
typedef struct _modbus_mapping_t modbus_mapping_t;

namespace sim
{

// The module behind a serial device server: a TCP listening socket and the
// one client served at a time. A client that connects while another one is
// served is accepted and closed at once, as a device server with room for a
// single connection does.
//
// RTU over TCP passes the client's bytes on as they come (the simulator
// frames them by silence, as on a line). Modbus TCP reads whole requests with
// libmodbus's TCP server (modbus_receive) and frames the answers with it
// (modbus_reply), so that the MBAP header is libmodbus's, not ours.
class NetworkListener
{
public:
    using Note = std::function<void(const std::string &)>;

    explicit NetworkListener(Note note);
    ~NetworkListener();
    NetworkListener(const NetworkListener &) = delete;
    NetworkListener &operator=(const NetworkListener &) = delete;

    bool open(const ListenUrl &url, std::string &error);
    std::string url() const; // as given, with the real port
    bool modbusTcp() const { return url_.scheme == ListenScheme::ModbusTcp; }

    // The descriptors to wait on for reading.
    void addPollFds(std::vector<pollfd> &fds) const;
    // Handles what poll found on them: takes or turns away a client and reads
    // the client. RTU over TCP appends the bytes to `bytes`; Modbus TCP appends
    // each whole request (MBAP header and PDU) to `requests`.
    void serve(const std::vector<pollfd> &fds, std::vector<uint8_t> &bytes,
               std::vector<std::vector<uint8_t>> &requests);

    int client() const { return client_; } // -1 while nobody is connected
    // Counts connections, so that an answer due for one never goes to the next.
    uint64_t connection() const { return connection_; }
    void closeClient(const std::string &why);
    // From now on nothing sent on this connection is answered.
    void stall();

    // Modbus TCP: the answer `pdu` to `request`, framed by libmodbus (the
    // request's transaction and unit identifiers, protocol 0, the length).
    bool frameReply(const std::vector<uint8_t> &request, const std::vector<uint8_t> &pdu,
                    std::vector<uint8_t> &out);

private:
    void accept(std::vector<uint8_t> &bytes, std::vector<std::vector<uint8_t>> &requests);
    void readClient(std::vector<uint8_t> &bytes, std::vector<std::vector<uint8_t>> &requests);
    void readRtu(std::vector<uint8_t> &bytes);
    void readModbusTcp(std::vector<std::vector<uint8_t>> &requests);
    void discard();

    Note note_;
    ListenUrl url_;
    int port_ = 0;
    int listener_ = -1;
    int client_ = -1;
    uint64_t connection_ = 0;
    bool stalled_ = false;
    modbus_t *ctx_ = nullptr;              // Modbus TCP: libmodbus's server side
    modbus_mapping_t *scratch_ = nullptr; // registers libmodbus answers from
    int capture_[2] = {-1, -1};            // socket pair that takes its framed answer
};

// The framing of the answers to one Modbus TCP request, for the modules on
// the line: the request as the RTU frame a gateway would pass on (unit
// identifier as the station address, the PDU, no CRC to check), and each
// answer framed in Modbus TCP by libmodbus. The fault badcrc spoils the
// protocol identifier, the one fixed field, as there is no CRC.
class ModbusTcpFramer : public ModbusFramer
{
public:
    ModbusTcpFramer(NetworkListener &net, const std::vector<uint8_t> &adu) : net_(net), adu_(adu) {}

    std::vector<uint8_t> asFrame() const; // unit, PDU, two bytes in place of a CRC
    bool frame(uint8_t address, const std::vector<uint8_t> &pdu,
               std::vector<uint8_t> &out) override;
    bool crcMatches(const std::vector<uint8_t> &) override { return true; }
    void spoilCheck(std::vector<uint8_t> &frame) const override;

private:
    NetworkListener &net_;
    const std::vector<uint8_t> &adu_;
};

} // namespace sim
