#include "autodetect/cAutoComm.h"

#include "link/line_timing.h"

#include <algorithm>

#include <QCoreApplication>
#include <QTimer>

#include "codec/codec.h"
#include "serial/cComm.h"
#include "serial/clock.h"

namespace
{
// Interval of the first tick after the start and of the tick after an answer.
constexpr int SettleMs = 300;
// Interval between one probe's end and the next probe.
constexpr int StepMs = 10;
// What OpenComm answers for a rate the channel has no code for.
constexpr int NoCodeForRate = 3;
} // namespace

cAutoComm::cAutoComm(QObject *parent, IClock *clock)
    : QObject(parent), clock_(clock ? *clock : systemClock())
{
    BaudList = tq08link::SearchRates();
}

cAutoComm::~cAutoComm()
{
    // A search that ends with its object leaves the timer stopped; one that
    // has ended already left the timer to its owner.
    if (running_ && oTimer) {
        oTimer->stop();
        oTimer->setInterval(nominal_);
    }
    running_ = false;
    Detach();
}

void cAutoComm::Detach()
{
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    if (oComm)
        disconnect(oComm, nullptr, this, nullptr);
    oTimer = nullptr;
    oComm = nullptr;
}

void cAutoComm::InitComm(cComm *oFrmComm, QTimer *oFrmTimer, const ByteArray &arrSendBuff)
{
    if (oFrmComm)
        oFrmComm->CloseComm();
    if (oFrmTimer) {
        oFrmTimer->stop();
        oFrmTimer->setInterval(SettleMs);
    }
    nominal_ = SettleMs;
    Detach();
    oComm = oFrmComm;
    oTimer = oFrmTimer;
    if (oTimer)
        connect(oTimer, &QTimer::timeout, this, &cAutoComm::oTimer_Timer);
    if (oComm)
        connect(oComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm);
    ProbeFrame = arrSendBuff;
    DetectState = 0;
    ComPortValue = 0;
    BaudIndex = -1;
    running_ = false;
}

void cAutoComm::StartAutoDetect()
{
    DetectState = 1;
    ComPortValue = 0;
    BaudIndex = -1;
    running_ = true;
    if (oTimer) {
        oTimer->start();
        armedDue_ = clock_.nowMs() + oTimer->interval();
        nominal_ = oTimer->interval();
    }
}

int32_t cAutoComm::Baudrate() const
{
    if (BaudIndex < 0 || static_cast<size_t>(BaudIndex) >= BaudList.size())
        return 0;
    return BaudList[static_cast<size_t>(BaudIndex)];
}

QString cAutoComm::GetHEXString(const ByteArray &bData) const
{
    return ::GetHEXString(bData);
}

int32_t cAutoComm::ProbeWaitMs(size_t probeBytes, int32_t rate)
{
    return tq08link::SearchProbeWaitMs(probeBytes, rate);
}

void cAutoComm::Restart(int interval, From from)
{
    if (!oTimer)
        return;
    const int64_t now = clock_.nowMs();
    int64_t wait = interval;
    if (from == From::StepGrid && inStep_)
        wait = std::clamp<int64_t>(stepDue_ + interval - now, 0, interval);
    oTimer->stop();
    oTimer->setInterval(static_cast<int>(wait));
    oTimer->start();
    armedDue_ = now + wait;
    nominal_ = interval;
}

void cAutoComm::ReArm()
{
    Restart(StepMs, From::StepGrid);
    DetectState = 1;
}

void cAutoComm::oComm_OnComm()
{
    Restart(SettleMs);
    DetectState = 3;
}

void cAutoComm::oTimer_Timer()
{
    // The step lets pending window events run; a tick that comes meanwhile
    // must not start a second step inside the first.
    if (inStep_)
        return;
    inStep_ = true;
    const QPointer<cAutoComm> self(this);
    // A tick that comes before its time (or the first one) counts from now.
    stepDue_ = std::min(armedDue_, clock_.nowMs());
    if (oTimer)
        oTimer->stop();
    switch (DetectState) {
    case 1: StepNextProbe(); break;
    case 2: StepNoAnswer(); break;
    case 3: StepAnswer(); break;
    default: break;
    }
    // The step may have ended the search (AllOK) and its listener may have
    // released the object: nothing of it is touched then.
    if (self)
        inStep_ = false;
}

void cAutoComm::FinishSearch()
{
    // The search is over: the timer stays stopped with the interval of the
    // last step, and the object no longer follows the channel or the timer.
    running_ = false;
    inStep_ = false;
    if (oTimer)
        oTimer->setInterval(nominal_);
    Detach();
    emit AllOK();
}

void cAutoComm::StepNextProbe()
{
    const QPointer<cAutoComm> self(this);
    const auto lastIndex = static_cast<int32_t>(BaudList.size()) - 1;
    if (BaudIndex >= lastIndex || ComPortValue == 0) {
        BaudIndex = -1;
        ++ComPortValue;
        if (ComPortValue > LastPort) {
            FinishSearch();
            return;
        }
    }
    ++BaudIndex;
    const int32_t port = ComPortValue;
    const int32_t rate = Baudrate();
    emit StartDetect(port, rate);
    if (!self)
        return;

    if (oComm)
        oComm->CloseComm();
    QCoreApplication::processEvents();
    if (!self)
        return;
    int result = 1;
    if (oComm)
        result = oComm->OpenComm(port, rate, 0, 0);

    if (oComm && oComm->PortOpen()) {
        heard_ = oComm->DataLen();
        oComm->SendData(ProbeFrame);
        QCoreApplication::processEvents();
        if (!self)
            return;
        DetectState = 2;
        Restart(ProbeWaitMs(ProbeFrame.size(), rate));
        return;
    }

    emit EndDetect(port, rate, false);
    if (!self)
        return;
    // A rate the channel has no code for opened nothing: the next rate is
    // tried on the same port. A port that refuses to open is left at once.
    if (result != NoCodeForRate)
        BaudIndex = lastIndex;
    ReArm();
}

void cAutoComm::StepNoAnswer()
{
    // Bytes came in since the probe but the channel has not yet announced
    // the end of their burst (it does so only after 100 ms of silence, later
    // than the short waits of the fast rates): the answer is still arriving
    // at this port and rate, so wait for it here.
    if (oComm && oComm->DataLen() > heard_) {
        heard_ = oComm->DataLen();
        Restart(SettleMs);
        return;
    }
    if (oComm)
        oComm->CloseComm();
    Restart(StepMs, From::StepGrid);
    DetectState = 1;
    emit EndDetect(ComPortValue, Baudrate(), false);
}

void cAutoComm::StepAnswer()
{
    const QPointer<cAutoComm> self(this);
    // Any bytes count as an answer; no CRC is checked here.
    ReplyBytes = oComm ? oComm->GetData() : ByteArray{};
    ContinueFlag = false;
    if (oComm)
        oComm->CloseComm();
    const int32_t port = ComPortValue;
    const int32_t rate = Baudrate();
    const ByteArray reply = ReplyBytes;
    bool goOn = false;
    emit RecvData(reply, goOn);
    if (!self)
        return;
    ContinueFlag = goOn;
    emit EndDetect(port, rate, true);
    if (!self)
        return;
    if (!ContinueFlag) {
        FinishSearch();
        return;
    }
    ReArm();
}
