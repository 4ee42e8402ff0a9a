/*
 * Turns the simulator's command line into an Options value and holds the text for --help.
 * ParseOptions walks the arguments once from left to right and stores what it reads; values with a
 * syntax of their own, such as faults, modules and URLs, go to separate parse functions. When the
 * walk is done it checks which options go together, partly itself and partly through
 * CheckLineFaults and CheckLines. The first problem ends the work with false and a message in
 * error, which leaves options partly filled, so options is for use after true. HelpText is written
 * by hand and has to follow changes to the parser.
 */
#include "sim/options.h"

#include <charconv>
#include <set>

#include "sim/module_model.h"

namespace sim
{

namespace
{

// Succeeds when the whole text is one decimal number that fits a long long. "12" gives 12; "12x"
// fails because parsing stops before the end, "+5" and " 5" fail because from_chars skips neither
// a plus sign nor blanks, and twenty nines fail as out of range. After "12x" out already holds 12,
// so it means something only when the result is true.
bool ToLong(const std::string &text, long long &out)
{
    const char *end = text.data() + text.size();
    // from_chars reports trouble through ec and the place where it stopped through ptr. Unlike
    // strtoll it depends on no locale and needs no errno handling, but it accepts trailing text,
    // hence the comparison with end in the next step.
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && !text.empty();
}

// The line faults go where the simulator has a line toward the master that
// it plays: its own pseudo-terminal, and the RTU bytes behind tcp://.
bool CheckLineFaults(const Options &options, std::string &error)
{
    const LineFaults &line = options.line;
    const bool modbusTcp = options.listen && options.listen->scheme == ListenScheme::ModbusTcp;
    const bool rtuOverTcp = options.listen && options.listen->scheme == ListenScheme::RtuOverTcp;
    if (line.echo && modbusTcp) {
        error = "--echo is an adapter that echoes on the serial line; Modbus TCP carries no line "
                "bytes (with --listen tcp:// the echo goes back on the connection)";
        return false;
    }
    // When both stray options are given the message names --stray-rest; the user meets the other
    // one on the next try.
    if ((line.strayRest || line.strayAround) && modbusTcp) {
        error = std::string(line.strayRest ? "--stray-rest" : "--stray-around") +
                " puts stray bytes on the serial line; Modbus TCP carries no line bytes (use "
                "--listen tcp://)";
        return false;
    }
    // Here the line is real hardware, so echo and stray bytes are not played on it. This one test
    // covers three options, and the message picks the first one set in the order echo, rest,
    // around.
    if (!options.device.empty() && (line.echo || line.strayRest || line.strayAround)) {
        const char *which =
            line.echo ? "--echo" : line.strayRest ? "--stray-rest" : "--stray-around";
        error = std::string(which) +
                " goes with the simulator's own pseudo-terminal or --listen tcp://, not with "
                "--device (a real line has its own)";
        return false;
    }
    if (line.lumps && (options.listen || !options.device.empty())) {
        error = "--lumps is an adapter's latency timer on the simulator's own pseudo-terminal, "
                "not with --listen or --device (behind tcp:// a device server's pieces: --pieces)";
        return false;
    }
    if (line.pieces && !rtuOverTcp) {
        error = "--pieces is a device server passing replies on in pieces; it goes with "
                "--listen tcp:// only";
        return false;
    }
    return true;
}

// The lines beside the first are pseudo-terminals of the simulator's own,
// each at a link of its own; a state file belongs to one module of them all.
bool CheckLines(const Options &options, std::string &error)
{
    if (options.lines.empty())
        return true;
    if (options.listen || !options.device.empty()) {
        error = "--line puts another line on a pseudo-terminal beside the simulator's own; not "
                "with --listen or --device";
        return false;
    }
    std::set<std::string> paths;
    for (const std::string &p : {options.link, options.tap, options.secondMaster}) {
        if (!p.empty())
            paths.insert(p);
    }
    std::set<std::string> states;
    // Registers a state file and returns false, with error set, when another module has it
    // already: insert reports through second whether the name was new. An empty name means the
    // module keeps no file, so any number of modules may have that.
    auto stateOnce = [&](const std::string &state) {
        if (state.empty() || states.insert(state).second)
            return true;
        error = "two modules cannot keep one state file (" + state +
                "); give each its own with state=FILE";
        return false;
    };
    const std::vector<ModuleEntry> first =
        options.modules.empty() ? std::vector<ModuleEntry>{ModuleEntry{}} : options.modules;
    for (const ModuleEntry &m : first) {
        if (!stateOnce(m.state.value_or(options.state)))
            return false;
    }
    for (const ExtraLine &line : options.lines) {
        // Checks and claims the path in one step. For --link /tmp/a --line /tmp/b --line /tmp/a
        // the set starts with /tmp/a, takes /tmp/b, and then refuses the second /tmp/a.
        if (!paths.insert(line.path).second) {
            error = "--line " + line.path + ": that path is another line's or link's already";
            return false;
        }
        for (const ModuleEntry &m : line.modules) {
            if (!stateOnce(m.state.value_or("")))
                return false;
        }
    }
    return true;
}

} // namespace

// The arguments come without the program name, since the first element is already read as an
// option. Options that are not mentioned keep the value options had on entry, and faults, modules,
// lines and errors are appended to their lists, so the caller should pass a fresh Options holding
// the defaults. Given twice, an option with a single value takes the later one.
bool ParseOptions(const std::vector<std::string> &args, Options &options, std::string &error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // rfind with start position 0 can match at the front only, which makes it a prefix test
        // that does not search the rest of the text. Values that stand as separate arguments do
        // not get here: the value lambda below has already stepped over them.
        if (name.rfind("--", 0) != 0) {
            error = "unexpected argument \"" + name + "\"";
            return false;
        }
        // Splits at the first equals sign, so that a value may contain more of them:
        // "--fault=late=500" becomes the name --fault and the value late=500. The value has to be
        // copied out before name is cut. "--link=" gives an empty value, which is not the same as
        // no inline value.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // For options that are on or off. Setting the target is all they do, so "--echo=0" is
        // refused instead of being taken as on.
        auto flag = [&](bool &target) {
            if (inlineValue) {
                error = name + " takes no value";
                return false;
            }
            target = true;
            return true;
        };
        // Fetches the option's value from behind the equals sign or, failing that, from the next
        // argument. In the second case it advances the loop's own i, so the loop does not read the
        // value as an option; call it at most once per option. The next argument is taken as it
        // stands, also when it is empty or begins with dashes.
        auto value = [&](std::string &out) {
            if (inlineValue) {
                out = *inlineValue;
                return true;
            }
            if (i + 1 >= args.size()) {
                error = name + " needs a value";
                return false;
            }
            out = args[++i];
            return true;
        };
        // Fetches a whole number with both limits included. For "--address 300" the text parses to
        // 300, which is above 254, and the message names the option, the text and the limits. The
        // limits are also what makes the callers' casts to narrower types lossless, so widen them
        // with the target type in mind.
        auto number = [&](long long min, long long max, long long &out) {
            std::string text;
            if (!value(text))
                return false;
            // The order counts: out is compared with the limits only after ToLong has succeeded,
            // because a failed conversion may leave it untouched.
            if (!ToLong(text, out) || out < min || out > max) {
                error = name + ": \"" + text + "\" is not a whole number from " +
                        std::to_string(min) + " to " + std::to_string(max);
                return false;
            }
            return true;
        };

        // Scratch space for the branches below, new for each option, so nothing carries over from
        // the option before.
        std::string text;
        long long n = 0;
        // Asking for help does not stop the walk. The arguments after it are still parsed and the
        // combinations still checked, so a bad option beside --help makes the call fail.
        if (name == "--help") {
            if (!flag(options.help))
                return false;
        } else if (name == "--verbose") {
            if (!flag(options.verbose))
                return false;
        } else if (name == "--exit-with-parent") {
            if (!flag(options.exitWithParent))
                return false;
        } else if (name == "--link") {
            if (!value(options.link))
                return false;
        } else if (name == "--tap") {
            if (!value(options.tap))
                return false;
        } else if (name == "--tap-lumps") {
            if (!flag(options.tapLumps))
                return false;
        } else if (name == "--second-master") {
            if (!value(options.secondMaster))
                return false;
        } else if (name == "--device") {
            if (!value(options.device))
                return false;
        } else if (name == "--listen") {
            // Parsed into a local first, so options.listen is set only by a URL that was
            // understood. On failure the message comes from value or from ParseListenUrl,
            // whichever gave up.
            ListenUrl url;
            if (!value(text) || !ParseListenUrl(text, url, error))
                return false;
            // From here on the optional holds a value, and that is how the checks after the loop
            // tell that --listen was given. The other places to listen on, --link and --device,
            // are strings and count as not given while they are empty.
            options.listen = url;
        } else if (name == "--state") {
            if (!value(options.state))
                return false;
        } else if (name == "--address") {
            if (!number(1, 254, n))
                return false;
            options.address = int(n);
        } else if (name == "--baud") {
            // A wide range that merely keeps the number inside int32_t for the cast below; whether
            // the module knows the rate is decided by the code lookup.
            if (!number(1, 10000000, n))
                return false;
            // The options keep the register code and not the rate: 9600 becomes code 5. A rate
            // such as 14400 passes the range above but has no code, which shows as a negative
            // result. The rates in the message are written out by hand and must match those that
            // have a code.
            const int code = BaudCodeOfRate(int32_t(n));
            if (code < 0) {
                error = "--baud: the module has no code for " + std::to_string(n) +
                        " bit/s (1200 2400 4800 9600 19200 38400 43000 56000 57600 115200)";
                return false;
            }
            options.baudCode = code;
        } else if (name == "--stop") {
            if (!value(text))
                return false;
            // The code is not the number of bits: 1 stop bit is code 0, 1.5 is code 1 and 2 is
            // code 2, as in LineSettings::stopCode. The text is compared as written, with no
            // conversion to a number, so "1.50" is refused.
            if (text == "1" || text == "1.0")
                options.stopCode = 0;
            else if (text == "1.5")
                options.stopCode = 1;
            else if (text == "2" || text == "2.0")
                options.stopCode = 2;
            else {
                error = "--stop: \"" + text + "\" is not 1, 1.5 or 2";
                return false;
            }
        } else if (name == "--parity") {
            if (!value(text))
                return false;
            // The codes are those of LineSettings::parityCode. The single letters are taken in
            // either case, the words in lower case only, so "Even" is refused.
            if (text == "none" || text == "N" || text == "n")
                options.parityCode = 0;
            else if (text == "odd" || text == "O" || text == "o")
                options.parityCode = 1;
            else if (text == "even" || text == "E" || text == "e")
                options.parityCode = 2;
            else {
                error = "--parity: \"" + text + "\" is not none, odd or even";
                return false;
            }
        } else if (name == "--reset-window") {
            // From 0 up to one hour, 3600 s x 1000 ms.
            if (!number(0, 3600000, n))
                return false;
            options.resetWindowMs = n;
        } else if (name == "--reset-word" || name == "--restart-word") {
            if (!value(text))
                return false;
            // Both word options share this branch. The text has to parse before anything is
            // stored; then the name decides which of the two words is replaced, and the other one
            // stays as it was. The error message uses name for the same reason.
            const auto word = ModuleWords::ParseWord(text);
            if (!word) {
                error = name + ": \"" + text + "\" is not four hexadecimal digits";
                return false;
            }
            (name == "--reset-word" ? options.words.reset : options.words.restart) = *word;
        } else if (name == "--seed") {
            // The upper limit, 4294967295, is the largest uint32_t, so the cast keeps the value
            // whole. It does not fit a signed 32-bit integer, one reason why number works in long
            // long.
            if (!number(0, 0xFFFFFFFFLL, n))
                return false;
            options.seed = uint32_t(n);
        } else if (name == "--fault") {
            // Appended and not replaced: the faults take effect one after the other, so their
            // order on the command line has to survive.
            Fault fault;
            if (!value(text) || !ParseFault(text, fault, error))
                return false;
            options.faults.push_back(fault);
        } else if (name == "--module") {
            ModuleEntry entry;
            if (!value(text) || !ParseModuleEntry(text, entry, error))
                return false;
            // A module belongs to the line named last.
            (options.lines.empty() ? options.modules : options.lines.back().modules)
                .push_back(entry);
        } else if (name == "--line") {
            if (!value(text))
                return false;
            // The value lambda accepts an empty text, as from "--line=". For --link that amounts
            // to not giving the option, but a line is added to the list whatever its path, so the
            // empty one has to be refused here.
            if (text.empty()) {
                error = "--line needs the path of the line's link";
                return false;
            }
            // Starts with an empty module list; the --module options that follow fill it until the
            // next --line. Whether the path is free is checked after the loop, because a --link or
            // --tap with the same path may still come.
            options.lines.push_back({text, {}});
        } else if (name == "--error") {
            OutputError e;
            if (!value(text) || !ParseOutputError(text, e, error)) {
                error = "--error: " + error;
                return false;
            }
            // One error per channel, since two for the same output would leave open which one
            // counts. Channels are numbered from 0 inside and from 1 for the user: CH2 is ch 1,
            // hence the + 1 in the message. The errors given inside --module are not in this list
            // and are not compared here.
            for (const OutputError &other : options.errors) {
                if (other.ch == e.ch) {
                    error = "--error of CH" + std::to_string(e.ch + 1) +
                            " given twice: give each channel's error once";
                    return false;
                }
            }
            options.errors.push_back(e);
        } else if (name == "--wire-time") {
            if (!flag(options.wireTime))
                return false;
        } else if (name == "--turnaround") {
            if (!number(0, 60000, n))
                return false;
            options.turnaroundMs = int(n);
        } else if (name == "--echo") {
            // A plain switch, so it has its own branch; the remaining line faults take a value and
            // go through the shared parser in the next branch.
            if (!flag(options.line.echo))
                return false;
        } else if (IsLineFaultOption(name)) {
            // One parser serves several options, so it gets the name along with the value to know
            // which field of options.line to set. The text is fetched first, which means that
            // every option IsLineFaultOption accepts must take a value.
            if (!value(text) || !ParseLineFaultOption(name, text, options.line, error))
                return false;
        } else if (IsMeterOption(name)) {
            // Built like the branch above, for the bench meter: an option added to IsMeterOption
            // and its parser needs no change here, as long as it takes a value.
            if (!value(text) || !ParseMeterOption(name, text, options.meter, error))
                return false;
        } else {
            // The name is shown without its inline value, which was cut off at the top of the
            // loop.
            error = "unknown option " + name + " (see --help)";
            return false;
        }
    }
    // Combinations are checked after the loop because options may come in any order: inside it,
    // "--device X --link Y" and "--link Y --device X" would need separate tests. The first
    // conflict found is the one reported.
    if (!options.link.empty() && !options.device.empty()) {
        error = "--link goes with the simulator's own pseudo-terminal, not with --device";
        return false;
    }
    // Together with the check before it this makes --link, --device and --listen exclusive in
    // pairs, so from here on at most one of the three is set.
    if (options.listen && (!options.link.empty() || !options.device.empty())) {
        error = "--listen puts the module on the network, not with --link or --device";
        return false;
    }
    // The lumps describe how the tap hands its bytes on, so without a tap the option would have no
    // effect; an error tells the user sooner than silence would.
    if (options.tapLumps && options.tap.empty()) {
        error = "--tap-lumps goes with --tap";
        return false;
    }
    // A tap is refused beside --listen but not beside --device, unlike the second master below,
    // which is refused with both.
    if (!options.tap.empty() && options.listen) {
        error = "--tap listens on the simulated serial line, not with --listen";
        return false;
    }
    if (!options.secondMaster.empty() && (options.listen || !options.device.empty())) {
        error = "--second-master goes on the simulated line, not with --listen or --device";
        return false;
    }
    if (!CheckLineFaults(options, error))
        return false;
    if (!CheckLines(options, error))
        return false;
    std::vector<Fault> faults = options.faults;
    for (const ModuleEntry &entry : options.modules)
        faults.insert(faults.end(), entry.faults.begin(), entry.faults.end());
    for (const ExtraLine &line : options.lines) {
        for (const ModuleEntry &entry : line.modules)
            faults.insert(faults.end(), entry.faults.begin(), entry.faults.end());
    }
    for (const Fault &f : faults) {
        // A fault such as drop or stall acts on a network connection, and there is none without
        // --listen. Since CheckLines has refused --line together with --listen, such a fault on a
        // module of an extra line is bound to end here.
        if (NeedsConnection(f.kind) && !options.listen) {
            error = std::string("fault ") + FaultName(f.kind) +
                    " closes or stalls a network connection; it needs --listen";
            return false;
        }
    }
    return true;
}

// Returns the text and leaves printing to the caller. Ranges, defaults and the list of baud rates
// are repeated in it as plain words, so a changed limit in ParseOptions, such as the 1 to 254 of
// --address, has to be changed here by hand as well.
std::string HelpText()
{
    // A raw string: line breaks, quotes and backslashes stand for themselves, and the indentation
    // seen here is what the user sees. It begins right after the opening parenthesis to avoid an
    // empty first line. A closing parenthesis directly followed by a double quote would end it
    // early, so new text must not contain that pair. It also holds percent signs, so it must not
    // be used as a printf format.
    return R"(tq08r-sim: a simulated TQ08-R analog-output module, answering Modbus RTU on
a serial line like the real one (functions 03, 04, 06 and 16).

Usage: tq08r-sim [options]

WHERE IT LISTENS
  (default)             Creates a pseudo-terminal and prints the device to open as
                        the first line on stdout, e.g. "device: /dev/pts/7". The
                        simulator keeps that device open itself, so a program on
                        the other end may close and reopen it at will.
  --link PATH           Also keeps a symbolic link PATH to that device (replacing
                        an old link there); removed when the simulator ends.
  --tap PATH            Also offers a second pseudo-terminal, with a symbolic link
                        PATH to it (printed as "tap: /dev/pts/N" after the device
                        line), on which everything on the line appears as a third
                        device on the RS-485 pair hears it: the master's requests
                        and every module's replies (garbled where they collide),
                        one character time a byte, running 260 character times
                        behind the line. What is written to the tap is ignored
                        (and counted: see the end of the run).
  --tap-lumps           The tap hands its bytes on in lumps of 1 to 64 bytes, 0 to
                        16 ms apart, as a USB adapter does.
  --second-master PATH  Also offers a pseudo-terminal for a second master on the
                        same line, with a symbolic link PATH to it (printed as
                        "second master: /dev/pts/N"): what it sends is on the
                        line as the first master's requests are (two masters
                        talking at once garble each other), and it hears every
                        reply on the line, as on an RS-485 pair, from its first
                        byte until it has been quiet for a second.
  --device PATH         Plays the module on a real serial device instead (e.g. a
                        second USB adapter cabled to the console's port); the
                        device is set to the module's own line settings.
  --listen tcp://HOST:PORT
                        Plays the module behind a serial device server in
                        transparent mode (RTU over TCP): the RTU frames, CRC
                        included, travel unchanged on a TCP connection.
  --listen modbus-tcp://HOST:PORT
                        Plays the module behind a Modbus TCP gateway: requests
                        and answers in Modbus TCP (MBAP header, no CRC), read
                        and framed by libmodbus's TCP server.
                        HOST: a numeric IPv4 address, an IPv6 address in
                        brackets ([::1]) or localhost (127.0.0.1; no name is
                        looked up); "tcp://:PORT" listens on 127.0.0.1. PORT 0
                        takes any free port. The first line on stdout is the
                        URL with the real port, e.g.
                        "listening: tcp://127.0.0.1:40123".
                        One client at a time: while one is connected, another
                        is accepted and closed at once (it reads end of
                        stream). The line settings are not checked over the
                        network: the device server's serial side is taken to
                        match the module.

THE MODULE
  A fresh module talks at 9600 bit/s, 8 data bits, no parity, 1 stop bit, as
  station 1.
  --address N           Station address, 1 to 254.
  --baud RATE           Baud rate: 1200 2400 4800 9600 19200 38400 43000 56000
                        57600 115200 (a PC cannot open 43000 and 56000).
  --stop BITS           Stop bits: 1, 1.5 or 2.
  --parity P            none, odd or even.
                        These four start the module with other communication
                        settings, as if they had been written to its registers
                        before a restart (they also go into --state).
  --state FILE          Keeps the non-volatile registers in FILE across runs
                        (written after every change). Without it every start is
                        a fresh module.
  --reset-window MS     How long after power-up the reset word is taken
                        (default 2000).
  --reset-word HHHH     The word that must be written to register 0x0109 to reset
                        the communication parameters (default 5AA5).
  --restart-word HHHH   The word that must be written to register 0x0025 to
                        restart the module (default A55A). Both are four
                        hexadecimal digits and must match the console's
                        [Module] ResetWord and RestartWord settings.
  --seed N              Seed for the random ID and the noise bytes (default:
                        different on every start).
  --error CHn:GAIN%[:OFFSET%]
                        An output that is off: what channel CHn puts out is its
                        set value x (1 + GAIN/100) + OFFSET, the offset in % of
                        the full range (20 mA or 10 V). Its register reads back
                        the value set, as a real module's does; the bench meter
                        (below) measures the error. Once per channel; e.g.
                        --error CH2:1.5% or --error CH3:0%:-0.1%.

FAULTS
  --fault KIND[=VALUE][:N]
                        Spoils the next N answers (every answer when ":N" is
                        left out). Several --fault options take effect one after
                        the other, in the order given. What the request asked
                        for is still done (a write is stored, a restart happens),
                        except under forget.
      silent            no answer
      late[=MS]         the answer MS ms late (default 1000)
      badcrc            the answer with a wrong CRC
      split[=MS]        the answer in two parts with a pause of MS ms between
                        them (default 250, longer than the console's 100 ms idle
                        gap, so that it sees two fragments)
      exception[=CODE]  an exception reply with CODE (default 4, server device
                        failure) instead of the answer
      noise[=COUNT]     COUNT random bytes (default 5) instead of the answer
      drop              (--listen only) the connection closed instead of the
                        answer; the client may connect again
      stall             (--listen only) no answer, and none to anything else
                        sent on that connection (read and thrown away) until
                        the client closes it; it holds the one client place
      forget            a write answered with its normal echo but not carried
                        out (nothing stored, no restart), as in a module that
                        does not keep a value; N counts writes only, reads
                        answered meanwhile pass it by
  On Modbus TCP badcrc, which has no CRC there, inverts the two bytes of the
  protocol identifier instead, so that the answer is as surely refused.
  Example: --fault silent:2 --fault badcrc:1   (no answer twice, then one bad
  CRC, then normal answers)

SEVERAL MODULES ON ONE LINE (RS-485)
  --module KEY=VALUE[,KEY=VALUE...]
                        Puts one more module on the line (repeatable; with it
                        the line holds exactly the modules given, in order).
                        Keys: address (1-254), baud, parity (none/odd/even),
                        stop (1/1.5/2), id (its random ID, decimal or 0x-hex,
                        taken at every power-up), state (its own state file),
                        fault (as --fault, repeatable), error (as --error, once
                        per channel: error=CH2:1.5%). A key left out takes the
                        value of --address, --baud, --parity, --stop, --state,
                        --fault, --error; --reset-window and the words apply to
                        all.
                        Without id each module draws its own, distinct from the
                        others' on the line. Two modules cannot share a state
                        file.
      e.g. --module address=1 --module address=2 --module address=5,baud=19200
  At start one line per module goes to stderr, in line order, before the
  device line on stdout: "module address=1 id=0x1A2B baud=9600 parity=none
  stop=1". Every module hears what is sent at its own rate and stop bits and
  answers its own station and station 0; --fault applies to each module on its
  own (each counts its own answers).
  Collisions: when several modules answer one request (station 0, or two at
  one address) the line carries their replies overlaid bit by bit: each module
  after the first starts 1.5 bit times after the one before, where drivers
  disagree the space (0) wins, and the master's UART reads what results. The
  master gets garbage, never a frame that passes its CRC.

SEVERAL LINES (a cabinet of modules on several RS-485 lines, in one process)
  --line PATH           Adds another line: a pseudo-terminal of its own with a
                        symbolic link PATH to it (removed when the simulator
                        ends), as a second USB adapter on a second pair. The
                        --module options after it, up to the next --line, are
                        its modules (none: one module from the single-module
                        options). Repeatable: the lines are numbered from 2 in
                        the order given; the options before the first --line
                        are line 1's. Each line is a bus of its own: a station
                        answers on its own line only, and the same station may
                        be on several lines. --address, --baud, --parity,
                        --stop, --fault and --error are the defaults of every
                        line's modules; --state, --link, --tap,
                        --second-master and the line faults are line 1's only
                        (a module of another line keeps a state with
                        state=FILE). Not with --listen or --device.
                        On stdout each line's device comes before the device
                        line of line 1: "line 2: /dev/pts/9"; at start its
                        modules go to stderr as "line 2: module address=5 ...";
                        with --verbose its frames are logged as
                        "[81234.567] line 2 rx 05 06 01 A5 1F 40 ...".
      e.g. --module address=1 --module address=2 --line /tmp/line2 --module
           address=1 --module address=3 --line /tmp/line3

LINE TIMING
  --wire-time           Replies leave at the line's pace: each byte reaches the
                        master one character time (start bit, 8 data bits, the
                        parity bit, the stop bits) after the one before.
  --turnaround MS       Time from the last byte of a request to the first reply
                        byte's start bit, but never before the 3.5 character
                        times of silence that end the request (default 5 with
                        --wire-time, else 0: right after that silence).

LINE FAULTS (adapters and device servers as the field has them; on the
simulator's own pseudo-terminal and behind tcp://, not with --device)
  --echo                The line echoes, as a 2-wire RS-485 adapter whose
                        receiver stays on while it sends: every byte the master
                        writes comes straight back to it, at once, ahead of any
                        reply, also when no module answers. Behind tcp:// the
                        echo goes back on the connection (an echoing adapter at
                        the device server); not with modbus-tcp://. A second
                        master hears no echo, and its own bytes none.
  --lumps MS[,SIZE]     An adapter with a latency timer (an FTDI chip's is 16
                        ms by default): the bytes going to the master are held
                        and handed on in lumps, whenever SIZE of them are held
                        (default 62, a 64-byte USB packet less its 2 status
                        bytes) or when MS ms (1 to 255) have passed since the
                        first byte held; a reply comes up to MS ms late and
                        perhaps in several lumps. The echo, the stray bytes
                        and replies all go through it. Pseudo-terminal only.
  --stray-rest HH[,MS]  A stray byte 0xHH (two hexadecimal digits; 00 and FF
                        are a line without bias) toward the master every MS ms
                        (default 100) while the line is at rest: never inside a
                        request or a reply, nor within 3.5 character times of
                        one (a tick that finds the line busy is left out). The
                        modules, the tap and a second master do not hear them.
  --stray-around HH[,N] N bytes 0xHH (default 1) right before and right after
                        each reply a module sends (a driver that switches
                        direction late, a line without termination); around
                        all the parts of a split or late reply, none where no
                        reply is sent. At the line's pace with --wire-time, in
                        the character times next to the reply.
  --pieces MS[,SIZE]    (--listen tcp:// only) A device server that passes
                        each reply on in pieces of SIZE bytes (default 1), MS
                        ms apart (0 to 60000; network jitter), each in a TCP
                        segment of its own; a reply's last, shorter piece goes
                        once the serial side has been quiet for 3.5 character
                        times. The echo and stray bytes go the same way.
  UART framing and parity errors cannot be shown on a pseudo-terminal (it
  carries bytes, not bits); a test that needs such counters fills them in on
  the console's side.

LOGGING
  --verbose             Logs on stderr every frame received ("rx") and sent
                        ("tx") as hexadecimal text, and a note ("--") for every
                        frame ignored, fault applied and restart. Each line
                        starts with the time of CLOCK_MONOTONIC in milliseconds,
                        e.g. "[81234.567] tx 01 03 02 00 05 78 47". An rx line
                        carries the arrival of the frame's last byte, a tx line
                        the moment its last byte was handed to the line.
  --exit-with-parent    Ends when the process that started it ends (for test
                        harnesses).
  --help                This text.

ADDRESSING
  The module answers requests to its own station address and to station 0
  (the console's default station and the port search's probe); its replies
  always carry its own address. Requests to other stations are ignored.

REGISTERS (16-bit holding registers; ch = channel from 0)
  0x001E  station address, 1-254              stored, in effect after restart
  0x001F  baud-rate code, 2-11 (0, 1 refused) stored, in effect after restart
          2=1200 3=2400 4=4800 5=9600 6=19200 7=38400 8=43000 9=56000
          10=57600 11=115200
  0x0021  random ID, drawn at every power-up (read only)
  0x0022  stop-bits code, 0=1 1=1.5 2=2       stored, in effect after restart
  0x0023  parity code, 0=none 1=odd 2=even    stored, in effect after restart
  0x0025  write the restart word: the module restarts after its reply (new
          line settings apply, outputs take their power-up values, the reset
          window opens again); any other value: exception 03
  0x0109  write the reset word within the reset window after power-up: echoed,
          stores 9600 bit/s, 8 N 1, station 1 (in effect after restart);
          outside the window: exception 03
  0x01A4+ch  present output value, 0-16000 (ch 0-3)
  0x01F4+ch  power-up value, 0-16000
  0x0208+ch  input source, 0-8
  0x021C+ch, 0x0230+ch  upper and lower limit, signed tenths
  Sister analog-input module (ch 0-7), readings change continuously:
  0x0000+ch  raw reading, first layout (also input registers 0-7 for function
             04: the second layout)
  0x0020     temperature, tenths of a degree
  0x0028+ch  live value, signed tenths (CH7 shows the error mark -2048)
  0x003C+ch, 0x0050+ch  upper and lower physical limits, signed tenths
  0x00C8+ch  analog input type (0x2A 0x2C 0x2D 0x2F 0x40 0x42)
  0x00DC     sensor input type (0x00 0x01 0x10-0x17)
  0x0118+ch  display mode, 0-1
  0x017C     calibration, -128 to 127
  0x0190+ch  raw reading, KESTRA layout (CH7 open circuit 0x7FF0, CH8 over
             range 0x7FFF)
  0x0258+ch  conversion rate and enable, 0-8
  Any other register: exception 02. Values out of range: exception 03.

WHAT IT CAN AND CANNOT CHECK ON A PSEUDO-TERMINAL
  It can see the baud rate and the stop-bit count that the program on the
  other end has set (tcgetattr on its side of the pseudo-terminal), and it
  ignores frames sent at another rate or stop-bit count, as a real line would
  garble them. A module at 1.5 stop bits takes frames sent with 2 (a PC port
  cannot send 1.5).
  It cannot see parity: a pseudo-terminal always carries 8 bits without a
  parity bit, so a parity mismatch goes unnoticed. Nor data bits, flow control,
  DTR and RTS. Bytes arrive at once, not at the baud rate: a request ends after
  3.5 character times of silence (replies keep the line's pace with
  --wire-time). Bytes sent while the other end has the device
  closed wait in the pseudo-terminal until it is opened again, where a real
  line would lose them.
  With --device the hardware checks all of it; there a request ends after 3.5
  character times of silence but at least 20 ms, to ride over the latency of
  USB adapters.

A BENCH METER
  --meter-listen tcp://HOST:PORT
                        Plays a SCPI bench multimeter on its own TCP port (raw
                        SCPI, one client at a time; "tcp-raw/HOST/PORT" to
                        sigrok's scpi-dmm driver). Its identity is
                        "Keysight Technologies,34465A,MY54500128,...". The line
                        on stdout after the module's is "meter listening: URL"
                        with the real port. It measures in DC volts until told
                        CONF:CURR:DC (or CONF:VOLT:DC).
  --meter-wired STATION:CHn
                        The output it is wired to (default: CH1 of the first
                        module on the line; STATION on line 1). STATION:last:
                        the output of that station written last, as through a
                        scanner the check switches from channel to channel.
  --meter-wired last    The output written last on any line, at any station: a
                        test rig whose scanner follows whatever output is being
                        driven (a campaign over a whole I/O list). A write
                        switches it, also a write of the value the output had.
                        It reads the output's current in A, or its voltage in
                        V, with the output's own error (--error, error=).
  --meter-error GAIN%[,OFFSET]
                        Its error: the reading is the input x (1 + GAIN/100)
                        + OFFSET (OFFSET in mA or V; default none).
  --meter-noise PEAK    Noise added to every reading, uniform within +-PEAK
                        (mA or V; default 0).
  --meter-settle MS     The input follows each change of the output in a first-
                        order lag of time constant MS (default 0: at once).
  --meter-rate N        Readings a second (default 5): each READ? is answered
                        1/N s after the previous reading or the question.
  --meter-dial FUNC     The function is set at the front panel (VOLT:DC,
                        CURR:DC, RES, ...): CONF commands do not change it, as
                        with a handheld meter's dial.
  --meter-fault KIND[@N]
                        From the Nth reading on (default 1): no-answer (nothing
                        answered on that connection any more), garbage (a
                        reading that is no number), overload (9.9E+37), drop
                        (the connection closed instead of the Nth reading,
                        once). May be given more than once.

Ends on SIGINT, SIGTERM or SIGHUP (exit status 0). Exit status 2: bad option or
state file; 1: the line cannot be opened or the address not listened on.
)";
}

} // namespace sim
