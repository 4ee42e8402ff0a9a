#include "serial/cComm.h"

#include <cmath>

#include <QTimer>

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
    if (oTimer)
        oTimer->stop();
    CloseComm();
}

void cComm::InitObject(QTimer *oFrmTimer)
{
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oTimer = oFrmTimer;
    if (!oTimer)
        return;
    oTimer->stop();
    oTimer->setInterval(50);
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

    if (oTimer)
        oTimer->stop();
    if (lib_.sio_open(PortNumber) == 0 && ConfigurePort()) {
        portOpen_ = true;
        if (oTimer)
            oTimer->start();
        return 0;
    }
    lib_.sio_close(PortNumber);
    return 1;
}

bool cComm::ConfigurePort()
{
    if (lib_.sio_ioctl(PortNumber, BaudCode, ParityCode | DataBitsCode | StopBitsCode) != 0)
        return false;
    const int flow = (HwFlow == 1 ? 3 : 0) | (SwFlow == 1 ? 12 : 0);
    if (lib_.sio_flowctrl(PortNumber, flow) != 0)
        return false;
    if (lib_.sio_DTR(PortNumber, DtrState) != 0)
        return false;
    if (HwFlow == 0 && lib_.sio_RTS(PortNumber, RtsState) != 0)
        return false;
    const int32_t baud = lib_.sio_getbaud(PortNumber);
    if (baud <= 0)
        return false;
    // 1000 / rate, rounded half to even, at least 1, times 3, at least 100.
    double t = std::nearbyint(1000.0 / baud);
    if (t < 1)
        t = 1;
    t *= 3;
    if (t < 100)
        t = 100;
    lib_.sio_SetWriteTimeouts(PortNumber, static_cast<int32_t>(t));
    return true;
}

void cComm::CloseComm()
{
    lib_.sio_close(PortNumber);
    portOpen_ = false;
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
        if (lib_.sio_open(number) == 0)
            outComPortList[static_cast<size_t>(count++)] = number;
        lib_.sio_close(number);
    }
    return count;
}

void cComm::PollTick()
{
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
    if (FrameReported)
        return;
    if (clock_.nowMs() - LastRecvTick > FrameGap) {
        FrameReported = true;
        emit OnComm();
    }
}
