// kavrel-sim as a whole tool: its trace streamed rather than kept, its
// write errors, and its arguments fuzzed.
#include <stdint.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "sim/machine.h"
#include "tools/kavrel-sim/front_end.h"

#include <gtest/gtest.h>

namespace {

kavrel_sim::FrontEndOptions parsed(const std::vector<std::string>& args) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    EXPECT_TRUE(kavrel_sim::parse_front_end(args, &options, &error)) << error;
    return options;
}

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// A run of the tool keeps no trace in memory, whatever its length: without
// --trace the events go nowhere, with it to the file as they happen.
TEST(KavrelSimTool, TraceIsStreamedNotKept) {
    const kavrel_sim::FrontEndOptions rxtest =
        parsed({"--program=rxtest", "--peer=115200:2:1500", "1", "115200", "2", "1500", "0"});
    const kavrel_sim::FrontEndRun run = kavrel_sim::run_front_end(rxtest);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GT(sim::machine().now(), 130000000u);  // 1500 bytes took their time
    EXPECT_EQ(sim::machine().trace().size(), 0u);
    EXPECT_FALSE(sim::machine().trace().streaming());  // tests after it get their trace

    // The streamed trace is the one the same run keeps in memory, followed
    // by the resident handler's counts.
    const kavrel_sim::FrontEndOptions kavrel = parsed({"--resident=2", "--carrier", "1", "2400"});
    sim::power_on(kavrel_sim::front_end_config(kavrel));
    ASSERT_EQ(sim::run_program(kavrel_main, kavrel.tail), 0);
    const std::string expected =
        sim::machine().trace().text() + sim::format_ms(sim::machine().now()) + " resident 0 0\n";
    ASSERT_GT(sim::machine().trace().size(), 20u);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kavrel_sim::run_front_end(kavrel, file).exit_code, 0);
    EXPECT_EQ(contents(file), expected);
    std::fclose(file);
    EXPECT_EQ(sim::machine().trace().size(), 0u);
}

// What could not be written ends the run with status 4 and says so.
TEST(KavrelSimTool, WriteErrorsGiveANonZeroStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool out_full;  // standard output is /dev/full
        int status;
        const char* message;
        const char* output;  // what standard output gets, unless it is full
    } cases[] = {
        {"trace file full",
         {"--trace=/dev/full", "1", "2400"},
         false,
         4,
         "kavrel-sim: cannot write the trace to /dev/full: ",
         "No Carrier... Make modem busy\r\n"},
        {"standard output full",
         {"1", "2400"},
         true,
         4,
         "kavrel-sim: cannot write standard output: ",
         ""},
        {"usage to a full output",
         {"--help"},
         true,
         4,
         "kavrel-sim: cannot write standard output: ",
         ""},
        {"trace file cannot be made",
         {"--trace=/nonexistent/t", "1", "2400"},
         false,
         2,
         "kavrel-sim: cannot write /nonexistent/t: ",
         ""},
        {"all written",
         {"--trace=/dev/null", "1", "2400"},
         false,
         0,
         "",
         "No Carrier... Make modem busy\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = c.out_full ? std::fopen("/dev/full", "w") : std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(kavrel_sim::kavrel_sim(c.args, out, err), c.status);
        EXPECT_EQ(contents(err).rfind(c.message, 0), 0u) << contents(err);
        if (!c.out_full) {
            EXPECT_EQ(contents(out), c.output);
        }
        std::fclose(out);
        std::fclose(err);
    }
}

// Random arguments from pieces of good and bad ones: every run ends, by
// its time limit at the latest, with a status the tool gives, and refuses
// (status 2) exactly what the reader refuses.
TEST(KavrelSimTool, ArgumentFuzzNeverCrashesOrHangs) {
    const std::vector<std::vector<std::string>> table = {
        {"--residentX=1:14:abc"},
        {"--time-limit=18446744074"},
        {"--latency=18446744073710:10"},
        {"--latency=100:18446744073710"},
        {"--peer=2:0:1000000000000"},
        {"--trace=/dev/full", "1", "2400"},
        {"--program=rxtest", "--peer=2:3:100000000", "--latency=1000000:0.000001", "1", "2"},
        {"--uart=1:none", "--resident=1", "--fifo=1:14:\\xff\\x00", "1", "115200"},
    };
    // Each option with values it takes; the fuzz mixes them with bad
    // pieces.  A --trace goes to the null or the full device only, and no
    // --time-limit is longer than the one every run starts with.
    struct Choice {
        const char* name;
        std::vector<const char*> good;
    };
    const std::vector<Choice> choices = {
        {"--help", {}},
        {"--carrier", {}},
        {"--trace", {"/dev/null", "/dev/full"}},
        {"--tail", {"1 2400", "\\x31 9600\\r", "1 115200 2 500 0"}},
        {"--program", {"kavrel", "rxtest"}},
        {"--uart", {"1:8250", "1:16550a", "2:none", "1:16550"}},
        {"--ier", {"1:0f", "2:ff"}},
        {"--mcr", {"1:10", "1:1b", "3:08"}},
        {"--fifo", {"1:14:abc", "1:1", "4:8:\\x00"}},
        {"--resident", {"1", "2", "4"}},
        {"--peer", {"115200:2:500", "9600:1:50:3", "2:3:100000000", "115200:0:100000000"}},
        {"--latency", {"80:1", "1000000:0.000001", "1:0.000001:random:5", "1200:2.5:random"}},
        {"--time-limit", {"0.01", "0.2", "0.000001"}},
        {"--residentX", {"1:14:abc"}},
        {"--tim", {"1"}},
        {"-", {}},
        {"--", {}},
        {"-h", {}},
        {"---", {}},
    };
    const std::vector<const char*> pieces = {
        "0",
        "1",
        "2",
        "3",
        "4",
        "5",
        "8",
        "14",
        "16",
        "2400",
        "115200",
        "115201",
        "65536",
        "100000000",
        "18446744074",
        "18446744073709551616",
        "99999999999999999999",
        "1.5",
        ".5",
        "1.",
        "-1",
        "",
        "abc",
        "1e3",
        "0x10",
        "random",
        "none",
        "16550a",
        "8250",
        "ff",
        "zz",
        "\\x",
        "\\q",
        "\\xZZ",
        "kavrel",
        "rxtest",
        "txtest",
        "1:14:\\x00abc",
        "/dev/full",
    };
    const std::vector<std::vector<const char*>> tails = {
        {"1", "2400"},
        {"2", "115200"},
        {"1", "115200", "2", "500", "0"},
        {"1", "9600", "1", "50"},
        {"9"},
        {"-1", "2400"},
        {},
    };
    std::mt19937_64 random(21);
    auto pick = [&random](const auto& list) { return std::string(list[random() % list.size()]); };
    std::vector<std::vector<std::string>> runs = table;
    for (int i = 0; i < 300; ++i) {
        std::vector<std::string> args;
        for (int n = static_cast<int>(random() % 6); n > 0; --n) {
            const Choice& choice = choices[random() % choices.size()];
            const std::string name = choice.name;
            const bool bad = random() % 3 == 0 && name != "--trace" && name != "--time-limit";
            if (choice.good.empty()) {
                args.push_back(bad ? name + "=" + pick(pieces) : name);
            } else if (!bad) {
                args.push_back(name + "=" + pick(choice.good));
            } else {
                std::string value = pick(pieces);
                for (int parts = static_cast<int>(random() % 4); parts > 0; --parts) {
                    value += ":" + pick(pieces);
                }
                args.push_back(random() % 4 == 0 ? name : name + "=" + value);
            }
        }
        for (const char* word : tails[random() % tails.size()]) args.push_back(word);
        if (random() % 8 == 0) args.push_back(pick(pieces));
        runs.push_back(args);
    }
    std::FILE* out = std::fopen("/dev/null", "w");
    std::FILE* err = std::fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    const auto start = std::chrono::steady_clock::now();
    for (std::vector<std::string> args : runs) {
        // Every run is bounded: the limit stands first, and no later one
        // the fuzz makes is longer.
        args.insert(args.begin(), "--time-limit=0.2");
        std::string joined;
        for (const std::string& arg : args) joined += " '" + arg + "'";
        SCOPED_TRACE(joined);
        kavrel_sim::FrontEndOptions options;
        std::string error;
        const bool good = kavrel_sim::parse_front_end(args, &options, &error);
        const int status = kavrel_sim::kavrel_sim(args, out, err);
        if (!good) {
            EXPECT_EQ(status, 2);
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_TRUE(status == 0 || status == 1 || status == 3 || status == 4) << status;
        EXPECT_LE(options.time_limit_ns, 200000000u);
        if (!options.help) {
            EXPECT_LE(sim::machine().now(), 1300000000u);  // the limit and a hold
        }
    }
    std::fclose(out);
    std::fclose(err);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
