// tq08r-sim's --listen URL and the faults that need a connection, parsed
// in-process.
#ifdef TQ08R_HAVE_SIMCORE

#include <gtest/gtest.h>

#include "sim/listen_url.h"
#include "sim/options.h"

namespace
{

using namespace sim;

TEST(ListenUrl, SchemesHostsAndPorts)
{
    struct Case {
        const char *text;
        ListenScheme scheme;
        const char *address; // bound
        bool ipv6;
        int port;
        const char *printed; // withPort(40123)
    };
    const Case cases[] = {
        {"tcp://127.0.0.1:502", ListenScheme::RtuOverTcp, "127.0.0.1", false, 502,
         "tcp://127.0.0.1:40123"},
        {"modbus-tcp://127.0.0.1:0", ListenScheme::ModbusTcp, "127.0.0.1", false, 0,
         "modbus-tcp://127.0.0.1:40123"},
        {"tcp://[::1]:65535", ListenScheme::RtuOverTcp, "::1", true, 65535,
         "tcp://[::1]:40123"},
        {"tcp://localhost:0", ListenScheme::RtuOverTcp, "127.0.0.1", false, 0,
         "tcp://localhost:40123"},
        {"modbus-tcp://:1502", ListenScheme::ModbusTcp, "127.0.0.1", false, 1502,
         "modbus-tcp://127.0.0.1:40123"},
        {"tcp://0.0.0.0:0", ListenScheme::RtuOverTcp, "0.0.0.0", false, 0,
         "tcp://0.0.0.0:40123"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        ListenUrl url;
        std::string error;
        ASSERT_TRUE(ParseListenUrl(c.text, url, error)) << error;
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.address, c.address);
        EXPECT_EQ(url.ipv6, c.ipv6);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.withPort(40123), c.printed);
    }
}

TEST(ListenUrl, RefusesWhatItCannotListenOnWithoutALookup)
{
    // A scheme in lower case and a port from 0 to 65535 are both required. Brackets must hold an
    // IPv6 address, and an IPv6 address must have them. A host name such as example.com is
    // refused, while localhost is taken in the test above.
    for (const char *bad :
         {"127.0.0.1:502", "udp://127.0.0.1:502", "TCP://127.0.0.1:502", "tcp://127.0.0.1",
          "tcp://127.0.0.1:", "tcp://127.0.0.1:65536", "tcp://127.0.0.1:-1", "tcp://127.0.0.1:5x",
          "tcp://example.com:502", "tcp://[::1]", "tcp://::1:502", "tcp://[127.0.0.1]:502",
          "tcp://127.0.0.256:502"}) {
        ListenUrl url;
        std::string error;
        EXPECT_FALSE(ParseListenUrl(bad, url, error)) << bad;
        // The message must quote the whole refused text.
        EXPECT_NE(error.find(bad), std::string::npos) << bad << ": " << error;
    }
}

TEST(ListenOptions, ListenAndItsFaults)
{
    Options o;
    std::string error;
    // Both spellings of an option are used here, the value as the next argument and after an
    // equals sign.
    ASSERT_TRUE(ParseOptions({"--listen", "tcp://[::1]:0", "--fault", "drop:2", "--fault=stall"},
                             o, error))
        << error;
    ASSERT_TRUE(o.listen);
    EXPECT_EQ(o.listen->address, "::1");
    ASSERT_EQ(o.faults.size(), 2u);
    EXPECT_EQ(o.faults[0].kind, FaultKind::Drop);
    EXPECT_EQ(o.faults[0].count, 2);
    EXPECT_EQ(o.faults[1].kind, FaultKind::Stall);
    // No count was given, so it is -1, which means without limit.
    EXPECT_EQ(o.faults[1].count, -1);

    // drop and stall are refused without --listen, also when set for one module. --listen excludes
    // --device and --link, drop takes a count but no value, and --listen itself needs a URL.
    const std::vector<std::vector<std::string>> refused = {
        {"--fault", "drop:1"},
        {"--fault", "stall"},
        {"--module", "address=2,fault=drop:1"},
        {"--listen", "tcp://127.0.0.1:0", "--device", "/dev/ttyUSB0"},
        {"--listen", "tcp://127.0.0.1:0", "--link", "/tmp/tq08r-module"},
        {"--listen", "tcp://127.0.0.1:0", "--fault", "drop=3"},
        {"--listen"},
    };
    for (const auto &args : refused) {
        Options r;
        std::string why;
        EXPECT_FALSE(ParseOptions(args, r, why)) << args.back();
        EXPECT_FALSE(why.empty()) << args.back();
    }
}

TEST(ListenOptions, HelpTellsTheListenersAndTheirFaults)
{
    const std::string help = HelpText();
    for (const char *text : {"--listen tcp://HOST:PORT", "--listen modbus-tcp://HOST:PORT",
                             "listening: tcp://127.0.0.1:40123", "One client at a time",
                             "drop", "stall"})
        EXPECT_NE(help.find(text), std::string::npos) << text;
}

} // namespace

#endif // TQ08R_HAVE_SIMCORE
