#include "cli/help.h"

namespace tq08cli
{

const char *const GeneralHelp =
    R"(Reads and changes the settings and outputs of a TQ08-R analog-output module
over Modbus RTU.

Commands:
  ports                       the port numbers that open, with their devices
  get baud|parity|stop|station|id
  set baud|parity|stop|station VALUE
  get output|powerup CHn      the present or power-up value of an output
  set output|powerup CHn VALUE
  restart                     restart the module (new settings take effect)
  reset [--wait SECONDS]      reset baud rate, parity, stop bits and station
                              to 9600, 8 N 1, station 1 (within 2 s of power-up)
  scan [--ports LIST] [--rates LIST]
                              find where a module answers
  show                        every setting and all four outputs
  apply FILE                  write a settings file, restart, prove it
  help COMMAND                the help of one command

Exit status: 0 success, 2 usage error (nothing was sent), 3 the port does not
open, 4 no reply, 5 a damaged or exception reply, 6 a read-back that differs.

Examples:
  tq08r get baud --port COM5
  tq08r set output CH2 5 --unit V --port /dev/ttyUSB0 --station 1
  tq08r apply module.json --port 5)";

namespace
{

const CommandHelp CommandHelps[] = {
    {"ports", "",
     "Lists the port numbers (COM1 to COM100) that open, with the device each stands\n"
     "for ([Ports] of the window's settings file, or the default device). A port\n"
     "mapped to a network address (COM7=tcp://192.168.1.50:4001 or\n"
     "COM8=modbus-tcp://192.168.1.60:502) is listed without connecting to it."},
    {"get", "WHAT [CHn]",
     "Reads one value from the module. WHAT: baud, parity, stop, station, id,\n"
     "output CHn or powerup CHn (--unit raw, V or mA for the outputs)."},
    {"set", "WHAT [CHn] VALUE",
     "Writes one value to the module and checks its echo. WHAT: baud (1200 to\n"
     "115200, not 43000 or 56000, which a PC cannot open), parity (none, odd, even),\n"
     "stop (1, 2), station (1 to 254), output CHn or powerup CHn (0 to 16000 raw,\n"
     "0 to 10 V, 0 to 20 mA with --unit). The line settings and the station take\n"
     "effect at the module's next restart."},
    {"restart", "", "Sends the restart word; the module restarts at its stored settings."},
    {"reset", "",
     "Sends the reset word: the module takes it only within 2 s of power-up and then\n"
     "talks at 9600 bit/s, 8 N 1, station 1 after its next restart. With --wait\n"
     "SECONDS it keeps sending while you switch the module on, and stops at the\n"
     "first correct echo."},
    {"scan", "",
     "Sends the search probe on each port and rate and reports every one where a\n"
     "module answers. --ports: port numbers or devices, comma separated (default:\n"
     "every port that opens); --rates: bit/s, comma separated (default: the\n"
     "window's search list). On a network port (tcp:// or modbus-tcp://) the rate is\n"
     "the device server's: stations 1 to 247 are asked in turn instead."},
    {"show", "", "Reads every setting and all four outputs and their power-up values."},
    {"apply", "FILE",
     "Writes a settings file (JSON) to the module: power-up values, stop bits,\n"
     "parity, baud rate and station; restarts the module and reads everything back\n"
     "at the new settings. Example file:\n"
     "  {\"station\": 5, \"baud\": 19200, \"parity\": \"even\", \"stop\": 1,\n"
     "   \"unit\": \"V\", \"powerup\": {\"CH1\": 0, \"CH2\": 5.0}}\n"
     "Every key is optional; the file is checked whole before anything is sent."},
};

} // namespace

const CommandHelp *FindHelp(const QString &name)
{
    for (const CommandHelp &h : CommandHelps) {
        if (name == QLatin1String(h.name))
            return &h;
    }
    return nullptr;
}

} // namespace tq08cli
