// kavrel-sim's command line: the command tail it builds and the options.
#include "sim/front_end.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Hands argument lists straight to parse_front_end, without running a program, and looks at the
// options it fills in or the error it reports. Good lists are checked for the exact command tail
// and flags. Bad ones must return false and also leave a message.
struct TailCase {
    const char* name;
    std::vector<std::string> args;
    std::string tail;
};

// Plain words get a leading blank, while a tail given with --tail is taken as it stands. In the
// escapes case the option holds \t1\\\x2a\r\n, which becomes a tab, 1, one backslash, an asterisk,
// CR and LF.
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
    ASSERT_TRUE(sim::parse_front_end({"--carrier", "--trace=out.txt", "1", "2400"}, &options,
                                     &error));
    EXPECT_TRUE(options.carrier);
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(options.trace_file, "out.txt");
    // The same options object is used again on purpose: carrier and the file name from the first
    // call must be gone, so each parse has to start from the defaults.
    ASSERT_TRUE(sim::parse_front_end({"--trace"}, &options, &error));
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(options.trace_file, "");
    EXPECT_FALSE(options.carrier);
    ASSERT_TRUE(sim::parse_front_end({"--help"}, &options, &error));
    EXPECT_TRUE(options.help);
}

TEST(SimFrontEnd, BadArgumentsAreRefused) {
    // Among these, --tail cannot be combined with words, \x needs two hex digits, a lone backslash
    // cannot end the tail, and 128 characters are too many.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--tail"},
        {"--tail", "x", "word"},
        {"--tail", "\\q"},
        {"--tail", "\\x4"},
        {"--tail", "ends in \\"},
        {"--trace="},
        {"--tail", std::string(128, 'x')},
    };
    for (const auto& args : bad) {
        sim::FrontEndOptions options;
        std::string error;
        EXPECT_FALSE(sim::parse_front_end(args, &options, &error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
