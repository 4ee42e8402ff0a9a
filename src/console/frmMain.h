#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include <QString>
#include <QWidget>

#include "codec/bytearray.h"
#include "console/message_box.h"
#include "console/services.h"
#include "module/module_words.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class cComm;
class cAutoComm;

// The console's one working window: the port panel, one button per module
// register, the traffic monitor and the request and reply engine.
//
// The engine: a button stores the code of the reply it awaits in PendingCmd
// and sends its request with SendHexCommand; the channel announces the end of
// a received burst with OnComm, which restarts the 300 ms Timer1; its tick
// runs HandleResponse, which checks the frame's CRC, runs the decode
// registered for PendingCmd and logs the frame.
class frmMain : public QWidget
{
    Q_OBJECT

public:
    explicit frmMain(const ConsoleServices &services = ConsoleServices::defaults(),
                     QWidget *parent = nullptr);
    ~frmMain() override;

    // Runs Form_Load once (unless it ran already), then shows the window, centred on its
    // first showing.
    void Show();
    void Form_Load();
    // Closes the port and releases the search object and the channel; runs at most once
    // per load (closing the window, or the destructor).
    void Form_Unload();

    // ---- request and reply engine ----
    int32_t PendingCmd = 0;
    bool AllowMonitor = false;
    ByteArray RxFrame;
    float RegValue = 0;
    int32_t RawValue = 0;

    void SendHexCommand(const QString &text);
    // Appends text and CR LF to the monitor and shows its end.
    void AppendMonitor(const QString &text);
    // The monitor's whole text with CR LF line ends, exactly as logged ("CLR" leaves " ").
    QString MonitorText() const;
    void HandleResponse();
    void oComm_OnComm();
    void Timer1_Timer();
    void Command23_Click();
    // value (and RawValue) = the signed 16-bit number high * 256 + low.
    void byte_to_Integer(float &value, uint8_t high, uint8_t low);
    // RegValue / 10 as a reading shows it; "错误" for -2048.
    QString FormatTenths() const;
    // RegValue / 10 as a limit shows it (no error mark).
    QString FormatTenthsPlain() const;
    // The two-digit form of the station address in Slaveaddr; std::nullopt after a message
    // box when the text is no whole number in the 32-bit range.
    std::optional<QString> StationPrefix();
    // The decode run by HandleResponse for a request code; it reads RxFrame through RxByte.
    void RegisterDecode(int32_t code, std::function<void()> decode);
    // Byte i of RxFrame, or std::nullopt beyond its end.
    std::optional<uint8_t> RxByte(int i) const;
    // Modal box through the seam: the application's title unless another is given.
    void MsgBox(const QString &text, MsgIcon icon = MsgIcon::None,
                const QString &title = QString());

    // ---- port panel ----
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void SetButtonState();
    // Position 8 ("43000") of bt becomes position 5 ("9600").
    void bt_Click();
    void bt_Change();
    void bt_Validate();

    ConsoleServices services;
    // The reset and restart words the module expects; Form_Load reads them
    // from the settings ([Module]).
    ModuleWords::Words moduleWords;
    cComm *oComm = nullptr;        // created in Form_Load
    cAutoComm *oAC = nullptr;      // the port search while one runs
    QTimer *Timer1 = nullptr;      // response timer, 300 ms
    QTimer *timerPCComm = nullptr; // the channel's polling timer

    // ---- controls (visible) ----
    QLabel *Label5, *Label1;
    QGroupBox *Frame1, *Frame15, *Frame7, *Frame23, *Frame24, *Frame11, *Frame21, *Frame18, *Frame5;
    QComboBox *ComboPort, *Combt, *StopBit, *Parity, *bt, *usart_PS, *usart_stop, *DACch;
    QPushButton *cmdClosePort, *cmdOpenPort, *Command22, *Command59, *Command6, *Command7,
        *Command60, *Command57, *Command64, *Command65, *Command58, *Command13, *Command14,
        *Command37, *Command36, *Command21, *Command20, *Command23;
    QLineEdit *Slaveaddr, *random_ID, *DAC1, *init_data, *fhGPRSaddr;
    QCheckBox *AD_OR_MA, *V_OR_I;
    QPlainTextEdit *txtMonitor;

    // ---- controls present but never shown ----
    QPushButton *Command1; // in Frame1: port search
    QPushButton *Command16, *Command17, *Command53, *Command15, *Command18, *Command19;
    QLineEdit *ADCOUT1_H, *ADCOUT1_L;
    QComboBox *DACOUT_Type1;
    QGroupBox *Frame2, *Frame3, *Frame4, *Frame6, *Frame8, *Frame9, *Frame10, *Frame12, *Frame13,
        *Frame16, *Frame14, *Frame17, *Frame19;
    // Frame3: live values
    QLineEdit *CH1, *CH2, *CH3, *CH4, *CH5, *CH6, *CH7, *CH8;
    QPushButton *Command8, *Command9, *Command10, *Command11, *Command31, *Command30, *Command29,
        *Command28, *Command12;
    // Frame6: module temperature
    QLineEdit *NtcTemp;
    QPushButton *Command25;
    // Frame8: sensor input type
    QPushButton *Command26, *Command27;
    QComboBox *Array_type;
    // Frame4: analog input type
    QPushButton *Command41, *Command40, *Command24;
    QComboBox *Analog_type1;
    // Frame16: display mode
    QPushButton *Command35, *Command34, *Command33;
    QComboBox *disp_m;
    // Frame12: conversion rate and enable
    QPushButton *Command42, *Command43, *Command32;
    QComboBox *CV_EN;
    // Frame13: sensor input enable
    QPushButton *Command45, *Command44;
    QComboBox *Sensor_EN;
    // Frame10: input channel
    QComboBox *CHx;
    // Frame9: physical limits
    QPushButton *Command50, *Command51, *Command48, *Command49;
    QLineEdit *Conversion_H, *Conversion_L;
    // Frame2: full-scale calibration
    QPushButton *Command3, *Command2;
    QLineEdit *just1;
    // Frame14, Frame17, Frame19: raw readings; MAV: their physical value
    QLineEdit *CH_data16Bit, *CH_data16BitX2, *CH_data16BitKE;
    QPushButton *Command47, *Command46, *Command52;
    QLabel *MAV;

    // --- communication-parameter commands ---
    void Command7_Click();  // read baud rate
    void Command6_Click();  // set baud rate
    void Command57_Click(); // read parity
    void Command60_Click(); // set parity
    void Command65_Click(); // read stop bits
    void Command64_Click(); // set stop bits
    void Command20_Click(); // read station address
    void Command21_Click(); // set station address
    void Command58_Click(); // read random ID
    void Command22_Click(); // reset the communication parameters
    void Command59_Click(); // restart the module
    // Sends the station prefix and afterPrefix; nothing when Slaveaddr is refused. The code,
    // when given, goes to PendingCmd only when the request is sent.
    void SendToStation(const QString &afterPrefix,
                       std::optional<int32_t> codeOnSend = std::nullopt);
    // Decode steps: the list position in byte 4; the unsigned value of bytes 3 and 4.
    void SelectFromReply(QComboBox *list);
    void ShowRegisterNumber(QLineEdit *box);
    // "请先选择" when the list has no selection; true when refused.
    bool RefuseWithoutSelection(const QComboBox *list);

    // --- analog-output commands ---
    void AD_OR_MA_Click();
    void V_OR_I_Click();
    void Command13_Click(); // set output value
    void Command14_Click(); // read output value
    void Command37_Click(); // set power-up value
    void Command36_Click(); // read power-up value
    void Command18_Click(); // set input source
    void Command19_Click(); // read input source
    void Command16_Click(); // set upper limit
    void Command17_Click(); // read upper limit
    void Command53_Click(); // set lower limit
    void Command15_Click(); // read lower limit
    // "请先选择通道" when DACch has no selection; true when refused.
    bool RefuseWithoutChannel();
    // Command13 / Command37 on the value box, register firstRegister + ch.
    void SetOutputValue(QLineEdit *box, uint16_t firstRegister);
    // Command16 / Command53 on the limit box, register firstRegister + ch.
    void SetLimitWord(QLineEdit *box, uint16_t firstRegister);
    // Decode steps: the value text by the value mode; the limit text in tenths.
    void ShowOutputValue(QLineEdit *box);
    void ShowLimit(QLineEdit *box);

    // --- analog-input panels ---
    // live values of CH1 to CH8 and all at once, module temperature
    void Command8_Click();
    void Command9_Click();
    void Command10_Click();
    void Command11_Click();
    void Command31_Click();
    void Command30_Click();
    void Command29_Click();
    void Command28_Click();
    void Command12_Click();
    void Command25_Click();
    // sensor input type, analog input type (with set all CH)
    void Command26_Click();
    void Command27_Click();
    void Command41_Click();
    void Command40_Click();
    void Command24_Click();
    // display mode, conversion rate and enable (with set all CH), sensor input enable
    void Command35_Click();
    void Command34_Click();
    void Command33_Click();
    void Command42_Click();
    void Command43_Click();
    void Command32_Click();
    void Command45_Click();
    void Command44_Click();
    // upper and lower physical limits, full-scale calibration
    void Command50_Click();
    void Command51_Click();
    void Command48_Click();
    void Command49_Click();
    void Command3_Click();
    void Command2_Click();
    // raw readings: protocol 1, protocol 2, KESTRA
    void Command47_Click();
    void Command46_Click();
    void Command52_Click();

    // --- port search ---
    void Command1_Click(); // start a search of ports 1 to 16
    void oAC_StartDetect(int32_t CurCommPort, int32_t CurBaudrate);
    void oAC_EndDetect(int32_t CurCommPort, int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(const ByteArray &outData, bool &isContinue);
    void oAC_AllOK();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void CreateControls();
    void RestorePortChoice();
    void RestoreBaudrate();

    // hooks filled by the command groups, each in its own source file; called by the
    // constructor after all controls exist
    void SetupCommCommands();
    void SetupOutputCommands();
    void SetupInputCommands();
    void SetupAutoDetect();

    std::map<int32_t, std::function<void()>> decodes_;
    bool loaded_ = false;
    bool shownOnce_ = false;
};
