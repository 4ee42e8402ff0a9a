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
        const std::weak_ptr<FakePort::Line> weak = line;
        line->onWrite = [this, weak](const std::vector<uint8_t> &bytes) {
            const ByteArray request(bytes.begin(), bytes.end());
            requests.push_back(request);
            if (request.size() < 4 || !CheckCRC(request, int16_t(request.size())))
                return;
            const int station = request[0];
            if (station != 0 && station != model.activeLine().address)
                return;
            if (silent > 0) {
                --silent;
                return;
            }
            const std::vector<uint8_t> pdu(request.begin() + 1, request.end() - 2);
            std::vector<uint8_t> answer = sim::AnswerPdu(model, pdu);
            answer.insert(answer.begin(), uint8_t(model.activeLine().address));
            const ByteArray reply = WithCrc(ByteArray(answer.begin(), answer.end()));
            const bool restart = model.takeRestartRequest();
            QTimer::singleShot(0, [this, weak, reply, restart] {
                if (const auto line = weak.lock(); line && line->open)
                    line->Arrive(std::vector<uint8_t>(reply.begin(), reply.end()));
                if (restart)
                    model.powerUp();
            });
        };
    };
}
