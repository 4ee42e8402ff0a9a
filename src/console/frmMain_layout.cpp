// The controls of the main window. Places and sizes are written in twips (15 twips to a
// device-independent pixel), from the top left corner of the window's client area or of
// the frame that holds the control; Qt scales them on high-DPI screens.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringList>

#include "console/frame_style.h"
#include "console/frmMain.h"
#include "console/song_font.h"
#include "console/text_box.h"

namespace
{

// Place puts this size in wherever a caller passes Window, and CreateControls gives it to the
// window itself, so both change together here.
constexpr qreal WindowFontPt = 14.25;
// A marker, not a size: Place compares pt with it and substitutes WindowFontPt. Zero is exact in
// floating point, so the == test is reliable, and no control can ask for a real size of 0.
constexpr qreal Window = 0; // font cell "window": the window's own font

// Dividing by 15.0 rather than 15 keeps the fraction, so qRound goes to the nearest pixel instead
// of cutting off: 1095 gives 73, and 100 would give 6.67 and so 7. Position and size are rounded
// separately, so values that are not multiples of 15 can move a right or bottom edge by a pixel.
int Twips(int t)
{
    return qRound(t / 15.0);
}

// Names, places and fonts a control that already has its parent, then hands back the same pointer
// in its own type, so one expression can create a control and store it in its member. The name
// must be plain Latin-1 text; callers pass the member's name.
template <class W>
W *Place(W *widget, const char *name, int left, int top, int width, int height, qreal pt)
{
    widget->setObjectName(QString::fromLatin1(name));
    // The place counts from the parent's corner. No layout manager is involved, so controls keep
    // these places when the window is resized, and a wrong number simply leaves a control
    // overlapping or outside its frame.
    widget->setGeometry(Twips(left), Twips(top), Twips(width), Twips(height));
    // Every control names its font, so nothing is taken over from its frame.
    widget->setFont(SongFont(pt == Window ? WindowFontPt : pt));
    return widget;
}

// Creates the button only. Its click is connected later by a Setup hook, as SetupAutoDetect does
// for Command1, so a button added here does nothing until a hook connects it.
QPushButton *Button(QWidget *in, const char *name, const QString &caption, int l, int t, int w,
                    int h, qreal pt = Window)
{
    return Place(new QPushButton(caption, in), name, l, t, w, h, pt);
}

// Controls placed in the frame count from its outer corner, caption included: a child with top 0
// sits on the caption line, as the "set all CH" buttons do.
QGroupBox *Frame(QWidget *in, const char *name, const QString &caption, int l, int t, int w, int h,
                 qreal pt = 10.5)
{
    auto *frame = Place(new QGroupBox(caption, in), name, l, t, w, h, pt);
    DrawCaptionInBorder(frame);
    return frame;
}

// The initial text comes before the font size, so a caller that wants another size has to pass a
// text as well, if only QString().
QLineEdit *TextBox(QWidget *in, const char *name, int l, int t, int w, int h,
                   const QString &text = QString(), qreal pt = Window)
{
    // Text the program puts in shows from its start, whole where the box has room for it.
    auto *box = Place(new ConsoleTextBox(text, in), name, l, t, w, h, pt);
    box->setAlignment(Qt::AlignCenter);
    return box;
}

// A drop-down list the user can only choose from; no entry chosen.
QComboBox *List(QWidget *in, const char *name, const QStringList &entries, int l, int t, int w,
                int h = 330, qreal pt = 10.5)
{
    auto *list = Place(new QComboBox(in), name, l, t, w, h, pt);
    list->addItems(entries);
    // Qt selects the first entry when items are added to an empty list. Going back to -1 keeps
    // "nothing chosen" distinct from position 0, which RefuseWithoutSelection and
    // RefuseWithoutChannel depend on.
    list->setCurrentIndex(-1);
    return list;
}

// An editable drop-down list that starts with the text "请选择" and no entry chosen.
QComboBox *EditList(QWidget *in, const char *name, const QStringList &entries, int l, int t, int w)
{
    auto *list = Place(new QComboBox(in), name, l, t, w, 330, 10.5);
    // Must come before the next line: lineEdit() returns null while the list is not editable.
    list->setEditable(true);
    list->lineEdit()->setFont(list->font());
    // Without this, pressing Enter on typed text would add it as a new entry at the end of the
    // list.
    list->setInsertPolicy(QComboBox::NoInsert);
    list->addItems(entries);
    list->setCurrentIndex(-1);
    // Has to follow setCurrentIndex(-1), which empties the edit field. Setting the text leaves the
    // index at -1, so the prompt does not count as a choice. The context is named because a free
    // function has no tr() of frmMain.
    list->setEditText(QCoreApplication::translate("frmMain", "请选择"));
    return list;
}

// Frame captions drawn in the system highlight colour.
void Highlight(QGroupBox *frame)
{
    // A copy of the palette: the frame changes only with setPalette. The highlight colour is read
    // once, so a later change of the system colours is not followed.
    QPalette pal = frame->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Highlight));
    frame->setPalette(pal);
}

// Entries run from CH1 to CHn, so position 0 is CH1 and the channel number is the position plus 1.
// Channels(4) gives CH1 to CH4 at positions 0 to 3.
QStringList Channels(int n)
{
    QStringList list;
    for (int i = 1; i <= n; ++i)
        list << QStringLiteral("CH%1").arg(i);
    return list;
}

} // namespace

// Creates every control and stores it in its member. Those pointers have no initial value in the
// class, so nothing may use them before this has run; the Setup hooks therefore come after it.
// Each control has the window or a frame as parent, and Qt deletes it with that parent.
void frmMain::CreateControls()
{
    setFont(SongFont(WindowFontPt));

    // ---- title and port panel ----
    Label5 = Place(new QLabel(tr("TQ08-R 调试软件"), this), "Label5", 225, 120, 6360, 615, 27.75);
    Label5->setFont(SongFont(27.75, true));
    Label5->setAlignment(Qt::AlignCenter);
    {
        QPalette pal = Label5->palette();
        pal.setColor(QPalette::WindowText, QColor(0, 0, 255));
        Label5->setPalette(pal);
    }

    Frame1 = Frame(this, "Frame1", tr("通迅口"), 240, 840, 3810, 1095, 9);
    // Starts empty. After a successful search, oAC_RecvData looks here for an entry spelled like
    // "COM3", so entries added later must have that form.
    ComboPort = List(Frame1, "ComboPort", {}, 120, 240, 975, 300, 9);
    // Entries must stay plain numbers: oAC_RecvData converts each with toInt and selects the one
    // equal to the rate found, passing over text that does not convert.
    Combt = List(Frame1, "Combt",
                 {"300", "600", "1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000",
                  "57600", "115200"},
                 1200, 240, 1215);
    Combt->setToolTip(tr("不支持43000"));
    StopBit = List(Frame1, "StopBit", {"1", "2"}, 2520, 240, 1215);
    StopBit->setToolTip(tr("PC端停止位不支持1.5位"));
    Parity = List(Frame1, "Parity", {"None", "Odd", "Even"}, 2520, 600, 1215);
    Parity->setToolTip(tr("校验"));
    cmdClosePort = Button(Frame1, "cmdClosePort", tr("关闭"), 480, 600, 555, 345, 9);
    cmdOpenPort = Button(Frame1, "cmdOpenPort", tr("打开"), 1440, 585, 585, 345, 9);
    // The port search sits beyond the frame's right edge and is never shown.
    Command1 = Button(Frame1, "Command1", tr("自动查找"), 3960, 240, 1095, 345, 9);
    Command1->setToolTip(tr("请先关闭串口"));
    // Hidden explicitly, so showing the window does not bring it up with its siblings. It still
    // exists, and Command1_Click and oAC_AllOK disable and enable it.
    Command1->setVisible(false);

    Frame15 = Frame(this, "Frame15", tr("站地址"), 4200, 1080, 975, 810);
    // Starts as "0", so StationPrefix has a number to read before the user types anything. The
    // tooltip gives 0 as the broadcast address, so requests sent with this default are not aimed
    // at a single station.
    Slaveaddr = TextBox(Frame15, "Slaveaddr", 105, 315, 735, 375, QStringLiteral("0"));
    Slaveaddr->setToolTip(tr("需要配置的设备的站地址，广播请用0"));

    Command22 = Button(this, "Command22", tr("复位通信参数"), 5280, 840, 1335, 495, 9);
    Command22->setToolTip(
        tr("在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1"));
    Command59 = Button(this, "Command59", tr("重启模块"), 5280, 1440, 1335, 495);

    // ---- left column: the module's communication parameters ----
    const QString set = tr("设置");
    const QString read = tr("读取");

    Frame7 = Frame(this, "Frame7", tr("波特率"), 240, 2280, 3135, 855);
    Command6 = Button(Frame7, "Command6", set, 120, 360, 735, 375);
    // Positions matter here, not just texts: bt_Click replaces position 8 with 5, and
    // Command1_Click selects position 0. The two placeholders at the front keep the list in step
    // with Combt, where 300 and 600 take those places, so 9600 is position 5 in both. Adding or
    // removing an entry shifts these numbers.
    bt = List(Frame7, "bt",
              {tr("不支持"), tr("不支持"), "1200", "2400", "4800", "9600", "19200", "38400",
               "43000", "56000", "57600", "115200"},
              960, 360, 1215);
    bt->setToolTip(tr("PC不支持43000"));
    Command7 = Button(Frame7, "Command7", read, 2280, 360, 735, 375);

    Frame23 = Frame(this, "Frame23", tr("校验"), 240, 3240, 3135, 795);
    Command60 = Button(Frame23, "Command60", set, 120, 240, 735, 375);
    usart_PS = List(Frame23, "usart_PS", {"NONE", "ODD", "EVEN"}, 960, 240, 1095);
    Command57 = Button(Frame23, "Command57", read, 2280, 240, 735, 375);

    Frame24 = Frame(this, "Frame24", tr("停止位"), 240, 4200, 3135, 855);
    Command64 = Button(Frame24, "Command64", set, 120, 360, 735, 375);
    // Do not share positions with StopBit in the port panel: two stop bits are position 2 here but
    // position 1 there, because that list has no 1.5.
    usart_stop = List(Frame24, "usart_stop", {"1.0", "1.5", "2.0"}, 960, 360, 1215);
    usart_stop->setToolTip(tr("PC端不支持1.5，可使用2.0停止位测试"));
    Command65 = Button(Frame24, "Command65", read, 2280, 360, 735, 375);

    Frame11 = Frame(this, "Frame11", QStringLiteral("ID"), 240, 5160, 2895, 810);
    random_ID = TextBox(Frame11, "random_ID", 105, 315, 1695, 375);
    random_ID->setToolTip(tr("随机ID，会重复"));
    Command58 = Button(Frame11, "Command58", read, 1920, 315, 855, 375);

    // ---- right column: the analog outputs and the station-address setting ----
    Label1 = Place(new QLabel(tr("通道选择"), this), "Label1", 3600, 2400, 855, 255, 10.5);
    // Starts with no channel chosen, so RefuseWithoutChannel turns output commands away until the
    // user picks one.
    DACch = List(this, "DACch", Channels(4), 4560, 2400, 1215);
    DACch->setToolTip(tr("先选择通道再操作"));
    // A new check box is unticked. The caption names that state, the DA value, while the tooltip
    // describes the ticked one, a voltage or current.
    AD_OR_MA = Place(new QCheckBox(tr("DA值"), this), "AD_OR_MA", 3600, 2760, 1335, 285, 9);
    AD_OR_MA->setToolTip(tr("选中后输入电压电流值"));
    // Same pattern: unticked means voltage, as the caption says, and ticked means current, as the
    // tooltip says.
    V_OR_I = Place(new QCheckBox(tr("电压"), this), "V_OR_I", 5160, 2760, 855, 255, 9.75);
    V_OR_I->setToolTip(tr("选中后为电流值"));

    Frame21 = Frame(this, "Frame21", tr("模拟量输出设置"), 3600, 3120, 3015, 855);
    Command13 = Button(Frame21, "Command13", set, 120, 360, 735, 375, 10.5);
    DAC1 = TextBox(Frame21, "DAC1", 960, 360, 1095, 375);
    DAC1->setToolTip(tr("AD值：0~16000/电压电流值可带小数点"));
    Command14 = Button(Frame21, "Command14", read, 2160, 360, 735, 375, 10.5);

    Frame18 = Frame(this, "Frame18", tr("上电值设置"), 3600, 4200, 2910, 855);
    Command37 = Button(Frame18, "Command37", set, 75, 360, 855, 375);
    init_data = TextBox(Frame18, "init_data", 1035, 360, 855, 375);
    init_data->setToolTip(tr("0-16000或0~20MA/0~10V"));
    Command36 = Button(Frame18, "Command36", read, 1935, 360, 855, 375);

    Frame5 = Frame(this, "Frame5", tr("站地址设置"), 3600, 5160, 2910, 855);
    Command21 = Button(Frame5, "Command21", set, 75, 360, 855, 375);
    // Holds the address that Command21 sets and Command20 reads. The station a request is sent to
    // comes from Slaveaddr instead.
    fhGPRSaddr = TextBox(Frame5, "fhGPRSaddr", 1035, 360, 855, 375);
    fhGPRSaddr->setToolTip(QStringLiteral("1-254"));
    Command20 = Button(Frame5, "Command20", read, 1935, 360, 855, 375);

    // ---- traffic monitor ----
    Command23 = Button(this, "Command23", QStringLiteral("CLR"), 5280, 6240, 825, 330);
    // Created after Command23, so it would be stacked above it. The button ends at 6240 + 330 =
    // 6570 and the monitor begins at 6480; raise() below gives that strip of 90 twips, 6 pixels,
    // to the button.
    txtMonitor = Place(new QPlainTextEdit(this), "txtMonitor", 240, 6480, 6255, 1605, 9);
    txtMonitor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Otherwise every logged line would also be kept in the undo history, which would grow with
    // the traffic.
    txtMonitor->setUndoRedoEnabled(false);
    // The trailing line feed ends this notice, so the first logged text starts on a line of its
    // own.
    txtMonitor->setPlainText(tr("本软件不支持43000波特率") + QStringLiteral("\n"));
    // The button's lowest edge lies over the monitor's top edge.
    Command23->raise();

    // ---- output limits and input source (never shown) ----
    Command18 = Button(this, "Command18", tr("设置输入源"), 9120, 2880, 1095, 375, 9);
    // Position 0 is the set value, so here the position equals the channel number: CH1 is 1 and
    // CH8 is 8. In DACch and CHx, CH1 is position 0.
    DACOUT_Type1 =
        List(this, "DACOUT_Type1", QStringList{tr("设定值")} + Channels(8), 10320, 2880, 975);
    Command19 = Button(this, "Command19", read, 11400, 2880, 855, 375, 10.5);
    Command16 = Button(this, "Command16", tr("DAC上限设置"), 9120, 3360, 1335, 375, 10.5);
    ADCOUT1_H = TextBox(this, "ADCOUT1_H", 10560, 3360, 855, 375);
    // The range of a signed 16-bit word counted in tenths: -32768 / 10 = -3276.8 and 32767 / 10 =
    // 3276.7.
    ADCOUT1_H->setToolTip(QStringLiteral("-3276.8~3276.7"));
    Command17 = Button(this, "Command17", read, 11520, 3360, 735, 375, 10.5);
    Command53 = Button(this, "Command53", tr("DAC下限设置"), 9120, 3840, 1335, 375, 10.5);
    ADCOUT1_L = TextBox(this, "ADCOUT1_L", 10560, 3840, 855, 375);
    ADCOUT1_L->setToolTip(QStringLiteral("-3276.8~3276.7"));
    Command15 = Button(this, "Command15", read, 11520, 3840, 735, 375, 10.5);
    // These controls are children of the window itself, so each has to be hidden separately. The
    // list type is written out because the elements are of different classes, from which a bare
    // braced list could not be deduced.
    for (QWidget *w :
         std::initializer_list<QWidget *>{Command18, DACOUT_Type1, Command19, Command16, ADCOUT1_H,
                                          Command17, Command53, ADCOUT1_L, Command15})
        w->setVisible(false);

    // ---- analog-input panels (never shown) ----
    Frame3 = Frame(this, "Frame3", tr("实时物理量"), 14760, 3480, 2895, 4500);
    {
        // Addresses of the members, so the loop can assign them. All the arrays below run in
        // parallel: index i is channel i + 1, and an entry moved in one must move in the others,
        // or a box gets another channel's button or name.
        QLineEdit **boxes[] = {&CH1, &CH2, &CH3, &CH4, &CH5, &CH6, &CH7, &CH8};
        // The button numbers are not consecutive: CH5 to CH8 use Command31 down to Command28.
        QPushButton **buttons[] = {&Command8,  &Command9,  &Command10, &Command11,
                                   &Command31, &Command30, &Command29, &Command28};
        const char *boxNames[] = {"CH1", "CH2", "CH3", "CH4", "CH5", "CH6", "CH7", "CH8"};
        const char *buttonNames[] = {"Command8",  "Command9",  "Command10", "Command11",
                                     "Command31", "Command30", "Command29", "Command28"};
        const int lefts[] = {120, 105, 105, 105, 105, 90, 90, 90};
        const int tops[] = {315, 765, 1215, 1665, 2115, 2565, 3015, 3465};
        for (int i = 0; i < 8; ++i) {
            *boxes[i] = TextBox(Frame3, boxNames[i], lefts[i], tops[i], 975, 375);
            // The buttons of CH4 (i = 3) and CH8 (i = 7) stand 15 twips, one pixel, below their
            // boxes: 1680 against 1665 and 3480 against 3465. The others share their box's top.
            const int buttonTop = i == 3 ? 1680 : i == 7 ? 3480 : tops[i];
            *buttons[i] = Button(Frame3, buttonNames[i], tr("读取CH%1").arg(i + 1),
                                 i < 4 ? 1215 : 1200, buttonTop, 1335, 375);
        }
    }
    Command12 = Button(Frame3, "Command12", tr("读取所有"), 405, 3960, 1665, 375, 10.5);

    Frame6 = Frame(this, "Frame6", tr("模块温度"), 10920, 11760, 3375, 735);
    NtcTemp = TextBox(Frame6, "NtcTemp", 240, 240, 2055, 375);
    Command25 = Button(Frame6, "Command25", read, 2400, 240, 855, 375);

    Frame8 = Frame(this, "Frame8", tr("传感器输入类型"), 10920, 10800, 2895, 855);
    Command26 = Button(Frame8, "Command26", set, 120, 360, 735, 375);
    Array_type =
        EditList(Frame8, "Array_type", {"PT100", "PT1000", "K", "J", "R", "S", "T", "E", "B", "N"},
                 975, 360, 960);
    Command27 = Button(Frame8, "Command27", read, 2040, 360, 735, 375);

    const QString setAll = QStringLiteral("set all CH");
    Frame4 = Frame(this, "Frame4", tr("模拟量输入类型设置"), 14640, 9240, 3375, 825);
    Command41 = Button(Frame4, "Command41", set, 120, 375, 855, 375);
    Analog_type1 =
        EditList(Frame4, "Analog_type1", {"0~5V", "1~5V", "0~10V", "2~10V", "0~20mA", "4~20mA"},
                 1080, 375, 1215);
    Command40 = Button(Frame4, "Command40", read, 2400, 375, 855, 375);
    // Top 0 places it on the caption line near the right end: it ends at 2160 + 1095 = 3255 in a
    // frame 3375 wide. Command33 and Command32 are placed the same way.
    Command24 = Button(Frame4, "Command24", setAll, 2160, 0, 1095, 285, 9);

    Frame16 = Frame(this, "Frame16", tr("显示模式"), 11040, 4320, 2895, 825);
    Command35 = Button(Frame16, "Command35", set, 120, 360, 735, 375);
    disp_m = EditList(Frame16, "disp_m", {tr("AD值", "display mode"), tr("物理量")}, 960, 375, 975);
    Command34 = Button(Frame16, "Command34", read, 2040, 375, 735, 375);
    Command33 = Button(Frame16, "Command33", setAll, 1680, 0, 1095, 285, 9);

    Frame12 = Frame(this, "Frame12", tr("转换速率与使能"), 14640, 11640, 3375, 825);
    Command42 = Button(Frame12, "Command42", set, 120, 360, 855, 375);
    // One list holds both the switch and the rate: position 0 is off, 1 to 8 are the rates. The
    // second argument of tr separates this "关闭" from the one on cmdClosePort, so a translation can
    // use different words for "off" and "close".
    CV_EN = EditList(Frame12, "CV_EN",
                     {tr("关闭", "switched off"), "8SPS", "16SPS", "32SPS", "64SPS", "128SPS",
                      "250SPS", "475SPS", "860SPS"},
                     1080, 375, 1215);
    Command43 = Button(Frame12, "Command43", read, 2400, 375, 855, 375);
    Command32 = Button(Frame12, "Command32", setAll, 2160, 0, 1095, 285, 9);

    Frame13 = Frame(this, "Frame13", tr("传感器输入使能"), 10920, 9840, 3375, 825);
    Command45 = Button(Frame13, "Command45", set, 120, 375, 855, 375);
    Sensor_EN =
        EditList(Frame13, "Sensor_EN", {tr("关闭", "switched off"), tr("开启")}, 1080, 375, 1215);
    Command44 = Button(Frame13, "Command44", read, 2400, 375, 855, 375);

    Frame10 = Frame(this, "Frame10", tr("通道选择"), 10920, 5400, 1575, 810);
    CHx = List(Frame10, "CHx", Channels(8), 120, 360, 1215);
    CHx->setToolTip(tr("先选择后操作"));

    Frame9 = Frame(this, "Frame9", tr("物理量设置"), 14640, 10200, 3375, 1335);
    Command50 = Button(Frame9, "Command50", tr("上限设置"), 120, 360, 1095, 375, 10.5);
    Conversion_H = TextBox(Frame9, "Conversion_H", 1320, 360, 855, 375);
    Conversion_H->setToolTip(QStringLiteral("-3276.8~32767"));
    Command51 = Button(Frame9, "Command51", tr("上限读取"), 2280, 360, 975, 375, 10.5);
    Command48 = Button(Frame9, "Command48", tr("下限设置"), 120, 840, 1095, 375, 10.5);
    Conversion_L = TextBox(Frame9, "Conversion_L", 1320, 840, 855, 375);
    Conversion_L->setToolTip(QStringLiteral("-3276.8~32767"));
    Command49 = Button(Frame9, "Command49", tr("下限读取"), 2280, 840, 975, 375, 10.5);

    Frame2 = Frame(this, "Frame2", tr("满量程校准"), 14640, 8265, 3375, 900);
    Frame2->setToolTip(QStringLiteral("(-12.8-12.7)"));
    Command3 = Button(Frame2, "Command3", set, 120, 360, 855, 375);
    // Starts as "0"; Command1_Click overwrites it with a single space when a port search starts.
    just1 = TextBox(Frame2, "just1", 1080, 360, 1215, 375, QStringLiteral("0"));
    just1->setToolTip(tr("设置范围为(-128~127)"));
    Command2 = Button(Frame2, "Command2", read, 2400, 360, 855, 375);

    // ---- raw readings (never shown) ----
    Frame14 = Frame(this, "Frame14", tr("实时AD值（16Bit)协议1"), 10920, 6480, 2895, 810);
    CH_data16Bit = TextBox(Frame14, "CH_data16Bit", 105, 315, 1695, 375);
    Command47 = Button(Frame14, "Command47", read, 1920, 315, 855, 375);
    Frame17 = Frame(this, "Frame17", tr("实时AD值（16Bit)协议2"), 10920, 7440, 2895, 810);
    CH_data16BitX2 = TextBox(Frame17, "CH_data16BitX2", 105, 315, 1695, 375);
    Command46 = Button(Frame17, "Command46", read, 1920, 315, 855, 375);
    Frame19 = Frame(this, "Frame19", tr("实时AD值（16Bit)KESTRA协议"), 10920, 8880, 2895, 810);
    CH_data16BitKE = TextBox(Frame19, "CH_data16BitKE", 105, 315, 1695, 375);
    Command52 = Button(Frame19, "Command52", read, 1920, 315, 855, 375);

    // One label serves the three raw-reading panels above. It is a child of the window, not of a
    // frame, so the loop that hides the frames does not reach it and it needs its own
    // setVisible(false).
    MAV = Place(new QLabel(QStringLiteral("0"), this), "MAV", 10920, 8280, 3135, 495, 21.75);
    MAV->setAlignment(Qt::AlignCenter);
    MAV->setToolTip(tr("不显示时请先读取输入类型"));
    MAV->setVisible(false);

    // Frame3, Frame6 and Frame8 are not in this list and keep the normal caption colour, although
    // they are hidden below like the rest.
    for (QGroupBox *frame :
         {Frame4, Frame16, Frame12, Frame13, Frame10, Frame9, Frame2, Frame14, Frame17, Frame19})
        Highlight(frame);
    // Hiding a frame hides what it holds, so its controls need no calls of their own. They remain
    // usable from code: Command1_Click writes to CH1 in Frame3 and just1 in Frame2. A new panel
    // that must stay out of sight has to be added here.
    for (QGroupBox *frame : {Frame2, Frame3, Frame4, Frame6, Frame8, Frame9, Frame10, Frame12,
                             Frame13, Frame16, Frame14, Frame17, Frame19})
        frame->setVisible(false);
}
