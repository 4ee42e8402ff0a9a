// The window's side of the port search: Command1 starts it, the monitor shows
// each probe, and the port and rate found are selected in the port panel.

#include "console/frmMain.h"
#include "module/requests.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "autodetect/cAutoComm.h"
#include "codec/codec.h"

void frmMain::SetupAutoDetect()
{
    connect(Command1, &QPushButton::clicked, this, &frmMain::Command1_Click);
}

void frmMain::Command1_Click()
{
    CH1->setText(QStringLiteral(" "));
    just1->setText(QStringLiteral(" "));
    fhGPRSaddr->setText(QStringLiteral(" "));
    bt->setCurrentIndex(0);

    const ByteArray probe = tq08::SearchProbeFrame();

    Command1->setEnabled(false);
    PendingCmd = -1;

    // An earlier search object goes now; its step, should it be running,
    // notices and touches nothing of it.
    delete oAC;
    oAC = new cAutoComm(this, services.clock);
    connect(oAC, &cAutoComm::StartDetect, this, &frmMain::oAC_StartDetect);
    connect(oAC, &cAutoComm::EndDetect, this, &frmMain::oAC_EndDetect);
    connect(oAC, &cAutoComm::RecvData, this, &frmMain::oAC_RecvData, Qt::DirectConnection);
    connect(oAC, &cAutoComm::AllOK, this, &frmMain::oAC_AllOK);
    oAC->InitComm(oComm, Timer1, probe);
    oAC->StartAutoDetect();
}

void frmMain::oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate)
{
    AppendMonitor(tr("开始检测: COM-") + QString::number(CurCommPort) + tr(", 波特率 = ") +
                  QString::number(CurBaudrate));
}

void frmMain::oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK)
{
    AppendMonitor(tr("完成检测: COM-") + QString::number(CurCommPort) + tr(", 波特率 = ") +
                  QString::number(CurBaudrate) + QStringLiteral(", ") +
                  (isOK ? tr("通讯正常") : tr("通讯超时")));
}

void frmMain::oAC_RecvData(const ByteArray &outData, bool &isContinue)
{
    const auto *search = qobject_cast<cAutoComm *>(sender());
    if (!search)
        search = oAC;
    AppendMonitor(tr("收到: ") + QStringLiteral("\r\n") + QStringLiteral("    ") +
                  (search ? search->GetHEXString(outData) : GetHEXString(outData)));
    // The first answer ends the search.
    isContinue = false;
    if (!search)
        return;

    // A port that was not present when the window loaded has no entry: the
    // port list stays as it is.
    const int port = ComboPort->findText(QStringLiteral("COM") + QString::number(search->ComPort()),
                                         Qt::MatchFixedString);
    if (port >= 0)
        ComboPort->setCurrentIndex(port);
    for (int i = 0; i < Combt->count(); ++i) {
        bool ok = false;
        const int32_t rate = Combt->itemText(i).trimmed().toInt(&ok);
        if (ok && rate == search->Baudrate()) {
            Combt->setCurrentIndex(i);
            break;
        }
    }
}

void frmMain::oAC_AllOK()
{
    AppendMonitor(tr("检测完成!"));
    // The step that raised AllOK is still on the stack: the object goes once
    // it has returned.
    if (oAC) {
        oAC->deleteLater();
        oAC = nullptr;
    }
    Command1->setEnabled(true);
}
