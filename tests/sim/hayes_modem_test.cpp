// The Hayes modem model that plays the modem in the simulated PC and in the
// virtual modem program for DOSBox.
#include "sim/hayes_modem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the text as single bytes from the computer's side. Anything the modem sends back stays
// queued until drain() collects it.
void type(sim::HayesModem& modem, const std::string& text) {
    for (char c : text) modem.receive_from_dte(static_cast<uint8_t>(c));
}

// Pops until the modem reports an empty queue, so b is read only after a successful pop. Each call
// returns just what was queued since the last one, which lets a test throw away set-up output.
std::string drain(sim::HayesModem& modem) {
    std::string out;
    uint8_t b;
    while (modem.pop_to_dte(&b)) out += static_cast<char>(b);
    return out;
}

// Makes control characters visible in failure messages.
std::string show(const std::string& s) {
    std::string r;
    for (char c : s) {
        if (c == '\r')
            r += "<CR>";
        else if (c == '\n')
            r += "<LF>";
        else if (c == '\b')
            r += "<BS>";
        else
            r += c;
    }
    return r;
}

// typed and answered are std::string rather than const char* because the overlong row builds its
// text by concatenation.
struct CommandCase {
    const char* name;
    std::string typed;     // bytes from the computer, starting from factory settings
    std::string answered;  // every byte the modem sent back (echo and results)
    bool off_hook;         // hook state afterwards
};

// A typed line comes back as echo, its CR included, followed by the result: AT\r gives AT\r and
// then \r\nOK\r\n. A setting takes effect when its line runs, so the result already uses it: ATV0
// answers 0\r, and S3=33 makes '!' replace CR in its own answer. A/ acts without a line end. In
// ATH1XE0 the H1 has acted before X fails and E0 is never reached, so the next AT is still echoed.
const CommandCase kCommandCases[] = {
    {"BareAtAnswersOk", "AT\r", "AT\r\r\nOK\r\n", false},
    {"LowerAndMixedCasePrefix", "at\raT\r", "at\r\r\nOK\r\naT\r\r\nOK\r\n", false},
    {"KavrelSequenceGoesOffHook", "AT\r\nATH1\r\n", "AT\r\r\nOK\r\n\nATH1\r\r\nOK\r\n\n", true},
    {"H0HangsUpAgain", "ATH1\rATH0\r", "ATH1\r\r\nOK\r\nATH0\r\r\nOK\r\n", false},
    {"HWithoutDigitHangsUp", "ATH1\rATH\r", "ATH1\r\r\nOK\r\nATH\r\r\nOK\r\n", false},
    {"UnknownCommandIsError", "ATX\r", "ATX\r\r\nERROR\r\n", false},
    {"H2IsErrorAndKeepsHook", "ATH2\r", "ATH2\r\r\nERROR\r\n", false},
    {"SeveralCommandsAndBlanks", "AT E0 H1\r", "AT E0 H1\r\r\nOK\r\n", true},
    {"E0StopsEchoAfterItsLine", "ATE0\rAT\r", "ATE0\r\r\nOK\r\n\r\nOK\r\n", false},
    {"V0GivesNumericCodes", "ATV0\rAT\rATX\r", "ATV0\r0\rAT\r0\rATX\r4\r", false},
    {"Q1HidesResultsButStillActs", "ATQ1\rATH1\rATX\r", "ATQ1\rATH1\rATX\r", true},
    {"ZRestoresFactoryAndHangsUp", "ATE0V0H1\rATZ\rAT\r", "ATE0V0H1\r0\r\r\nOK\r\nAT\r\r\nOK\r\n",
     false},
    {"AmpFRestoresButKeepsHook", "ATE0H1\rAT&F\r", "ATE0H1\r\r\nOK\r\n\r\nOK\r\n", true},
    {"TextOutsideACommandIgnored", "xyz\r\nH1\rAT\r", "xyz\r\nH1\rAT\r\r\nOK\r\n", false},
    {"BackspaceEditsTheLine", "ATH2\b1\r", "ATH2\b1\r\r\nOK\r\n", true},
    {"ARepeatsTheLastLine", "ATV0\rATX\rA/", "ATV0\r0\rATX\r4\rA/4\r", false},
    {"ARepeatsWithoutCr", "ATH1\rATH0\rA/", "ATH1\r\r\nOK\r\nATH0\r\r\nOK\r\nA/\r\nOK\r\n", false},
    {"S3ChangesTheLineEnd", "ATS3=33\rAT!", "ATS3=33\r!\nOK!\nAT!!\nOK!\n", false},
    {"SQueryReportsTheRegister", "ATS3?\r", "ATS3?\r\r\n013\r\n\r\nOK\r\n", false},
    {"SWithoutNumberIsError", "ATS=1\r", "ATS=1\r\r\nERROR\r\n", false},
    {"AmpDOutOfRangeIsError", "AT&D4\r", "AT&D4\r\r\nERROR\r\n", false},
    {"ErrorStopsLineAfterEarlier", "ATH1XE0\rAT\r", "ATH1XE0\r\r\nERROR\r\nAT\r\r\nOK\r\n", true},
    {"OverlongLineIsError", "AT" + std::string(300, 'E') + "\r",
     "AT" + std::string(300, 'E') + "\r\r\nERROR\r\n", false},
};

class HayesCommandTest : public ::testing::TestWithParam<CommandCase> {};

// A fresh modem per row keeps the settings of one case out of the next. The whole input is typed
// before the queue is read, so the comparison covers echo and results in their exact order.
TEST_P(HayesCommandTest, AnswersAndHookState) {
    const CommandCase& c = GetParam();
    sim::HayesModem modem;
    type(modem, c.typed);
    EXPECT_EQ(show(drain(modem)), show(c.answered));
    EXPECT_EQ(modem.off_hook(), c.off_hook);
}

INSTANTIATE_TEST_SUITE_P(Table, HayesCommandTest, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             // GoogleTest appends this to the test's name, so the names in the
                             // table must be unique and made of letters and digits.
                             return std::string(info.param.name);
                         });

struct DtrCase {
    const char* name;
    const char* setup;     // command line typed first (may be empty)
    // A row needs either this or H1 in its setup, because the test insists on being off-hook
    // before the drop.
    bool call;             // a carrier is up when DTR drops
    bool off_hook_after;   // hook after DTR on -> off
    const char* answered;  // bytes sent on the drop
    bool echo_after;       // E0 typed in setup survives the drop?
};

// Each setup types E0, so echo_after is true only where the drop restores the factory settings.
// That is what tells D3 from D2 when there is no call: both hang up silently.
const DtrCase kDtrCases[] = {
    {"FactoryD2HangsUp", "ATE0H1\r", false, false, "", false},
    {"D0IgnoresDtr", "ATE0&D0H1\r", false, true, "", false},
    {"D1KeepsHookWithoutCall", "ATE0&D1H1\r", false, true, "", false},
    {"D1LeavesCallForCommandState", "ATE0&D1\r", true, true, "\r\nOK\r\n", false},
    {"D2HangsUpCallWithNoCarrier", "ATE0&D2\r", true, false, "\r\nNO CARRIER\r\n", false},
    {"D3HangsUpAndResets", "ATE0&D3H1\r", false, false, "", true},
};

class HayesDtrTest : public ::testing::TestWithParam<DtrCase> {};

TEST_P(HayesDtrTest, DtrDropFollowsAmpD) {
    const DtrCase& c = GetParam();
    sim::HayesModem modem;
    // DTR has to be up first, since only a change from on to off counts as a drop.
    modem.set_dtr(true);
    type(modem, c.setup);
    // The carrier comes after the setup line: once it is up, typed bytes are data and the &D
    // command would not be obeyed.
    if (c.call) modem.set_carrier(true);
    // Discards the setup's answer, so the later drain() holds only what the drop itself sent.
    drain(modem);
    // Without this, a row expecting on-hook could pass although nothing was ever hung up.
    ASSERT_TRUE(modem.off_hook());
    modem.set_dtr(false);
    EXPECT_EQ(modem.off_hook(), c.off_hook_after);
    EXPECT_EQ(show(drain(modem)), show(c.answered));
    EXPECT_EQ(modem.echo(), c.echo_after);
}

INSTANTIATE_TEST_SUITE_P(Table, HayesDtrTest, ::testing::ValuesIn(kDtrCases),
                         [](const ::testing::TestParamInfo<DtrCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(HayesModem, DtrRisingOrRepeatedLevelsDoNotHangUp) {
    sim::HayesModem modem;
    modem.set_dtr(false);  // already off: no edge
    type(modem, "ATH1\r");
    EXPECT_TRUE(modem.off_hook());
    modem.set_dtr(true);
    modem.set_dtr(true);
    EXPECT_TRUE(modem.off_hook());
    EXPECT_TRUE(modem.dtr());
}

TEST(HayesModem, EventsTellTheKavrelSequenceInOrder) {
    sim::HayesModem modem;
    std::vector<std::string> events;
    // Set before the first DTR change, or "dtr on" would be missed.
    modem.on_event = [&](const std::string& e) { events.push_back(e); };
    modem.set_dtr(true);
    type(modem, "AT\r\nATH1\r\n");
    modem.set_dtr(false);
    // The LF after each CR causes no event. The hook moves before the result is reported, and the
    // final on-hook comes from the factory reaction to a DTR drop.
    const std::vector<std::string> expected = {
        "dtr on",   "command AT", "result OK", "command ATH1",
        "off-hook", "result OK",  "dtr off",   "on-hook",
    };
    EXPECT_EQ(events, expected);
}

TEST(HayesModem, ConnectedStatePassesDataUntilCarrierDrops) {
    sim::HayesModem modem;
    std::vector<std::string> events;
    modem.on_event = [&](const std::string& e) { events.push_back(e); };
    // Raising the carrier takes the modem off-hook by itself, with no ATH1.
    modem.set_carrier(true);
    EXPECT_TRUE(modem.carrier());
    EXPECT_TRUE(modem.off_hook());
    type(modem, "ATH0\r");  // data for the remote side, not a command
    // Data bytes are not echoed to the computer either.
    EXPECT_EQ(drain(modem), "");
    EXPECT_TRUE(modem.off_hook());
    modem.set_carrier(false);
    EXPECT_FALSE(modem.off_hook());
    EXPECT_EQ(show(drain(modem)), show("\r\nNO CARRIER\r\n"));
    // The loss of the carrier brings back the command state, so AT is echoed and answered again.
    type(modem, "AT\r");
    EXPECT_EQ(show(drain(modem)), show("AT\r\r\nOK\r\n"));
    // Guards the indexing below. More events follow the three checked, the first data byte 'A'
    // being reported in hex as 41.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[0], "carrier on");
    EXPECT_EQ(events[1], "off-hook");
    EXPECT_EQ(events[2], "line-data 41");
}

TEST(HayesModem, FactorySettings) {
    sim::HayesModem modem;
    EXPECT_TRUE(modem.echo());
    EXPECT_TRUE(modem.verbose());
    EXPECT_FALSE(modem.quiet());
    EXPECT_EQ(modem.dtr_mode(), 2);
    EXPECT_FALSE(modem.off_hook());
    EXPECT_FALSE(modem.carrier());
    EXPECT_EQ(modem.s_register(3), 0x0D);
    uint8_t b;
    EXPECT_FALSE(modem.pop_to_dte(&b));
}

}  // namespace
