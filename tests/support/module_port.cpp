/*
 * Answers Modbus requests written to fake ports from one register model. A write reaches the
 * line's onWrite, is recorded, checked for its framing and passed to Answer; the reply is framed
 * again and arrives from a timer, so nothing comes back until the event loop runs. The serial and
 * the network route share the model, the list of requests and the count of silent ones.
 */
#include "support/module_port.h"

#include <QTimer>

#include "codec/codec.h"
#include "sim/modbus_pdu.h"
#include "support/rtu_frame.h"

ModulePort::ModulePort(QString device_)
    : device(std::move(device_)), model([this] { return clock_.elapsed(); }, 1)
{
    clock_.start();
    model.setFixedRandomId(0x1A2B);
    model.powerUp();
    library.serial.devices = {device};
    library.serial.onOpen = [this](const QString &, const std::shared_ptr<FakePort::Line> &line) {
        // The handler is stored in the line itself: a shared pointer captured here would make the
        // line own itself and never be freed.
        const std::weak_ptr<FakePort::Line> weak = line;
        line->onWrite = [this, weak](const std::vector<uint8_t> &bytes) {
            const ByteArray request(bytes.begin(), bytes.end());
            requests.push_back(request);
            // Station, function and CRC take 4 bytes. A request dropped here is still in
            // `requests`, but does not use up `silent`.
            if (request.size() < 4 || !CheckCRC(request, int16_t(request.size())))
                return;
            bool restart = false;
            const auto answer = Answer(request[0],
                                       std::vector<uint8_t>(request.begin() + 1, request.end() - 2),
                                       restart);
            if (!answer)
                return;
            const ByteArray reply = WithCrc(*answer);
            QTimer::singleShot(ReplyDueMs(request.size(), model.activeLine().baudRate()),
                               Qt::PreciseTimer, [this, weak, reply, restart] {
                // The line may have been closed or dropped before the reply is due; the reply is
                // then lost, but a restart still takes place.
                if (const auto line = weak.lock(); line && line->open)
                    line->Arrive(std::vector<uint8_t>(reply.begin(), reply.end()));
                if (restart)
                    model.powerUp();
            });
        };
    };
}

std::optional<ByteArray> ModulePort::Answer(int station, const std::vector<uint8_t> &pdu,
                                            bool &restart)
{
    if (station != 0 && station != model.activeLine().address)
        return std::nullopt;
    // Only requests meant for this module count, and the model never sees them, so a write that
    // goes unanswered changes no register.
    if (silent > 0) {
        --silent;
        return std::nullopt;
    }
    std::vector<uint8_t> answer = sim::AnswerPdu(model, pdu);
    // The module's own address, not the station asked, so a request to station 0 is answered with
    // the real one.
    answer.insert(answer.begin(), uint8_t(model.activeLine().address));
    restart = model.takeRestartRequest();
    return ByteArray(answer.begin(), answer.end());
}

void ModulePort::BehindGateway(const QString &address)
{
    library.network.devices.insert(address);
    library.network.onOpen = [this](const QString &, const std::shared_ptr<FakePort::Line> &line) {
        const std::weak_ptr<FakePort::Line> weak = line;
        line->onWrite = [this, weak](const std::vector<uint8_t> &bytes) {
            // The length field counts what follows the first six bytes: a 12-byte request must
            // carry 6 there. There is no CRC to check on this route.
            const ByteArray request(bytes.begin(), bytes.end());
            requests.push_back(request);
            // Transaction, protocol 0, length, unit, PDU.
            if (request.size() < 8 || request[2] != 0 || request[3] != 0 ||
                size_t(request[4] * 256 + request[5]) != request.size() - 6)
                return;
            bool restart = false;
            const auto answer =
                Answer(request[6], std::vector<uint8_t>(request.begin() + 7, request.end()), restart);
            if (!answer)
                return;
            // The gateway answers with the unit id asked.
            ByteArray body = *answer;
            body[0] = request[6];
            ByteArray reply = {request[0], request[1], 0, 0, uint8_t(body.size() >> 8),
                               uint8_t(body.size())};
            reply.insert(reply.end(), body.begin(), body.end());
            QTimer::singleShot(0, [this, weak, reply, restart] {
                if (const auto line = weak.lock(); line && line->open)
                    line->Arrive(std::vector<uint8_t>(reply.begin(), reply.end()));
                if (restart)
                    model.powerUp();
            });
        };
    };
}
