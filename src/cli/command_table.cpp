/*
 * Builds the table that ties a command's name to its help text, its own options and the function
 * that runs it, and answers lookups on that table. Small builder functions put together the option
 * lists, some of them filtered from a list another command uses. Commands() creates the table on
 * its first call, and the lookup functions go through it. They call an entry's builder anew each
 * time, so no option list is stored. Table order carries meaning: it sets the order of the merged
 * options, and where two entries define the same option the earlier definition is the one kept.
 */
#include "cli/command_table.h"

#include <QSet>

#include "cli/commands/book_command.h"
#include "cli/commands/commands.h"
#include "loopcheck/loopcheck.h"
#include "loopcheck/settling.h"
#include "meter/meter_address.h"
#include "cli/watch/watch_options.h"

namespace tq08cli
{

namespace
{

// The text starts with the command's name because CommandOptions() merges the options of different
// commands into one list, where nothing else tells the reader whose option it is. The other
// builders here keep to the same style.
QList<QCommandLineOption> ResetOptions()
{
    // The third string names the option's value, and that is what makes QCommandLineOption expect
    // one: --wait needs a number after it. An option built without it, such as --fix of the doctor
    // command, is a plain switch.
    return {{QStringLiteral("wait"),
             QStringLiteral("reset: keep sending for up to this many seconds while the module is "
                            "switched on."),
             QStringLiteral("seconds")}};
}

// The options of the commands that work on a bus of modules.
QList<QCommandLineOption> ScanOptions()
{
    // InventoryOptions() takes this whole list and DoctorOptions() picks "stations" out of it, so
    // an option added here reaches inventory as well, and its text should name each command that
    // has it. The defaults given in the texts are only words for the reader; changing one here
    // changes no behaviour.
    return {
        {QStringLiteral("ports"),
         QStringLiteral("scan: the ports to try, comma separated (default: every port that "
                        "opens)."),
         QStringLiteral("list")},
        {QStringLiteral("rates"),
         QStringLiteral("scan: the rates to try, comma separated (default: the window's search "
                        "list)."),
         QStringLiteral("list")},
        {QStringLiteral("stations"),
         QStringLiteral("scan, inventory, doctor: the stations to ask, e.g. 1-254 or 1-10,20 "
                        "(inventory and doctor default 1-254)."),
         QStringLiteral("range")},
        {QStringLiteral("turnaround"),
         QStringLiteral("scan --stations, inventory: milliseconds a module is given to begin "
                        "its reply after the request (default 20)."),
         QStringLiteral("ms")},
    };
}

// Doctor shares just one option with scan and adds three of its own. Taking the shared one out of
// ScanOptions() instead of writing it again keeps a single definition, so its name, text and value
// name cannot drift apart between the commands.
QList<QCommandLineOption> DoctorOptions()
{
    QList<QCommandLineOption> list;
    // The list comes back by value, and the range-for keeps that temporary alive until the loop
    // ends, so the reference o stays valid throughout. What goes into the result is a copy.
    for (const QCommandLineOption &o : ScanOptions()) {
        // The match is on the first name of the option. If "stations" were renamed in
        // ScanOptions(), or given another name in front of it, nothing would match here and doctor
        // would lose the option without any error at build time.
        if (o.names().constFirst() == QLatin1String("stations"))
            list << o;
    }
    // --listen and --reads carry a value name and so expect a value; --fix has none and is a
    // switch. If another entry further down the table defines an option under one of these names,
    // CommandOptions() keeps this text, so such a pair has to agree on whether a value follows.
    return list << QCommandLineOption(QStringLiteral("listen"),
                                      QStringLiteral("doctor: seconds to listen to the line at "
                                                     "rest before anything is sent (default 3)."),
                                      QStringLiteral("seconds"))
                << QCommandLineOption(QStringLiteral("reads"),
                                      QStringLiteral("doctor: reads of each station (default "
                                                     "30)."),
                                      QStringLiteral("n"))
                << QCommandLineOption(QStringLiteral("fix"),
                                      QStringLiteral("doctor: set an FTDI adapter's latency "
                                                     "timer to 1 ms (it needs write access to "
                                                     "the file in /sys)."));
}

// Inventory scans before it reads, so it takes the four scan options unchanged: ports, rates,
// stations and turnaround. Only the CSV switch is new, and in the merged list it is the only thing
// this entry adds after scan's.
QList<QCommandLineOption> InventoryOptions()
{
    // The operator appends to the temporary list and returns a reference to it; the return
    // statement copies from that reference before the temporary is gone. Binding the result to a
    // reference instead would leave it dangling.
    return ScanOptions() << QCommandLineOption(QStringLiteral("csv"),
                                               QStringLiteral("inventory: the rows as CSV with a "
                                                              "header row."));
}

// Apply can record one run in two places, a JSON lines file and the book. The option for the file
// is defined here, while the recording options shared with loopcheck and campaign come from one
// common function, so the three commands offer the same ones.
QList<QCommandLineOption> ApplyOptions()
{
    // The list type is spelled out because a bare braced list cannot stand on the left of the plus
    // sign; the return type would not help there, as it does in ResetOptions().
    return QList<QCommandLineOption>{{QStringLiteral("record"),
                                      QStringLiteral("apply: append one JSON line per module to "
                                                     "this file (the commissioning record)."),
                                      QStringLiteral("file")}} +
           BookRecordingOptions();
}

// The meter's options: --meter and the settling for the loop check, --meter
// and --scan for the meter command.
QList<QCommandLineOption> MeterOptionsNamed(const QStringList &names)
{
    // The result follows the order of MeterOptions(), not that of `names`. Asking for "scan"
    // before "meter" therefore gives the same list as asking the other way round.
    QList<QCommandLineOption> list;
    for (const QCommandLineOption &o : MeterOptions()) {
        // Only an option's first name is compared, so callers have to pass that one and not an
        // alias. A name that matches nothing is passed over silently: a misspelt name shows up as
        // a command that refuses the option, not as an error here.
        if (names.contains(o.names().constFirst()))
            list << o;
    }
    // When none of the names matched, the list is empty, and adding it to another list changes
    // nothing.
    return list;
}

// The loop check takes its options from four sources: its own, the meter's, the book's and --tag,
// which is defined here because no other builder in this table adds it. Leaving out one of the
// sources would make Takes() answer no for its options.
QList<QCommandLineOption> LoopCheckAndMeterOptions()
{
    // "meter" is added to the settling names because the filter lets through just what is listed:
    // without it the command would have the settling options but not the one that names the meter.
    // The meter's --scan is not asked for, since it belongs to the meter command.
    return LoopCheckOptions() + MeterOptionsNamed(SettleOptionNames() << QStringLiteral("meter")) +
           BookRecordingOptions() +
           QList<QCommandLineOption>{{QStringLiteral("tag"),
                                      QStringLiteral("loopcheck: record the check in the book as "
                                                     "this tag's."),
                                      QStringLiteral("tag")}};
}

// A campaign runs the loop check tag by tag, so it shares the meter, settling and recording
// options with it. What a single check is told on the command line, such as its channel, span and
// points, comes from the rows of the list instead.
QList<QCommandLineOption> CampaignOptions()
{
    // --again and --unattended have no value name and are switches; --tags and --junit take a
    // value. The text of --junit speaks for book export too, because campaign stands before book
    // in the table and CommandOptions() keeps the first definition of a name.
    return QList<QCommandLineOption>{
               {QStringLiteral("tags"),
                QStringLiteral("campaign: only these tags of the list, comma separated."),
                QStringLiteral("list")},
               {QStringLiteral("again"),
                QStringLiteral("campaign: check the tags that passed before as well.")},
               {QStringLiteral("unattended"),
                QStringLiteral("campaign: go from tag to tag without waiting for Enter (a rig "
                               "whose meter follows the channel).")},
               {QStringLiteral("junit"),
                QStringLiteral("campaign, book export: a JUnit XML file, one test case per tag."),
                QStringLiteral("file")},
           } +
           BookRecordingOptions() + MeterOptionsNamed(SettleOptionNames() << QStringLiteral("meter"));
}

// The meter command reads a few values and judges nothing, so it leaves out the settling options
// that loopcheck and campaign pick from the same source.
QList<QCommandLineOption> MeterCommandOptions()
{
    // Both names have to be the first names MeterOptions() gives these options, as the filter
    // compares no others.
    return MeterOptionsNamed({QStringLiteral("meter"), QStringLiteral("scan")});
}

} // namespace

// The table is a static local of the function, so it is built at the first call and not in the
// unspecified order in which globals of different source files are set up. C++ makes that first
// call safe from several threads at once. The vector is constant and never grows or moves, which
// is why FindCommand() can hand out pointers into it.
const std::vector<CommandEntry> &Commands()
{
    // The values of an entry go by position: name, arguments, writes, options, help, run. A field
    // added to the middle of CommandEntry means changing each row. The options field holds a
    // function's address, not its result, so building the table builds no options. The help is one
    // string pieced together from literals; its line breaks are the \n written in it, and the last
    // line has none. `writes` stands for needing --station as well: campaign sets outputs but has
    // false, since its list gives a station for each tag.
    static const std::vector<CommandEntry> table = {
        {"ports", "", false, nullptr,
         "Lists the port numbers (COM1 to COM100) that open, with the device each stands\n"
         "for ([Ports] of the window's settings file, or the default device). A port\n"
         "mapped to a network address (COM7=tcp://192.168.1.50:4001 or\n"
         "COM8=modbus-tcp://192.168.1.60:502) is listed without connecting to it.",
         &Ports},
        {"get", "WHAT [CHn]", false, nullptr,
         "Reads one value from the module. WHAT: baud, parity, stop, station, id,\n"
         "output CHn or powerup CHn (--unit raw, V or mA for the outputs).",
         &Get},
        {"set", "WHAT [CHn] VALUE", true, nullptr,
         "Writes one value to the module and checks its echo. WHAT: baud (1200 to\n"
         "115200, not 43000 or 56000, which a PC cannot open), parity (none, odd, even),\n"
         "stop (1, 2), station (1 to 254), output CHn or powerup CHn (0 to 16000 raw,\n"
         "0 to 10 V, 0 to 20 mA with --unit). The line settings and the station take\n"
         "effect at the module's next restart.",
         &Set},
        {"restart", "", true, nullptr,
         "Sends the restart word; the module restarts at its stored settings.",
         &Restart},
        {"reset", "", true, ResetOptions,
         "Sends the reset word: the module takes it only within 2 s of power-up and then\n"
         "talks at 9600 bit/s, 8 N 1, station 1 after its next restart. With --wait\n"
         "SECONDS it keeps sending while you switch the module on, and stops at the\n"
         "first correct echo.",
         &Reset},
        {"scan", "", false, ScanOptions,
         "Sends the search probe on each port and rate and reports every one where a\n"
         "module answers. --ports: port numbers or devices, comma separated (default:\n"
         "every port that opens); --rates: bit/s, comma separated (default: the\n"
         "window's search list). On a network port (tcp:// or modbus-tcp://) the rate is\n"
         "the device server's: stations 1 to 254 are asked in turn instead.\n"
         "\n"
         "With --stations RANGE (1-254, 1-10,20) it asks each station of the range for\n"
         "its random ID instead, and lists every station that answers with its ID: the\n"
         "modules on a bus. Two damaged replies at a station report a collision (two\n"
         "modules may share the address); a reply from another station is reported too.\n"
         "The wait per station is the request's time on the wire plus --turnaround MS\n"
         "(default 20: a module's reply delay and a USB adapter's latency); --rates\n"
         "defaults to --baud. Progress shows on a terminal; Ctrl+C (any signal) prints\n"
         "what was found so far, marked as interrupted.",
         &Scan},
        {"show", "", false, nullptr,
         "Reads every setting and all four outputs and their power-up values.",
         &Show},
        {"inventory", "", false, InventoryOptions,
         "Every module on every line: scans the stations of each port (--stations, default\n"
         "1-254) at each rate (--rates, default --baud) and reads each module's random\n"
         "ID, baud rate, parity, stop bits and its four outputs' present and power-up\n"
         "values (--unit). Lines are worked on at the same time. As a table, --json or\n"
         "--csv (with a header row).",
         &Inventory},
        {"apply", "FILE", true, ApplyOptions,
         "Writes a settings file (JSON) to the module: power-up values, stop bits,\n"
         "parity, baud rate and station; restarts the module and reads everything back\n"
         "at the new settings. Example file:\n"
         "  {\"station\": 5, \"baud\": 19200, \"parity\": \"even\", \"stop\": 1,\n"
         "   \"unit\": \"V\", \"powerup\": {\"CH1\": 0, \"CH2\": 5.0}}\n"
         "Every key is optional, none may be given twice, and the file (at most 1 MiB)\n"
         "is checked whole before anything is sent.\n"
         "--record LOG appends one JSON line to LOG: the time (UTC), the port, the\n"
         "module's random ID (before and after its restart, which draws a new one), its\n"
         "station before and after, what was read before\n"
         "writing, the file's values, what was written and read back, the verdict and\n"
         "the exit status. The line is on the disk before tq08r exits. Ctrl+C (any\n"
         "signal) stops it before its next request: what was written is printed, and\n"
         "recorded with the verdict \"interrupted\".\n"
         "--book BOOK records the same into the commissioning book (see tq08r help\n"
         "book), once; --by NAME: who applied it.",
         &Apply},
        {"loopcheck", "CHn|CH1-4|all", true, LoopCheckAndMeterOptions,
         "The loop check of an analog output. For each test point it sets the output,\n"
         "reads it back and asks for the reading at the far end of the loop (a\n"
         "multimeter, the PLC's input): type the value; Enter alone accepts the point\n"
         "as seen, s skips it, q ends the check. With --dwell S it asks nothing and\n"
         "holds each point S seconds (a sweep for a chart recorder); without it\n"
         "standard input must be a terminal.\n"
         "--unit V or mA (needed); --points: % of the span, default 0,25,50,75,100, or\n"
         "--values in the unit; --span LO-HI: what 0 % and 100 % stand for (default\n"
         "0-10 V or 0-20 mA; 4-20 for a live-zero current loop, 2-10 for voltage);\n"
         "--tolerance: in % of the span (0.5%, the default) or in the unit (0.05).\n"
         "Each point's value is rounded to the module's DA value (16000 = 10 V or\n"
         "20 mA). At the end, after Ctrl+C or a lost line, the output goes back to\n"
         "its value from before the check (--leave: it stays at the last point after\n"
         "a check that ran its course); it says so when the module cannot be reached.\n"
         "Prints a table of each point (set, read back, measured, deviation in the\n"
         "unit and in % of the span, pass or fail) and a verdict; --json; --sheet\n"
         "FILE.html writes a printable one-page sheet with two charts and lines for the\n"
         "signatures. --as-found FILE.json: the --json result of an earlier check of\n"
         "the same module (its random ID must match) set beside this one on the sheet\n"
         "and in the JSON, as found and as left, points paired by channel and value.\n"
         "Exit 0 when no measured point fails, 7 when one does, 6 when a\n"
         "read-back differs, 8 when the sheet could not be written, 130 after Ctrl+C\n"
         "(128 + the signal: 131 after Ctrl+\\, 129 for a closed terminal, 143 for\n"
         "SIGTERM; every signal that would end the program puts the output back first).\n"
         "--meter DRIVER:conn=WHERE (as sigrok-cli writes a driver, e.g.\n"
         "scpi-dmm:conn=tcp-raw/192.168.1.80/5025 or fluke-dmm:conn=/dev/ttyUSB0):\n"
         "nothing is typed. The meter is set to DC current (mA) or DC voltage (V)\n"
         "where its driver can; a handheld meter on another function stops the check\n"
         "before anything is written (status 2) and says what to turn the dial to. At\n"
         "each point the meter is read until --settle-readings N readings in a row\n"
         "(default 3) lie within --settle-band (in the unit or in % of the span;\n"
         "default a tenth of the tolerance) of each other; the last is the measured\n"
         "value. A point that has not settled after --settle-timeout S (default 10)\n"
         "is unsettled, a failed point; one with fewer readings than the rule needs\n"
         "is not judged: the check ends with the output put back, status 11. A meter\n"
         "that reads overload, stops answering or drops its connection ends the\n"
         "check: the output is put back, status 10.\n"
         "The meter's make, model and serial number and every reading go into the\n"
         "JSON and onto the sheet.\n"
         "--tag TAG records the check in the commissioning book (--book BOOK, else\n"
         "[Book] Path of the settings file, else tq08r-book.sqlite) as an entry of that\n"
         "tag, one channel only; --by NAME: who made it. It is recorded as found and\n"
         "left, or as left with --as-found. A book that cannot be opened stops the\n"
         "check before anything is written (status 2); one that cannot take the entry,\n"
         "status 8.",
         &LoopCheck},
        {"campaign", "LIST.csv", false, CampaignOptions,
         "The loop check of every tag of a plant's I/O list, one after the other, each\n"
         "result in the commissioning book (--book) as soon as it is known. The list\n"
         "is CSV as a spreadsheet exports it (comma or semicolon, quoted cells, UTF-8),\n"
         "a header row and one row a tag; columns by name, in any order: tag, port\n"
         "(as --port), station (1 to 254), channel (CH1 to CH4), unit (V or mA), and\n"
         "span (4-20), tolerance (% of the span, default 0.5), points (% of the span,\n"
         "default 0 25 50 75 100), interval (days until due again, default 365),\n"
         "description; other columns are kept and shown. The whole list is checked\n"
         "first: each bad cell is named by its line and column, status 2, nothing\n"
         "sent. The list goes into the book as a version of it.\n"
         "Each tag not yet passed in the book (--again: every tag; --tags T,...: only\n"
         "these), in the list's order, is checked as loopcheck checks it, at the line\n"
         "of --baud, --parity and --stop: readings typed at the terminal, or read\n"
         "from --meter DRIVER:conn=WHERE (the settling options as loopcheck's), the\n"
         "output put back. At a terminal it says before each tag which tag, where it\n"
         "is (its description and other columns) and which channel to connect, and\n"
         "waits for Enter (s skips the tag, q ends the campaign); --unattended goes\n"
         "on by itself (a rig or the simulator, whose meter follows the channel). A\n"
         "progress line on a terminal: tags done, passed, failed, the time left.\n"
         "Each result is in the book (--by: who) before the next tag begins: a\n"
         "campaign cut off loses at most the tag in progress, and the next run goes\n"
         "on where it stopped. Ctrl+C puts the output back and ends the campaign.\n"
         "--junit FILE: one test case per tag, a failure with its worst point per\n"
         "failed tag; --json: the run as one JSON document.\n"
         "Exit 0 when every tag checked passed; else the status the loop check gave\n"
         "the first tag in the list that did not pass: 7 a point outside its\n"
         "tolerance (or a check left at the prompt), 6 a read-back that differs, 3, 4\n"
         "or 5 its port or module not reached (the campaign goes on with the next\n"
         "tag); 10 the meter failed, 11 it gave too few readings to judge a point, 8\n"
         "a result that could not go into the book (the campaign stops there; 8 also\n"
         "for a JUnit file not written); 2 refused before anything was sent; 130\n"
         "after Ctrl+C (128 + the signal).",
         &Campaign},
        {"meter", "", false, MeterCommandOptions,
         "Reads the meter of --meter DRIVER:conn=WHERE three times and prints what it\n"
         "measures: the quantity, the value and the unit, after the meter's make,\n"
         "model, serial number and version. With --unit mA or V the meter is set to\n"
         "DC current or DC voltage first (where its driver can) and must measure it.\n"
         "--scan lists the meters sigrok finds by itself on USB and serial cables\n"
         "(never on the network), each as --meter takes it. --json. Loads the meter\n"
         "module (libsigrok): without it, status 3. Exit 10 when the meter gives no\n"
         "readings.",
         &Meter},
        {"watch", "", false, WatchOptions,
         "Listens on the port while another master (a PLC, a DCS) drives the line, and\n"
         "never sends a byte. Frames are found by the silence between them and, where\n"
         "an adapter hands bytes on in lumps, by a CRC that fits at a length the\n"
         "function code allows. Each exchange is one line: \"station 3 ← set CH2 output\n"
         "12.0000 mA (9600) → done  (11.2 ms)\", values in --unit; a request that got\n"
         "no reply within --reply-timeout MS (default 1000), a reply nobody asked for,\n"
         "an exception, damaged bytes, a collision (damage where a reply was due), a\n"
         "request sent while a reply was due (a second master) and replies slower than\n"
         "--slow MS (default 200) are said as such. --json: one JSON object per frame\n"
         "(JSON lines, with the time and the bytes in hex). At the end a summary per\n"
         "station (requests, replies, exceptions, no replies, damaged, reply times, the\n"
         "last value written to each register); with --json one last object.\n"
         "--duration S ends it after S seconds; Ctrl+C ends it too, with status 0.\n"
         "--pcap FILE writes every frame to a capture Wireshark reads (link type 147,\n"
         "see docs/cli.md). --station, --timeout and --retries are refused: nothing is\n"
         "sent.",
         &Watch},
        {"doctor", "", false, DoctorOptions,
         "Checks the line and says what is wrong with it, in under a minute, writing\n"
         "nothing to a module (every request is a read). In one report: the adapter (its\n"
         "USB chip and driver from /sys, an FTDI chip's latency timer with the udev rule\n"
         "that sets it to 1 ms; --fix sets it now), the UART's error counters (framing,\n"
         "parity, overrun, break) before and after, the line at rest (--listen S seconds,\n"
         "default 3, with nobody asking: stray bytes, another master's frames), the echo\n"
         "(an adapter that sends every request back), and for --station N, or each module\n"
         "a scan of --stations (default 1-254) finds, --reads N reads (default 30): good,\n"
         "damaged and missing replies, their times (median, 99th percentile, largest) and\n"
         "the --timeout and --retries they call for; stray bytes around replies, and\n"
         "replies that arrive in lumps at an adapter's beat. Each finding with what it\n"
         "means and what to do, and a verdict first: healthy, or the one finding to mend\n"
         "first. --json: the same as one JSON document. Exit 0 healthy, 12 works with\n"
         "warnings, 13 not usable.",
         &Doctor},
        {"book", "status|history TAG|exclude ID|verify|export|import FILE|merge OTHER|serve", false, BookOptions,
         "The commissioning book: every loop check recorded with --tag (and every apply\n"
         "with --book) as an entry that is never changed, in one SQLite file or one\n"
         "PostgreSQL database for a team (postgresql://[USER@]HOST[:PORT]/DB, the\n"
         "password from ~/.pgpass or PGPASSWORD, ?sslmode=MODE passed on): --book\n"
         "BOOK, else [Book] Path of the settings file, else tq08r-book.sqlite.\n"
         "  status [--due DAYS] [--failed]: each tag's last verdict, when, by whom and\n"
         "    when it is due again (its last passed check + its interval, 365 days\n"
         "    unless its I/O list row says otherwise); never checked; the totals.\n"
         "  history TAG: every entry of the tag; each as-found check's error per point\n"
         "    against the as-left check before it: the drift.\n"
         "  exclude ID --reason TEXT [--by NAME]: sets a wrong result aside by a new\n"
         "    entry; the result stays in the book, shown as excluded.\n"
         "  verify: follows the hash chain of the entries; status 14 names the first\n"
         "    entry changed or removed behind the program's back.\n"
         "  export --csv FILE (one row per entry), --junit FILE (one test case per\n"
         "    tag), --html FOLDER (a dossier: an index and a page per tag with its\n"
         "    loop sheet and drift chart, one A4 page each when printed).\n"
         "  import RECORD.jsonl: the lines of apply --record files, each line once\n"
         "    however often it is imported.\n"
         "  merge OTHER: every entry of the book OTHER that BOOK lacks, as it was\n"
         "    recorded there, its list versions and the books it knows, all or nothing;\n"
         "    twice adds nothing. Status 14: OTHER is broken, or both hold different\n"
         "    entries at one place of a book's chain (a copied book written twice).\n"
         "  serve [--listen HOST:PORT]: the book's progress board in a browser until\n"
         "    Ctrl+C: the totals, the progress over the days, the tags by cabinet (or\n"
         "    line) with their verdict in colour (passed, failed, due within 30 days,\n"
         "    never checked), each tag's history and sheets; reloads every 5 s. Read\n"
         "    only (GET and HEAD; any other method: 405). Default 127.0.0.1:8080 (port\n"
         "    0: any free one). On any other than a loopback address it prints a token\n"
         "    once with the address to open, and shows nothing of the book without it.\n"
         "    A bad address: status 2; an address in use: status 3.\n"
         "--json for status, history, exclude, verify, import and merge. A book that\n"
         "cannot be opened: status 2.",
         &BookCommand},
    };
    // A reference is returned, so callers work on the one table and its texts are not copied.
    return table;
}

// The name has to match in full and in case: "scan" finds its entry, while "Scan" and "sca" find
// none. The pointer goes into the static table, so the caller must not delete it and may keep it
// as long as the program runs.
const CommandEntry *FindCommand(const QString &name)
{
    // The reference matters here: with a copy of each entry, the address returned below would
    // belong to a loop variable that ends with the function.
    for (const CommandEntry &e : Commands()) {
        // QLatin1String wraps the C string without allocating. It reads it as Latin-1, so command
        // names have to stay plain ASCII to compare as they are written in the table.
        if (name == QLatin1String(e.name))
            return &e;
    }
    // An unknown name is an ordinary result and not an error here; the caller has to test for null
    // before using the entry.
    return nullptr;
}

// Merges the option lists in table order. The first entries have no options, so the result starts
// with wait from reset, then ports, rates, stations and turnaround from scan, then csv, as
// inventory's other four are there already, then record from apply. Since commands share one list,
// it does not tell whether a given command accepts an option; that is what Takes() is for.
QList<QCommandLineOption> CommandOptions()
{
    QList<QCommandLineOption> all;
    // Holds the first names already taken. The set is only for the test; the order of the result
    // comes from the list, as a QSet keeps none.
    QSet<QString> seen;
    for (const CommandEntry &e : Commands()) {
        // A null pointer means the command has no options of its own, as with ports or get.
        // Calling through it would crash, so the test has to come before the loop.
        if (!e.options)
            continue;
        for (const QCommandLineOption &o : e.options()) {
            // The first definition wins and later ones are dropped whole, text and value name
            // included. This is needed because QCommandLineParser accepts a name only once. Just
            // the first name is compared, so two options that share only an alias would both get
            // into the list.
            if (!seen.contains(o.names().constFirst())) {
                seen.insert(o.names().constFirst());
                all << o;
            }
        }
    }
    return all;
}

// Answers for the command's own options alone: for one that every command takes, the result is
// false. The name is given without dashes, as in "stations". The entry's list is built again at
// each call, which suits a check made a few times per run but not a tight loop.
bool Takes(const CommandEntry &entry, const QString &option)
{
    // Commands without options of their own have a null pointer here, which must not be called;
    // for them the answer is no, whatever the name.
    if (!entry.options)
        return false;
    for (const QCommandLineOption &o : entry.options()) {
        // Unlike the merging in CommandOptions(), this looks at all names of an option, so an
        // alias is found as well as the first name.
        if (o.names().contains(option))
            return true;
    }
    return false;
}

// Puts the names into a phrase for a message, in table order. One command gives just its name, two
// give "a and b", and more are separated by commas with "and" before the last. An option that no
// command has gives an empty string, so a caller that builds a sentence around the result should
// ask only for options it knows.
QString CommandsTaking(const QString &option)
{
    // Filled in table order through Takes(), so an alias of the option leads to the same commands
    // as its first name.
    QStringList names;
    for (const CommandEntry &e : Commands()) {
        if (Takes(e, option))
            names << QLatin1String(e.name);
    }
    // takeLast() removes the name it returns, so from here on `names` holds only what goes before
    // the "and". It must not be called on an empty list, hence the test in front.
    const QString last = names.isEmpty() ? QString() : names.takeLast();
    // The test is on what is left after the last name was taken. With scan, inventory and doctor,
    // `last` is doctor and the rest joins to "scan, inventory", giving "scan, inventory and
    // doctor". With a single command nothing is left, and its name stands alone without an "and".
    // The plus signs bind tighter than the question mark, so the joining belongs wholly to the
    // second branch.
    return names.isEmpty() ? last : names.join(QLatin1String(", ")) + QLatin1String(" and ") + last;
}

} // namespace tq08cli
