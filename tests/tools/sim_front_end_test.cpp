// kavrel-sim's command line: the command tail it builds and the options.
#include "driver/driver.h"
#include "tools/kavrel-sim/front_end.h"

#include "sim/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TailCase {
    const char* name;
    std::vector<std::string> args;
    std::string tail;
};

const TailCase TAIL_CASES[] = {
    {"no words: empty tail", {}, ""},
    {"words joined by single blanks after a leading blank", {"1", "2400"}, " 1 2400"},
    {"a word with blanks stays whole", {"1  2400"}, " 1  2400"},
    {"negative number is a word", {"-1", "2400"}, " -1 2400"},
    {"after -- everything is a word", {"--", "--carrier"}, " --carrier"},
    {"tail verbatim", {"--tail", "1 2400"}, "1 2400"},
    {"tail escapes", {"--tail", "\\t1\\\\\\x2a\\r\\n"}, "\t1\\*\r\n"},
    {"tail= form", {"--tail=  9"}, "  9"},
    {"empty --tail", {"--tail", ""}, ""},
};

TEST(SimFrontEnd, CommandTailIsBuiltAsDosBuildsIt) {
    for (const TailCase& c : TAIL_CASES) {
        SCOPED_TRACE(c.name);
        sim::FrontEndOptions options;
        std::string error;
        ASSERT_TRUE(sim::parse_front_end(c.args, &options, &error)) << error;
        EXPECT_EQ(options.tail, c.tail);
    }
}

TEST(SimFrontEnd, OptionsAreRecognised) {
    sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(
        sim::parse_front_end({"--carrier", "--trace=out.txt", "1", "2400"}, &options, &error));
    EXPECT_TRUE(options.carrier);
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(options.trace_file, "out.txt");
    ASSERT_TRUE(sim::parse_front_end({"--trace"}, &options, &error));
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(options.trace_file, "");
    EXPECT_FALSE(options.carrier);
    ASSERT_TRUE(sim::parse_front_end({"--help"}, &options, &error));
    EXPECT_TRUE(options.help);
}

TEST(SimFrontEnd, PortOptionsDescribeTheControllersAndWhatWasLeftInThem) {
    sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(sim::parse_front_end({"--uart=2:none", "--uart=3:8250", "--ier=1:0f", "--mcr=1:1B",
                                      "--fifo=4:8:ab\\x00", "--resident=1", "1", "2400"},
                                     &options, &error))
        << error;
    EXPECT_EQ(options.kinds[0], sim::UartKind::Uart16450);
    EXPECT_EQ(options.kinds[1], sim::UartKind::Absent);
    EXPECT_EQ(options.kinds[2], sim::UartKind::Uart8250);
    EXPECT_EQ(options.kinds[3], sim::UartKind::Uart16550A);
    EXPECT_EQ(options.left[0].ier, 0x0F);
    EXPECT_EQ(options.left[0].mcr, 0x1B);
    EXPECT_EQ(options.left[3].fcr, 0x81);
    EXPECT_EQ(options.left[3].unread, std::string("ab\0", 3));
    EXPECT_EQ(options.tail, " 1 2400");

    const sim::Config config = sim::front_end_config(options);
    EXPECT_EQ(config.resident_vector, 0x0C);
    EXPECT_EQ(config.power_on_imr, 0xA8);
    EXPECT_EQ(config.left[0].ier, 0x0F);
    EXPECT_EQ(config.left[0].mcr, 0x1B);
    EXPECT_EQ(config.kinds[1], sim::UartKind::Absent);
}

TEST(SimFrontEnd, CarrierRunStartsWithDtrOnAndTheCallStaysUp) {
    sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(sim::parse_front_end({"--carrier", "1", "2400"}, &options, &error));
    const sim::Config config = sim::front_end_config(options);
    EXPECT_EQ(config.left[0].mcr, 0x01);
    sim::power_on(config);
    EXPECT_TRUE(sim::machine().uart(1).dtr_out());
    EXPECT_EQ(sim::run_program(kavrel_main, options.tail), 0);
    EXPECT_TRUE(sim::machine().uart(1).dtr_out());
    EXPECT_TRUE(sim::machine().modem_off_hook());  // the caller is still connected
    for (const sim::Event& e : sim::machine().trace().of({sim::Kind::Modem})) {
        EXPECT_NE(e.text, "dtr off");
    }
}

TEST(SimFrontEnd, BadArgumentsAreRefused) {
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--tail"},
        {"--tail", "x", "word"},
        {"--tail", "\\q"},
        {"--tail", "\\x4"},
        {"--tail", "ends in \\"},
        {"--trace="},
        {"--tail", std::string(128, 'x')},
        {"--uart=5:16450"},
        {"--uart=1:16550"},
        {"--uart"},
        {"--ier=1:1"},
        {"--mcr=1:zz"},
        {"--fifo=1:2"},
        {"--fifo=2:14:\\q"},
        {"--resident=0"},
        {"--resident"},
    };
    for (const auto& args : bad) {
        sim::FrontEndOptions options;
        std::string error;
        EXPECT_FALSE(sim::parse_front_end(args, &options, &error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
