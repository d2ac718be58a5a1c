// YRECV's pieces and its command line: DOS names from what a sender asks
// for, the CRC, the usage line, a line without carrier detect.
#include <gtest/gtest.h>

#include "examples/yrecv/yrecv.h"
#include "serial/serial.h"
#include "sim/disk.h"
#include "tests/support/no_serial_port.h"
#include "tests/yrecv/yrecv_fixture.h"

namespace {

using namespace yrecv_test;
using namespace ymodem_peer;

// --- Names -----------------------------------------------------------------

struct NameCase {
    const char* given;
    const char* dos;  // nullptr: refused
};

TEST(YrecvNames, DosFileName) {
    const NameCase cases[] = {
        {"readme.txt", "README.TXT"},
        {"A", "A"},
        {"12345678.123", "12345678.123"},
        {"f~1$!#%&'()-@^_`{}.x", nullptr},  // 17 characters before the dot
        {"f~1$!#%&.(@_", "F~1$!#%&.(@_"},
        {"", nullptr},
        {".", nullptr},
        {"..", nullptr},
        {".profile", nullptr},
        {"name.", nullptr},
        {"a.b.c", nullptr},
        {"123456789", nullptr},
        {"a.1234", nullptr},
        {"a/b", nullptr},
        {"a\\b", nullptr},
        {"c:x", nullptr},
        {"a b", nullptr},
        {"a*b", nullptr},
        {"a?", nullptr},
        {"a+b", nullptr},
        {"a,b", nullptr},
        {"a;b", nullptr},
        {"a=b", nullptr},
        {"a[b]", nullptr},
        {"a|b", nullptr},
        {"a\"b", nullptr},
        {"a<b>", nullptr},
        {"\xe9t\xe9", nullptr},
        {"a\tb", nullptr},
        {"con", nullptr},
        {"CON.TXT", nullptr},
        {"aux", nullptr},
        {"nul.bin", nullptr},
        {"prn", nullptr},
        {"clock$", nullptr},
        {"com1", nullptr},
        {"COM9.X", nullptr},
        {"lpt3", nullptr},
        {"com0", "COM0"},
        {"com10", "COM10"},
        {"console", "CONSOLE"},
        {"lpt", "LPT"},
        // YRECV's own files: the extensions of its work files.
        {"0000A1b2.yr$", nullptr},
        {"x.YRO", nullptr},
        {"data.yrj", nullptr},
        {"YRECV1.$$$", "YRECV1.$$$"},
        {"0000A1B2", "0000A1B2"},
        {"a.yr", "A.YR"},
        {"a.yrjx", nullptr},  // and too long an extension
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.given);
        char out[13] = {};
        const bool ok =
            yrecv::dos_file_name(reinterpret_cast<const uint8_t*>(c.given),
                                 static_cast<uint16_t>(std::string(c.given).size()), out);
        EXPECT_EQ(ok, c.dos != nullptr);
        if (ok && c.dos) {
            EXPECT_STREQ(out, c.dos);
        }
    }
}

// --- CRC and command line ----------------------------------------------------

TEST(YrecvCrc, MatchesABitwiseOracle) {
    yrecv::crc16_init();
    const std::string check = "123456789";
    uint16_t crc = 0;
    for (char c : check) crc = yrecv::crc16_update(crc, static_cast<uint8_t>(c));
    EXPECT_EQ(crc, 0x31C3);  // the published check value of CRC-16/XMODEM
    const std::vector<uint8_t> data = random_bytes(4096, 3);
    crc = 0;
    for (uint8_t b : data) crc = yrecv::crc16_update(crc, b);
    EXPECT_EQ(crc, crc16(file_text(data)));
}

TEST(Yrecv, WrongCommandLinesGiveTheUsageLineAndNeverOpenThePort) {
    const char* bad[] = {"",
                         "1",
                         "1 9600",
                         "1 9600 0 0",
                         "0 9600 0",
                         "5 9600 0",
                         "1 0 0",
                         "1 49 0",
                         "1 115201 0",
                         "1 9600 1",
                         "1 9600 3",
                         "1 9600 -2",
                         "x 9600 0",
                         "1 96k 0",
                         "1 9600 2x",
                         "1 1234567 0",
                         "1 9600 0 G",
                         "1 9600 2 X",
                         "1 9600 2 GG",
                         "1 9600 2 G G",
                         "1 9600 G 2",
                         "1 9600 2 G0",
                         "1 9600 0 /R /R",
                         "1 9600 0 /X",
                         "1 9600 0 /",
                         "1 9600 0 /RR",
                         "1 9600 0/R",
                         "/R 1 9600"};
    for (const char* args : bad) {
        SCOPED_TRACE(args);
        power_on();
        EXPECT_EQ(run_yrecv(args), 1);
        EXPECT_EQ(m().console(),
                  "Usage: YRECV port speed handshake [G] [/R]  (port 1-4, handshake 0 none or 2 "
                  "RTS/CTS; YMODEM is binary, so XON/XOFF cannot be used; G: YMODEM-G, handshake 2 "
                  "only; /R: replace files of the same name)\r\n");
        EXPECT_EQ(m().uart(1).mcr(), 0);
        EXPECT_TRUE(m().uart(1).sent().empty());
    }
}

// Nothing answers at the port's address: YRECV says so on one line and
// ends at once with errorlevel 1, after the one read that told it, instead
// of asking a sender it cannot hear until its limits end the batch.
TEST(Yrecv, NoControllerAtThePortIsSaidAtOnce) {
    expect_no_serial_port_said_at_once(
        "YRECV", yrecv_main, "115200 2", [] { sim::disk::reset(); },
        [] { EXPECT_TRUE(sim::disk::directory().empty()); });
}

TEST(Yrecv, WithoutCarrierDetectTheTransferStillRuns) {
    power_on();
    m().uart(1).set_dcd(false);
    std::vector<SentFile> files = {{"a.bin", random_bytes(2000, 41)}};
    Sender sender(files);
    EXPECT_EQ(run_yrecv("1 115200 0"), 0);
    EXPECT_EQ(m().console(),
              "No carrier detect: not watching the carrier\r\nA.BIN 2000 received\r\n");
    EXPECT_EQ(file_text(sim::disk::directory()["A.BIN"]), file_text(files[0].data));
    // Every answer went out at once, none was dropped and sent again after a
    // time limit (the 'C' that follows an ACK finds the transmitter busy):
    // the batch takes a fraction of a second, not START_TICKS more.
    EXPECT_EQ(sender.heard_bytes,
              "C\x06"
              "C\x06\x06\x15\x06"
              "C\x06");
    EXPECT_LT(m().now(), 1000 * MS);
}

}  // namespace
