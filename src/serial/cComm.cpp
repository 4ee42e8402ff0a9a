#include "serial/cComm.h"

#include <cmath>

#include <QTimer>

#include "serial/channel_line.h"
#include "serial/clock.h"
#include "serial/line_tables.h"
#include "serial/serial_library.h"

cComm::cComm(ISerialLibrary &library, IClock &clock, QObject *parent)
    : QObject(parent), lib_(library), clock_(clock), RecvBuffer(RecvBufferSize, 0)
{
    Global::InitLineTables();
}

cComm::~cComm()
{
    resting_ = false;
    if (oTimer)
        oTimer->stop();
    CloseComm();
}

void cComm::InitObject(QTimer *oFrmTimer)
{
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oTimer = oFrmTimer;
    resting_ = false;
    if (!oTimer)
        return;
    oTimer->stop();
    oTimer->setInterval(PollInterval);
    connect(oTimer, &QTimer::timeout, this, &cComm::PollTick);
}

int cComm::OpenComm(int32_t ComPort, int32_t Baudrate, int StopBit, int Parity)
{
    if (portOpen_)
        return 2;
    PortNumber = ComPort;
    BaudCode = Global::LookupBaudCode(Baudrate);
    if (StopBit == 0)
        StopBitsCode = 0;
    else if (StopBit == 1)
        StopBitsCode = 4;
    if (Parity == 0)
        ParityCode = 0;
    else if (Parity == 1)
        ParityCode = 8;
    else if (Parity == 2)
        ParityCode = 24;
    if (BaudCode == -1)
        return 3;

    resting_ = false;
    if (oTimer)
        oTimer->stop();
    if (lib_.sio_open(PortNumber) == 0 && ConfigurePort()) {
        portOpen_ = true;
        lastTickAt_ = clock_.nowMs();
        if (oTimer)
            oTimer->start(PollInterval);
        return 0;
    }
    lib_.sio_close(PortNumber);
    return 1;
}

bool cComm::ConfigurePort()
{
    ChannelLine line;
    line.baudCode = BaudCode;
    line.mode = ParityCode | DataBitsCode | StopBitsCode;
    line.flow = (HwFlow == 1 ? 3 : 0) | (SwFlow == 1 ? 12 : 0);
    line.dtr = DtrState;
    line.rts = HwFlow == 0 ? std::optional<int>(RtsState) : std::nullopt;
    return SetChannelLine(lib_, PortNumber, line);
}

void cComm::CloseComm()
{
    lib_.sio_close(PortNumber);
    portOpen_ = false;
    // Closing drops the library's notice; the timer runs on after a close.
    Wake();
}

void cComm::SendData(const ByteArray &arrData)
{
    int32_t old = 0;
    lib_.sio_GetWriteTimeouts(PortNumber, old);
    const int32_t baud = lib_.sio_getbaud(PortNumber);
    // A port that does not report a rate gets the slowest time-out.
    double x = baud > 0 ? 1000.0 / baud : 1000.0;
    if (x < 1)
        x = 1;
    const auto temp = static_cast<int32_t>(std::nearbyint(x * 256 * 2));
    lib_.sio_SetWriteTimeouts(PortNumber, temp);
    if (!arrData.empty())
        lib_.sio_write(PortNumber, arrData.data(), static_cast<int>(arrData.size()));
    lib_.sio_SetWriteTimeouts(PortNumber, old);
    emit OnSend(arrData);
}

ByteArray cComm::GetData()
{
    ByteArray out;
    if (dataLen_ == 0) {
        out.assign(1, RecvBuffer[0]);
    } else {
        out.assign(RecvBuffer.begin(), RecvBuffer.begin() + dataLen_);
    }
    dataLen_ = 0;
    return out;
}

int32_t cComm::GetComPortList(std::vector<int32_t> &outComPortList)
{
    outComPortList.assign(100, 0);
    int32_t count = 0;
    for (int32_t number = 1; number <= 100; ++number) {
        if (lib_.sio_probe(number) == 0)
            outComPortList[static_cast<size_t>(count++)] = number;
    }
    return count;
}

void cComm::PollTick()
{
    lastTickAt_ = clock_.nowMs();
    // The first tick after a rest may have come after less than a full interval.
    if (oTimer && oTimer->interval() != PollInterval)
        oTimer->setInterval(PollInterval);
    const int n = lib_.sio_read(PortNumber, ReadChunk.data(), ReadChunkSize);
    if (n > 0) {
        const int take = std::min(n, ReadChunkSize);
        // Bytes that find the buffer full are dropped; nothing is written
        // beyond it.
        for (int i = 0; i < take && dataLen_ < RecvBufferSize; ++i)
            RecvBuffer[static_cast<size_t>(dataLen_++)] = ReadChunk[static_cast<size_t>(i)];
        FrameReported = false;
        // The silence that ends a burst counts from the moment the last bytes
        // came in, which may be up to a polling interval before this tick.
        // Bytes still waiting in the library count as arriving now.
        const int64_t idle = lib_.sio_rxidle(PortNumber);
        LastRecvTick = clock_.nowMs() - (idle > 0 ? idle : 0);
    }
    if (!FrameReported && clock_.nowMs() - LastRecvTick > FrameGap) {
        FrameReported = true;
        // A listener may close, open or even release the channel.
        const QPointer<cComm> self(this);
        emit OnComm();
        if (!self)
            return;
    }
    RestWhenIdle();
}

void cComm::RestWhenIdle()
{
    if (!oTimer)
        return;
    // Bytes held for a listener count as something on the line: the window
    // takes them with its response timer, and the ticks go on until it has.
    const bool idle =
        portOpen_ && FrameReported && dataLen_ == 0 && lib_.sio_rxidle(PortNumber) != 0;
    if (idle && lib_.sio_rxnotify(PortNumber, [this] { Wake(); })) {
        resting_ = true;
        oTimer->stop();
    } else if (resting_) {
        // A tick run by hand during a rest found something.
        resting_ = false;
        oTimer->start(PollInterval);
    }
}

void cComm::Wake()
{
    if (!resting_ || !oTimer)
        return;
    resting_ = false;
    // The ticks keep their rhythm across a rest, so bytes still fall anywhere
    // in the 50 ms cycle, as with a timer that never rested.
    const int64_t into = (clock_.nowMs() - lastTickAt_) % PollInterval;
    oTimer->start(static_cast<int>((PollInterval - into) % PollInterval));
}
