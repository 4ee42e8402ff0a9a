#pragma once

#include <cstdint>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QString>

#include "codec/bytearray.h"

class QTimer;
class cComm;
class IClock;

// Searches for an attached module: tries the ports 1 to 16 and, on each, a
// fixed list of baud rates, sends a probe request each time and stops at the
// first answer. It borrows the window's channel and the window's response
// timer while it lives; the timer drives the search, one step per tick.
//
// Connect to RecvData with a direct connection: its flag is passed by
// reference, and a listener that sets it to true asks the search to go on.
class cAutoComm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int32_t ComPort READ ComPort)
    Q_PROPERTY(int32_t Baudrate READ Baudrate)

public:
    // Highest port number tried.
    static constexpr int32_t LastPort = 16;

    // `clock` times the steps (the process's clock when none is given).
    explicit cAutoComm(QObject *parent = nullptr, IClock *clock = nullptr);
    // Safe in any state: a running search stops its timer; the object lets
    // go of the channel and the timer.
    ~cAutoComm() override;

    // Closes the channel, stops the timer and sets it to 300 ms, listens to
    // both from now on, keeps a copy of the probe and goes idle.
    void InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const ByteArray &arrSendBuff);
    // Starts from port 0 (the first step moves to port 1); the first probe
    // goes out at the first tick, 300 ms later.
    void StartAutoDetect();

    // The port number being tried: 0 before the first port, 17 once port 16
    // is done.
    int32_t ComPort() const { return ComPortValue; }
    // The rate being tried; 0 while no rate of the list is being tried.
    int32_t Baudrate() const;

    // Hex text of a frame, for the listeners' log.
    QString GetHEXString(const ByteArray &bData) const;

    // True from StartAutoDetect until AllOK is raised.
    bool IsRunning() const { return running_; }

    // Milliseconds to wait for an answer to a probe of `probeBytes` bytes at
    // `rate` bit/s: ten bit times a byte, times 4.5, rounded to the nearest
    // whole number (halves to the even neighbour), never below 100.
    static int32_t ProbeWaitMs(size_t probeBytes, int32_t rate);

    // The search step, at every tick of the timer.
    void oTimer_Timer();
    // The channel announced the end of a burst: the step 300 ms later takes it
    // as the answer, whatever the search was doing.
    void oComm_OnComm();

    // 0 idle, 1 next probe due, 2 waiting for an answer, 3 answer received.
    int32_t DetectState = 0;
    std::vector<int32_t> BaudList;
    int32_t BaudIndex = -1;
    ByteArray ProbeFrame;
    ByteArray ReplyBytes;
    bool ContinueFlag = false;

signals:
    void RecvData(const ByteArray &outData, bool &isContinue);
    void StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    void EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    void AllOK();

private:
    void Detach();
    void ReArm();
    // Stops the timer and starts it for `interval` ms. On the step grid, a
    // step's next tick is due `interval` ms after the tick that ran it was
    // due, so neither the step's own work nor a late tick adds up over the
    // ports.
    enum class From { Now, StepGrid };
    void Restart(int interval, From from = From::Now);
    void StepNextProbe();
    void StepNoAnswer();
    void StepAnswer();
    void FinishSearch();

    QPointer<cComm> oComm;
    QPointer<QTimer> oTimer;
    int32_t ComPortValue = 0;
    bool running_ = false;
    bool inStep_ = false;
    // Bytes the channel held when the probe went out (or at the last look).
    int32_t heard_ = 0;
    IClock &clock_;
    // When the armed tick is due, and when the tick being handled was due.
    int64_t armedDue_ = 0;
    int64_t stepDue_ = 0;
    // The interval the last arming stood for (the timer itself may have been
    // armed shorter to keep to the grid); left on the timer at the end.
    int nominal_ = 0;
};
