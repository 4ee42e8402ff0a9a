<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>frmMain</name>
    <message>
        <source>复位成功</source>
        <translation>Reset done</translation>
    </message>
    <message>
        <source>请先选择</source>
        <translation>Choose one first</translation>
    </message>
    <message>
        <source>请先输入数值</source>
        <translation>Enter a number first</translation>
    </message>
    <message>
        <source>站地址超出范围（-2147483648~2147483647）</source>
        <translation>Station address out of range (-2147483648~2147483647)</translation>
    </message>
    <message>
        <source>请先选择通道</source>
        <translation>Choose a channel first</translation>
    </message>
    <message>
        <source>请先选择类型</source>
        <translation>Choose a type first</translation>
    </message>
    <message>
        <source>请先选择模式</source>
        <translation>Choose a mode first</translation>
    </message>
    <message>
        <source>电压电流值</source>
        <translation>V/mA value</translation>
    </message>
    <message>
        <source>AD值</source>
        <translation>AD value</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>mA</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Volts</translation>
    </message>
    <message>
        <source>数值超出范围</source>
        <translation>Value out of range</translation>
    </message>
    <message>
        <source>数值超出范围（-3276~3276）</source>
        <translation>Value out of range (-3276~3276)</translation>
    </message>
    <message>
        <source>未发现串口!</source>
        <translation>No serial port found!</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>串口未打开!</source>
        <translation>The serial port is not open!</translation>
    </message>
    <message>
        <source>站地址无效，请在站地址框中输入整数（广播请用0）!</source>
        <translation>Invalid station address: type a whole number in the station box (0 to broadcast)!</translation>
    </message>
    <message>
        <source>开始检测: COM-</source>
        <translation>Trying: COM-</translation>
    </message>
    <message>
        <source>, 波特率 = </source>
        <translation>, baud rate = </translation>
    </message>
    <message>
        <source>完成检测: COM-</source>
        <translation>Tried: COM-</translation>
    </message>
    <message>
        <source>通讯正常</source>
        <translation>answered</translation>
    </message>
    <message>
        <source>通讯超时</source>
        <translation>timed out</translation>
    </message>
    <message>
        <source>收到: </source>
        <translation>Received: </translation>
    </message>
    <message>
        <source>检测完成!</source>
        <translation>Search finished!</translation>
    </message>
    <message>
        <source>请选择</source>
        <translation>Pick</translation>
    </message>
    <message>
        <source>TQ08-R 调试软件</source>
        <translation>TQ08-R Console</translation>
    </message>
    <message>
        <source>通迅口</source>
        <translation>Connection</translation>
    </message>
    <message>
        <source>不支持43000</source>
        <translation>43000 is not supported</translation>
    </message>
    <message>
        <source>PC端停止位不支持1.5位</source>
        <translation>The PC side does not support 1.5 stop bits</translation>
    </message>
    <message>
        <source>校验</source>
        <translation>Check bit</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>请先关闭串口</source>
        <translation>Close the serial port first</translation>
    </message>
    <message>
        <source>站地址</source>
        <translation>Station</translation>
    </message>
    <message>
        <source>需要配置的设备的站地址，广播请用0</source>
        <translation>Station address of the module to configure; 0 to broadcast</translation>
    </message>
    <message>
        <source>复位通信参数</source>
        <translation>Reset comms</translation>
    </message>
    <message>
        <source>在模块上电2秒内发送指令可进行波特率，校验，停止位，站地址复位成9600，8 N 1 1</source>
        <translation>Sent within 2 s of the module&apos;s power-up, resets its baud rate, parity, stop bits and station address to 9600, 8 N 1, station 1</translation>
    </message>
    <message>
        <source>重启模块</source>
        <translation>Restart</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Set</translation>
    </message>
    <message>
        <source>读取</source>
        <translation>Read</translation>
    </message>
    <message>
        <source>波特率</source>
        <translation>Baud rate</translation>
    </message>
    <message>
        <source>不支持</source>
        <translation>N/A</translation>
    </message>
    <message>
        <source>PC不支持43000</source>
        <translation>The PC does not support 43000</translation>
    </message>
    <message>
        <source>停止位</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>PC端不支持1.5，可使用2.0停止位测试</source>
        <translation>The PC side does not support 1.5; test with 2.0 stop bits</translation>
    </message>
    <message>
        <source>随机ID，会重复</source>
        <translation>Random ID; not unique</translation>
    </message>
    <message>
        <source>通道选择</source>
        <translation>Channel</translation>
    </message>
    <message>
        <source>先选择通道再操作</source>
        <translation>Choose the channel first</translation>
    </message>
    <message>
        <source>DA值</source>
        <translation>DA value</translation>
    </message>
    <message>
        <source>选中后输入电压电流值</source>
        <translation>Checked: values in volts or milliamps</translation>
    </message>
    <message>
        <source>选中后为电流值</source>
        <translation>Checked: current (mA)</translation>
    </message>
    <message>
        <source>模拟量输出设置</source>
        <translation>Analog output</translation>
    </message>
    <message>
        <source>AD值：0~16000/电压电流值可带小数点</source>
        <translation>DA value: 0~16000 / volts or mA may have decimals</translation>
    </message>
    <message>
        <source>上电值设置</source>
        <translation>Power-up value</translation>
    </message>
    <message>
        <source>0-16000或0~20MA/0~10V</source>
        <translation>0-16000 or 0~20MA/0~10V</translation>
    </message>
    <message>
        <source>站地址设置</source>
        <translation>Station address</translation>
    </message>
    <message>
        <source>本软件不支持43000波特率</source>
        <translation>This program does not support 43000 baud</translation>
    </message>
    <message>
        <source>设置输入源</source>
        <translation>Set source</translation>
    </message>
    <message>
        <source>设定值</source>
        <translation>Fixed</translation>
    </message>
    <message>
        <source>DAC上限设置</source>
        <translation>Set DAC max</translation>
    </message>
    <message>
        <source>DAC下限设置</source>
        <translation>Set DAC min</translation>
    </message>
    <message>
        <source>实时物理量</source>
        <translation>Live values</translation>
    </message>
    <message>
        <source>读取CH%1</source>
        <translation>Get CH%1</translation>
    </message>
    <message>
        <source>读取所有</source>
        <translation>Read all</translation>
    </message>
    <message>
        <source>模块温度</source>
        <translation>Module °C</translation>
    </message>
    <message>
        <source>传感器输入类型</source>
        <translation>Sensor input type</translation>
    </message>
    <message>
        <source>模拟量输入类型设置</source>
        <translation>Analog input type</translation>
    </message>
    <message>
        <source>显示模式</source>
        <translation>Display mode</translation>
    </message>
    <message>
        <source>物理量</source>
        <translation>Phys.</translation>
    </message>
    <message>
        <source>转换速率与使能</source>
        <translation>Rate and enable</translation>
    </message>
    <message>
        <source>传感器输入使能</source>
        <translation>Sensor input enable</translation>
    </message>
    <message>
        <source>开启</source>
        <translation>On</translation>
    </message>
    <message>
        <source>先选择后操作</source>
        <translation>Choose first</translation>
    </message>
    <message>
        <source>物理量设置</source>
        <translation>Scaled range</translation>
    </message>
    <message>
        <source>上限设置</source>
        <translation>Set max</translation>
    </message>
    <message>
        <source>上限读取</source>
        <translation>Get max</translation>
    </message>
    <message>
        <source>下限设置</source>
        <translation>Set min</translation>
    </message>
    <message>
        <source>下限读取</source>
        <translation>Get min</translation>
    </message>
    <message>
        <source>满量程校准</source>
        <translation>Full-scale calibration</translation>
    </message>
    <message>
        <source>设置范围为(-128~127)</source>
        <translation>Range (-128~127)</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议1</source>
        <translation>Live AD (16 bit) protocol 1</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)协议2</source>
        <translation>Live AD (16 bit) protocol 2</translation>
    </message>
    <message>
        <source>实时AD值（16Bit)KESTRA协议</source>
        <translation>Live AD (16 bit) KESTRA</translation>
    </message>
    <message>
        <source>不显示时请先读取输入类型</source>
        <translation>Nothing shown? Read the input type first</translation>
    </message>
    <message>
        <source>AD值</source>
        <comment>display mode</comment>
        <translation>AD</translation>
    </message>
    <message>
        <source>关闭</source>
        <comment>switched off</comment>
        <translation>Off</translation>
    </message>
</context>
<context>
    <name>frmSplash</name>
    <message>
        <source>版权信息</source>
        <translation>Copyright</translation>
    </message>
    <message>
        <source>TQ08-R 模拟量输出模块调试软件 Corvane</source>
        <translation>TQ08-R Analog Output Module Console Corvane</translation>
    </message>
</context>
<context>
    <name>tq08</name>
    <message>
        <source>开路</source>
        <translation>Open circuit</translation>
    </message>
    <message>
        <source>短路</source>
        <translation>Short circuit</translation>
    </message>
    <message>
        <source>超限</source>
        <translation>Over range</translation>
    </message>
    <message>
        <source>请先输入数值</source>
        <translation>Enter a number first</translation>
    </message>
    <message>
        <source>数值超出范围（-3276~3276）</source>
        <translation>Value out of range (-3276~3276)</translation>
    </message>
    <message>
        <source>数值超出范围（-32768~32767）</source>
        <translation>Value out of range (-32768~32767)</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>发送: </source>
        <translation>Sent: </translation>
    </message>
    <message>
        <source>接收: </source>
        <translation>Received: </translation>
    </message>
</context>
</TS>
