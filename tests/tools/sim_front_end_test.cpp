// kavrel-sim's command line: the command tail it builds and the options.
#include "driver/driver.h"
#include "tools/kavrel-sim/front_end.h"

#include "sim/machine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One command line and the tail it must give. The name goes to SCOPED_TRACE, so a failure inside
// the loop says which row it came from.
struct TailCase {
    const char* name;
    std::vector<std::string> args;
    std::string tail;
};

// Plain words get a leading blank and are joined by single blanks, while the --tail text is taken
// without that blank. In the escapes row the parser sees \t1\\\x2a\r\n and gives a tab, 1, one
// backslash, an asterisk (hex 2a), CR and LF.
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

// Compares the whole tail, blanks included. The options are made afresh for each row, so nothing
// carries over from the row before.
TEST(SimFrontEnd, CommandTailIsBuiltAsDosBuildsIt) {
    for (const TailCase& c : TAIL_CASES) {
        SCOPED_TRACE(c.name);
        kavrel_sim::FrontEndOptions options;
        std::string error;
        ASSERT_TRUE(kavrel_sim::parse_front_end(c.args, &options, &error)) << error;
        EXPECT_EQ(options.tail, c.tail);
    }
}

// Parses three command lines into the same options object, which also shows that a parse starts
// from the defaults rather than adding to what the object held.
TEST(SimFrontEnd, OptionsAreRecognised) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--carrier", "--trace=out.txt", "1", "2400"}, &options,
                                            &error));
    EXPECT_TRUE(options.carrier);
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(options.trace_file, "out.txt");
    // A bare --trace turns tracing on with an empty file name. The name out.txt and the carrier
    // flag left by the first parse must both be gone.
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--trace"}, &options, &error));
    EXPECT_TRUE(options.trace);
    EXPECT_EQ(options.trace_file, "");
    EXPECT_FALSE(options.carrier);
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--help"}, &options, &error));
    EXPECT_TRUE(options.help);
}

// Port numbers on the command line count from 1 and the arrays from 0, so --uart=2:none shows up
// in kinds[1]. The values of --ier and --mcr are read as hex.
TEST(SimFrontEnd, PortOptionsDescribeTheControllersAndWhatWasLeftInThem) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(
        kavrel_sim::parse_front_end({"--uart=2:none", "--uart=3:8250", "--ier=1:0f", "--mcr=1:1B",
                                     "--fifo=4:8:ab\\x00", "--resident=1", "1", "2400"},
                                    &options, &error))
        << error;
    // COM1 was given no --uart here, so this is the default kind.
    EXPECT_EQ(options.kinds[0], sim::UartKind::Uart16450);
    EXPECT_EQ(options.kinds[1], sim::UartKind::Absent);
    EXPECT_EQ(options.kinds[2], sim::UartKind::Uart8250);
    // No --uart names port 4 either: --fifo by itself makes it a 16550A, the chip with a working
    // FIFO.
    EXPECT_EQ(options.kinds[3], sim::UartKind::Uart16550A);
    EXPECT_EQ(options.left[0].ier, 0x0F);
    EXPECT_EQ(options.left[0].mcr, 0x1B);
    // The FIFO control value is built from the trigger level: 8 bytes is binary 10 in the top two
    // bits, 0x80, and the enable bit adds 0x01.
    EXPECT_EQ(options.left[3].fcr, 0x81);
    // The length is given because the text ends in a NUL, which a plain C string would lose.
    // --fifo decodes the same escapes as --tail.
    EXPECT_EQ(options.left[3].unread, std::string("ab\0", 3));
    EXPECT_EQ(options.tail, " 1 2400");

    const sim::Config config = kavrel_sim::front_end_config(options);
    // COM1 interrupts on IRQ 4, and the first 8259 maps IRQ 0 to vector 8, so the resident handler
    // sits at 8 + 4 = 0x0C.
    EXPECT_EQ(config.resident_vector, 0x0C);
    // 0xA8 has bit 4 clear, which leaves IRQ 4 unmasked for the resident handler on COM1.
    EXPECT_EQ(config.power_on_imr, 0xA8);

    // A port found at another speed and format, and the 8259's mask.
    kavrel_sim::FrontEndOptions found;
    // A second options object, so that the first config can be checked again at the end. --lcr and
    // --imr take hex, --divisor takes decimal, and --imr has no port number.
    ASSERT_TRUE(kavrel_sim::parse_front_end(
        {"--lcr=1:1e", "--divisor=1:96", "--imr=98", "1", "2400"}, &found, &error))
        << error;
    // 0x1E is 7 data bits (binary 10 in the low two bits), 2 stop bits, and even parity.
    EXPECT_EQ(found.left[0].lcr, 0x1E);
    // A divisor of 96 means 115200 / 96 = 1200 bits per second.
    EXPECT_EQ(found.left[0].divisor, 96);
    const sim::Config found_config = kavrel_sim::front_end_config(found);
    EXPECT_EQ(found_config.power_on_imr, 0x98);
    EXPECT_EQ(found_config.left[0].lcr, 0x1E);
    EXPECT_EQ(found_config.left[0].divisor, 96);
    // Back to the first config: the state left in the ports and their kinds must have reached it
    // as well, and must not be disturbed by the second command line.
    EXPECT_EQ(config.left[0].ier, 0x0F);
    EXPECT_EQ(config.left[0].mcr, 0x1B);
    EXPECT_EQ(config.kinds[1], sim::UartKind::Absent);
}

// Powers the machine on and runs the program directly, not through run_front_end, which leaves no
// trace in memory: the loop at the end would then have no events to look at and would pass
// whatever happened.
TEST(SimFrontEnd, CarrierRunStartsWithDtrOnAndTheCallStaysUp) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--carrier", "1", "2400"}, &options, &error));
    const sim::Config config = kavrel_sim::front_end_config(options);
    // Bit 0 of the modem control register is DTR. --carrier sets it although no --mcr was given.
    EXPECT_EQ(config.left[0].mcr, 0x01);
    sim::power_on(config);
    // uart() counts ports from 1, unlike left[0] above. This is checked before the run, to show
    // that DTR is up from the start and not raised by the program.
    EXPECT_TRUE(sim::machine().uart(1).dtr_out());
    EXPECT_EQ(sim::run_program(kavrel_main, options.tail), 0);
    EXPECT_TRUE(sim::machine().uart(1).dtr_out());
    EXPECT_TRUE(sim::machine().modem_off_hook());  // the caller is still connected
    // DTR being on at the end does not prove that it stayed on, since a drop followed by a rise
    // would look the same. The modem's own events would show the drop.
    for (const sim::Event& e : sim::machine().trace().of({sim::Kind::Modem})) {
        EXPECT_NE(e.text, "dtr off");
    }
}

// Follows the values from the text to the options and on to the config. --peer is speed,
// handshake, byte count and seed; --latency is the hold in microseconds, the interval in
// milliseconds, then random and its seed.
TEST(SimFrontEnd, ProgramPeerAndLatencyOptionsDescribeTheRun) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--program=rxtest", "--peer=115200:2:65536:7",
                                             "--latency=1200:2.5:random:3", "--time-limit=90", "1"},
                                            &options, &error))
        << error;
    EXPECT_EQ(options.program, "rxtest");
    EXPECT_TRUE(options.peer.on);
    EXPECT_EQ(options.peer.speed, 115200u);
    EXPECT_EQ(options.peer.handshake, 2);
    EXPECT_EQ(options.peer.count, 65536u);
    EXPECT_EQ(options.peer.seed, 7u);
    EXPECT_EQ(options.latency.hold_us, 1200u);
    // 2.5 ms is 2,500,000 ns. The interval is scaled while parsing, but the hold stays in
    // microseconds until front_end_config turns 1200 into 1,200,000 ns.
    EXPECT_EQ(options.latency.every_ns, 2500000u);
    EXPECT_TRUE(options.latency.random);
    EXPECT_EQ(options.latency.seed, 3u);
    const sim::Config config = kavrel_sim::front_end_config(options);
    EXPECT_EQ(config.modem_com, 0);  // the peer replaces the modem
    // With the modem gone from COM1, the config itself has to hold these three inputs on.
    EXPECT_TRUE(config.lines[0].cts && config.lines[0].dsr && config.lines[0].dcd);
    EXPECT_EQ(config.hold_off_ns, 1200000u);
    EXPECT_EQ(config.hold_off_every_ns, 2500000u);
    EXPECT_TRUE(config.hold_off_random);
    EXPECT_EQ(config.hold_off_seed, 3u);
    EXPECT_EQ(config.time_limit_ns, 90000000000u);

    // The same object again with few options: the program, the peer and the random flag must
    // return to their defaults, and the modem comes back on COM1.
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--latency=80:10", "1", "2400"}, &options, &error));
    EXPECT_EQ(options.program, "kavrel");
    EXPECT_FALSE(options.peer.on);
    EXPECT_FALSE(options.latency.random);
    EXPECT_EQ(kavrel_sim::front_end_config(options).modem_com, 1);
    // With neither a peer nor --time-limit the limit is 60 seconds.
    EXPECT_EQ(kavrel_sim::front_end_config(options).time_limit_ns, 60000000000u);
}

// The largest number each option takes arrives unwrapped.
TEST(SimFrontEnd, LargestNumbersAreTakenWhole) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--time-limit=1000000000", "--latency=1000000:1000000",
                                             "--peer=2:0:100000000:999999999999999999"},
                                            &options, &error))
        << error;
    // 1,000,000,000 s is 10 to the 18th ns, which fits in 64 unsigned bits (up to about 1.8 times
    // 10 to the 19th).
    EXPECT_EQ(options.time_limit_ns, 1000000000000000000u);
    const sim::Config config = kavrel_sim::front_end_config(options);
    EXPECT_EQ(config.hold_off_ns, 1000000000u);
    // The interval is in milliseconds: 1,000,000 ms times 1,000,000 is 10 to the 12th ns.
    EXPECT_EQ(config.hold_off_every_ns, 1000000000000u);
    EXPECT_EQ(options.peer.seed, 999999999999999999u);
    // Without --time-limit, four times the stream at 5 s a character.
    options.time_limit_ns = 0;
    // At speed 2, a character of 10 bits takes 5 s. 100,000,000 of them times four is 2 times 10
    // to the 18th ns; a product that wrapped would most likely fall below it. The u suffix makes
    // the sum unsigned and 64 bits wide.
    EXPECT_GT(kavrel_sim::front_end_config(options).time_limit_ns, 4 * 100000000 * 5000000000u);
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--time-limit=0.000001", "--latency=1:0.000001"},
                                            &options, &error))
        << error;
    // The small end: 0.000001 is 1000 ns when it counts seconds, and 1 ns on the next line, where
    // it counts milliseconds.
    EXPECT_EQ(options.time_limit_ns, 1000u);
    EXPECT_EQ(options.latency.every_ns, 1u);
}

// RXTEST against the streaming peer prints its count and the CRC-32 of what
// it took: the peer's own when nothing was lost.
TEST(SimFrontEnd, RxtestRunShowsWhetherALateProcessorLostBytes) {
    // At 115200 a character of 10 bits takes about 87 microseconds. A hold of 60 is shorter than
    // that, so a 16450 keeps up. A hold of 1000 spans about 11 characters: too many for the
    // 16450's single receive register, but within the 16-byte FIFO of the 16550A.
    struct Case {
        const char* kind;
        const char* latency;
        bool intact;
    } cases[] = {{"--uart=1:16450", "--latency=60:5", true},
                 {"--uart=1:16450", "--latency=1000:5", false},
                 {"--uart=1:16550a", "--latency=1000:5", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.latency);
        kavrel_sim::FrontEndOptions options;
        std::string error;
        ASSERT_TRUE(kavrel_sim::parse_front_end({"--program=rxtest", "--peer=115200:2:1500", c.kind,
                                                 c.latency, "1", "115200", "2", "1500", "0"},
                                                &options, &error))
            << error;
        // The machine outlives the call, so its console can be read afterwards.
        const kavrel_sim::FrontEndRun run = kavrel_sim::run_front_end(options);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_FALSE(run.timed_out);
        const std::string& printed = sim::machine().console();
        ASSERT_EQ(printed.size(), 15u) << printed;  // "1500 XXXXXXXX" CR LF
        EXPECT_EQ(printed.substr(0, 5), "1500 ");
        const std::string crc = printed.substr(5, 8);
        // Compares two truths, so the lossy case must fail to match: there the CRC printed by
        // RXTEST has to differ from the one the peer reports for what it sent.
        EXPECT_EQ(run.summary.find("peer: 1500 bytes sent, CRC-32 " + crc) == 0, c.intact)
            << run.summary;
        // Ties the damage to its cause: overruns are reported in the lossy case and in neither of
        // the others.
        EXPECT_EQ(run.summary.find("COM1: 0 overruns") != std::string::npos, c.intact);
    }
}

// Data flows both ways here: TXTEST sends 3000 bytes while the receiver sends 400 back. Both
// directions are checked by comparing the CRC the program printed with the one in the run's
// summary.
TEST(SimFrontEnd, TxtestRunReportsWhatTheReceiverGotAndItsHolds) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(kavrel_sim::parse_front_end(
        {"--program=txtest", "--receiver=115200:3:both:700:2.5:400:9", "1", "115200", "3", "3000"},
        &options, &error))
        << error;
    EXPECT_EQ(options.program, "txtest");
    // The word both turns on the two ways of holding the sender, by CTS and by XOFF. The numbers
    // after it are the spacing of the holds, their length in milliseconds, the bytes to send back,
    // and the seed.
    EXPECT_TRUE(options.receiver.on && options.receiver.hold_cts && options.receiver.hold_xoff);
    EXPECT_EQ(options.receiver.every, 700u);
    EXPECT_EQ(options.receiver.hold_ns, 2500000u);
    EXPECT_EQ(options.receiver.send, 400u);
    EXPECT_EQ(options.receiver.seed, 9u);
    EXPECT_EQ(kavrel_sim::front_end_config(options).modem_com,
              0);  // the receiver replaces the modem
    const kavrel_sim::FrontEndRun run = kavrel_sim::run_front_end(options);
    EXPECT_EQ(run.exit_code, 0);
    const std::string& printed = sim::machine().console();
    // "sent 3000 XXXXXXXX" CR LF "received 400 XXXXXXXX" CR LF
    ASSERT_EQ(printed.size(), 20u + 23u) << printed;
    // The first line is 10 characters of text, 8 of CRC and CR LF, 20 in all, so the second starts
    // at offset 20. Its text is 13 long, which puts its CRC at 33.
    EXPECT_EQ(printed.substr(0, 10), "sent 3000 ");
    EXPECT_EQ(printed.substr(20, 13), "received 400 ");
    EXPECT_EQ(run.summary.find("receiver: 3000 bytes received, CRC-32 " + printed.substr(10, 8)),
              0u)
        << run.summary;
    // The holds must have been obeyed: the program sent nothing past what a hold still lets
    // through.
    EXPECT_NE(run.summary.find(" 0 bytes beyond what a hold allows"), std::string::npos);
    EXPECT_NE(run.summary.find("400 bytes sent, CRC-32 " + printed.substr(33, 8)),
              std::string::npos);
    EXPECT_NE(run.summary.find("COM1: 0 overruns"), std::string::npos);
}

TEST(SimFrontEnd, ProgramThatNeverEndsIsStoppedAtTheTimeLimit) {
    // RXTEST waits for more bytes than the peer and its filler bring.
    kavrel_sim::FrontEndOptions options;
    std::string error;
    // RXTEST is asked for 9000 bytes and the peer has 10, so the run can end by the limit alone.
    // --time-limit is in seconds: 0.1 is 100,000,000 ns.
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--program=rxtest", "--peer=115200:0:10",
                                             "--time-limit=0.1", "1", "115200", "0", "9000", "0"},
                                            &options, &error));
    const kavrel_sim::FrontEndRun run = kavrel_sim::run_front_end(options);
    EXPECT_TRUE(run.timed_out);
    // Status 3 is what a run stopped by its time limit returns.
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_GE(sim::machine().now(), 100000000u);
    // The stop may come a little after the limit, but by less than 1 ms of virtual time.
    EXPECT_LT(sim::machine().now(), 101000000u);
}

// The line and YMODEM devices, --disk and --capture as read.
TEST(SimFrontEnd, DevicesDiskAndCaptureAreRead) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    ASSERT_TRUE(kavrel_sim::parse_front_end(
        {"--line-text=2400:3:a:b\\x00", "--disk=up", "--capture=sent.bin", "1", "2400"}, &options,
        &error))
        << error;
    EXPECT_TRUE(options.line.on);
    EXPECT_EQ(options.line.speed, 2400u);
    EXPECT_EQ(options.line.handshake, 3);
    // Two colons end the speed and the handshake; the third belongs to the text. The escape gives
    // a NUL, so the length of 4 is written out.
    EXPECT_EQ(options.line.bytes, std::string("a:b\0", 4));
    EXPECT_EQ(options.disk, "up");
    EXPECT_EQ(options.capture, "sent.bin");
    // com1_device names the option that put a device on COM1, as it was spelled on the command
    // line.
    EXPECT_STREQ(kavrel_sim::com1_device(options), "--line-text");
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--ymodem-send=far/a.bin", "--ymodem-send=B.TXT"},
                                            &options, &error))
        << error;
    // A repeated --ymodem-send adds a file, in the order given, rather than replacing the one
    // before.
    ASSERT_EQ(options.ymodem.send.size(), 2u);
    EXPECT_EQ(options.ymodem.send[0].path, "far/a.bin");
    // The name is the last part of the path, with its case kept.
    EXPECT_EQ(options.ymodem.send[0].name, "a.bin");
    EXPECT_EQ(options.ymodem.send[1].name, "B.TXT");
    EXPECT_STREQ(kavrel_sim::com1_device(options), "--ymodem-send");
    ASSERT_TRUE(kavrel_sim::parse_front_end({"--ymodem-receive=G:down:x"}, &options, &error))
        << error;
    EXPECT_EQ(options.ymodem.request, 'G');
    // The first colon ends the request letter, so a folder name may contain one itself.
    EXPECT_EQ(options.ymodem.receive_dir, "down:x");
    ASSERT_TRUE(kavrel_sim::parse_front_end({"1", "2400"}, &options, &error)) << error;
    // A null pointer means no device option was given. The devices of the earlier parses must not
    // linger in the reused object.
    EXPECT_EQ(kavrel_sim::com1_device(options), nullptr);
}

TEST(SimFrontEnd, BadArgumentsAreRefused) {
    // Each row is a whole command line that must be refused. Rows with two options are mostly
    // devices that would share COM1. The range rows matter because a wrapped number looks
    // harmless: 18446744074 s in nanoseconds passes 2 to the 64th and would come out as about 0.29
    // s.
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
        {"--uart=1:16750"},
        {"--uart"},
        {"--ier=1:1"},
        {"--mcr=1:zz"},
        {"--lcr=1:1"},
        {"--divisor=1:0"},
        {"--divisor=1:65536"},
        {"--imr=1:b8"},
        {"--fifo=1:2"},
        {"--fifo=2:14:\\q"},
        {"--resident=0"},
        {"--resident"},
        // Option names are whole words: a longer name is another option.
        {"--residentX=1:14:abc"},
        {"--residentX=1"},
        {"--resident1"},
        {"--carrierX"},
        {"--helpme"},
        {"--traceX"},
        {"--program=nosuch"},
        {"--peer=115200:2"},
        {"--peer=115201:2:10"},
        {"--peer=9600:4:10"},
        {"--peer=9600:1:0"},
        {"--peer=9600:1:10:x"},
        {"--latency=100"},
        {"--latency=0:10"},
        {"--latency=100:0"},
        {"--latency=100:1.2.3"},
        {"--latency=100:10:often"},
        {"--time-limit=0"},
        {"--time-limit=1s"},
        // Numbers beyond their range, which would wrap once scaled to
        // nanoseconds: each is refused before it is scaled.
        {"--time-limit=18446744074"},
        {"--time-limit=1000000000.000001"},
        {"--time-limit=99999999999999999999999"},
        {"--latency=18446744073710:10"},
        {"--latency=1000001:10"},
        {"--latency=100:18446744073710"},
        {"--latency=100:1000000.1"},
        {"--latency=100:10:random:18446744073709551616"},
        {"--peer=2:0:1000000000000"},
        {"--peer=115200:0:100000001"},
        {"--peer=18446744073709667816:0:10"},
        {"--receiver=115200"},
        {"--receiver=115200:4"},
        {"--receiver=1:0"},
        {"--receiver=115200:2:cts"},
        {"--receiver=115200:2:rts:100:5"},
        {"--receiver=115200:2:cts:0:5"},
        {"--receiver=115200:2:cts:100:1000000.1"},
        {"--receiver=115200:2:cts:100:5:100000001"},
        {"--receiver=115200:2:cts:100:5:10:1:2"},
        {"--receiver=115200:2", "--peer=115200:2:10"},
        {"--line-file=9600:0:"},
        {"--line-file=9600:0"},
        {"--line-file=1:0:f"},
        {"--line-file=9600:4:f"},
        {"--line-text=115201:0:x"},
        {"--line-text=9600:1:"},
        {"--line-text"},
        {"--ymodem-send="},
        {"--ymodem-send=folder/"},
        {"--ymodem-receive=c:dir"},
        {"--ymodem-receive=C:"},
        {"--ymodem-receive=C"},
        {"--ymodem-send=f", "--ymodem-receive=C:dir"},
        {"--line-text=9600:0:x", "--peer=115200:2:10"},
        {"--ymodem-send=f", "--receiver=115200:2"},
        {"--disk"},
        {"--capture"},
    };
    for (const auto& args : bad) {
        // Made afresh for each row, so a message found in error below was written for this row and
        // not left by the one before.
        kavrel_sim::FrontEndOptions options;
        std::string error;
        EXPECT_FALSE(kavrel_sim::parse_front_end(args, &options, &error)) << args[0];
        // A refusal has to come with a reason; the wording is not checked here.
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
