// kavrel-sim's --keys: keys typed at chosen virtual times, and the refusal
// of a bad one before anything runs.
#include <stdint.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tools/kavrel-sim/front_end.h"

#include <gtest/gtest.h>

namespace {

// What a stream in memory got, once closed.
struct Captured {
    // Must stand before file: members are initialised in this order, and open_memstream keeps the
    // addresses of bytes and size to write to them later, so an object must not be copied or moved
    // while its stream is open.
    char* bytes = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&bytes, &size);
    // Called once per object. fclose comes first because it flushes and sets bytes and size for
    // the last time; the buffer then belongs to the caller and is freed after the copy.
    std::string close() {
        std::fclose(file);
        std::string text(bytes, size);
        std::free(bytes);
        return text;
    }
};

TEST(KavrelSimKeys, TimesAndEscapesAreRead) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(kavrel_sim::parse_front_end(
        {"--keys=0:AT\\r", "--keys=1500.25:\\x1b", "--keys=2:a:b\\\\", "1", "2400"}, &options,
        &error))
        << error;
    // An ASSERT, since the lines below index the list. Entries keep the order given, not the order
    // of their times: 1500.25 ms stands before 2 ms.
    ASSERT_EQ(options.keys.size(), 3u);
    EXPECT_EQ(options.keys[0].time_ns, 0u);
    EXPECT_EQ(options.keys[0].keys, "AT\r");
    // 1500.25 ms times 1,000,000 is 1,500,250,000 ns.
    EXPECT_EQ(options.keys[1].time_ns, 1'500'250'000u);
    EXPECT_EQ(options.keys[1].keys, "\x1b");
    EXPECT_EQ(options.keys[2].time_ns, 2'000'000u);
    // The first colon ends the time; the later one is text, and the doubled backslash becomes one.
    EXPECT_EQ(options.keys[2].keys, "a:b\\");
    EXPECT_EQ(options.tail, " 1 2400");
}

// TERM reads them at their times: the modem answers what was typed, and Esc
// ends the run.
TEST(KavrelSimKeys, TermGetsThemAtTheirTimes) {
    Captured out, err;
    EXPECT_EQ(kavrel_sim::kavrel_sim({"--program=term", "--keys=0:AT\\r", "--keys=1000:\\x1b",
                                      "--trace", "1", "2400", "0"},
                                     out.file, err.file),
              0);
    EXPECT_EQ(out.close(), "TERM: Esc ends\r\nAT\r\r\nOK\r\n");
    const std::string trace = err.close();
    EXPECT_NE(trace.find(" key 0d\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("1000.0 key 1b\n"), std::string::npos) << trace;
}

TEST(KavrelSimKeys, ABadOneIsOneLineAndStatus2WithNothingRun) {
    const struct {
        const char* arg;
        const char* message;
    } cases[] = {
        {"--keys=10:\\q", "kavrel-sim: --keys: unknown escape '\\q'\n"},
        {"--keys=10:\\x4", "kavrel-sim: --keys: \\x needs two hex digits\n"},
        {"--keys=10:ab\\", "kavrel-sim: --keys: '\\' at the end of TEXT\n"},
        {"--keys=AT",
         "kavrel-sim: --keys: give MS:TEXT, MS at most 1000000000000 with up to six decimals\n"},
        {"--keys=10:",
         "kavrel-sim: --keys: give MS:TEXT, MS at most 1000000000000 with up to six decimals\n"},
        {"--keys=-1:x",
         "kavrel-sim: --keys: give MS:TEXT, MS at most 1000000000000 with up to six decimals\n"},
        {"--keys=0.0000001:x",
         "kavrel-sim: --keys: give MS:TEXT, MS at most 1000000000000 with up to six decimals\n"},
        {"--keys", "kavrel-sim: --keys needs =MS:TEXT\n"},
    };
    for (const auto& c : cases) {
        // Puts the virtual clock back to 0, so that a nonzero now() at the end of the loop can
        // come from this case alone.
        sim::power_on();
        Captured out, err;
        EXPECT_EQ(kavrel_sim::kavrel_sim({c.arg, "1", "2400"}, out.file, err.file),
                  kavrel_sim::EXIT_USAGE)
            << c.arg;
        EXPECT_EQ(out.close(), "") << c.arg;
        const std::string message = c.message;  // one line: the message, then the hint
        // The message without its newline, then the hint with its own. The match is exact, so a
        // second line would fail.
        EXPECT_EQ(err.close(),
                  message.substr(0, message.size() - 1) + " (kavrel-sim --help shows the usage)\n")
            << c.arg;
        EXPECT_EQ(sim::machine().now(), 0u) << c.arg << ": something ran";
    }
}

}  // namespace
