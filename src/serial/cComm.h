#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <QObject>
#include <QPointer>

#include "codec/bytearray.h"

#include <QTimer>
class ISerialLibrary;
class IClock;

// The console's one serial channel: opens a port through the serial library,
// writes frames, gathers received bytes by polling every 50 ms and announces
// the end of a burst (more than 100 ms without bytes) with OnComm.
//
// While the port is open and nothing is on the line (no burst being gathered,
// no bytes held for a listener, none waiting in the library) the polling timer
// rests, provided the library tells of arrivals (sio_rxnotify); the first bytes
// that come in start it again, on the rhythm it had before it rested. A
// library that cannot tell keeps the plain 50 ms tick.
class cComm : public QObject
{
    Q_OBJECT

public:
    static constexpr int ReadChunkSize = 1024;
    static constexpr int RecvBufferSize = 20480;
    static constexpr int PollInterval = 50;

    // The library and the clock must outlive the channel.
    cComm(ISerialLibrary &library, IClock &clock, QObject *parent = nullptr);
    ~cComm() override;

    // Takes the window's timer as polling timer: stopped, 50 ms.
    void InitObject(QTimer *oFrmTimer);
    // 0 opened, 1 the library failed, 2 already open, 3 no code for the rate.
    int OpenComm(int32_t ComPort, int32_t Baudrate, int StopBit, int Parity);
    void CloseComm();
    void SendData(const ByteArray &arrData);
    // The bytes held, in order; empties the buffer. Never empty: with
    // nothing held it gives one meaningless byte.
    ByteArray GetData();
    int32_t DataLen() const { return dataLen_; }
    bool PortOpen() const { return portOpen_; }
    // Resizes the list to 100 entries and fills it with the port numbers
    // (1..100) that open, ascending; returns how many there are.
    int32_t GetComPortList(std::vector<int32_t> &outComPortList);

    // One polling tick; the timer's timeout calls it, tests may call it.
    void PollTick();
    // True while the polling timer rests until bytes come in.
    bool Resting() const { return resting_; }

    // Read-only views for diagnostics and tests.
    int32_t portNumber() const { return PortNumber; }
    int16_t baudCode() const { return BaudCode; }
    int16_t parityCode() const { return ParityCode; }
    int16_t stopBitsCode() const { return StopBitsCode; }
    QTimer *pollTimer() const { return oTimer.data(); }

signals:
    void OnComm();
    void OnSend(const ByteArray &SendBytes);

private:
    bool ConfigurePort();
    // After a tick: rest when nothing is on the line and the library will
    // tell of arrivals; otherwise keep (or start again) the ticking.
    void RestWhenIdle();
    // The library's arrival notice: the next tick comes when it would have
    // come had the timer not rested.
    void Wake();

    ISerialLibrary &lib_;
    IClock &clock_;

    std::array<uint8_t, ReadChunkSize> ReadChunk{};
    int64_t LastRecvTick = 0;
    bool FrameReported = true;
    int32_t FrameGap = 100;
    std::vector<uint8_t> RecvBuffer;
    int32_t dataLen_ = 0;
    bool portOpen_ = false;
    int32_t PortNumber = 1;
    int16_t BaudCode = 12;
    int16_t ParityCode = 0;
    int16_t DataBitsCode = 3;
    int16_t StopBitsCode = 0;
    int16_t HwFlow = 0;
    int16_t SwFlow = 0;
    int16_t DtrState = 1;
    int16_t RtsState = 1;
    QPointer<QTimer> oTimer;
    bool resting_ = false;
    int64_t lastTickAt_ = 0; // clock time of the last tick, or of the timer's start
};
