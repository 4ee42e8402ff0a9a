/*
 * Holds the general help as one constant string, with the commands, the exit statuses and some
 * examples in it. Nothing is computed here: the text is printed as it stands, so its line breaks
 * and column alignment are the layout the user sees. The header has to be included, because a
 * const object at namespace scope is private to its source file unless an extern declaration comes
 * first; without it, other sources that use the constant would not link. Nothing ties the text to
 * the code that parses commands or returns statuses, so a change there needs the same change here.
 */
#include "cli/help.h"

namespace tq08cli
{

// The raw literal keeps every character between its parentheses: the text begins on the same line
// as the opening, so no blank line comes first, and it ends without a line break, which the
// printing side has to add. Backslashes are not escapes in it, and a closing parenthesis directly
// followed by a double quote would end it early. The statuses repeat values returned elsewhere:
// main, for instance, returns ExitResources when memory runs out. Signals are added to 128, so
// SIGINT (2) gives 130 and SIGTERM (15) gives 143.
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
  scan --stations RANGE [--turnaround MS]
                              every station that answers on a bus, with its ID
  inventory [--ports LIST] [--stations RANGE] [--rates LIST] [--csv]
                              every module on every line, one row each
  show                        every setting and all four outputs
  apply FILE [--record LOG]   write a settings file, restart, prove it; with
                              --record, append what was done to LOG
  loopcheck CHn|CH1-4|all --unit V|mA [--points LIST] [--span LO-HI]
            [--tolerance T] [--dwell S] [--leave] [--sheet FILE.html]
            [--as-found FILE.json]
                              drive an output through test points, take the
                              readings at the far end, judge and put it back
  loopcheck ... --meter DRIVER:conn=WHERE [--settle-readings N]
            [--settle-band B] [--settle-timeout S]
                              the same, unattended: a meter sigrok knows
                              reads each point until it has settled
  campaign LIST.csv [--book BOOK] [--tags T,...] [--again] [--meter ...]
            [--unattended] [--by NAME] [--junit FILE]
                              every tag of a plant's I/O list checked as
                              loopcheck does it, each result in the book;
                              the next run goes on where it stopped
  meter --meter DRIVER:conn=WHERE [--unit V|mA] | meter --scan
                              what the meter measures; the meters on USB
                              and serial cables
  watch [--duration S] [--pcap FILE]
                              listen to a live bus without sending: every
                              exchange decoded, trouble flagged, a summary
  doctor [--station N | --stations RANGE] [--listen S] [--reads N] [--fix]
                              what is wrong with the line, in under a minute,
                              reads only: adapter, echo, stray bytes, another
                              master, UART counters, reply times, lumps
  help COMMAND                the help of one command

Exit status: 0 success, 2 usage error (nothing was sent), 3 the port does not
open, 4 no reply, 5 a damaged or exception reply, 6 a read-back that differs,
7 a loop-check point measured outside the tolerance, 8 a file the command
writes (--record, --sheet, --pcap) could not be written (what was there before
stays as it was), 9 the PC ran out of file descriptors or memory, 10 the meter failed (no answer,
overload, a dropped connection), 11 a loop check the meter gave too few readings to judge,
12 doctor: the line works with warnings, 13 doctor: the line is not usable, 14 book verify:
the book's hash chain is broken (book merge: the other book's, or the two disagree),
128 + N stopped by signal N, e.g. 130 Ctrl+C, 143 SIGTERM
(what was found or written so far is printed, marked as interrupted; a loop check puts
the output back first; watch ends with 0 on Ctrl+C).

Examples:
  tq08r get baud --port COM5
  tq08r set output CH2 5 --unit V --port /dev/ttyUSB0 --station 1
  tq08r apply module.json --port 5
  tq08r loopcheck CH2 --unit mA --span 4-20 --port 5 --station 1 --sheet ch2.html)";

} // namespace tq08cli
