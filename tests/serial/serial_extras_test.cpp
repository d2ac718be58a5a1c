// The serial port layer's host interface against the simulated PC: reading
// and flushing the ring, the release of a throttled peer, the carrier watch
// of data_waiting and transmit_text, DTR and RTS control that outlives
// close_port, and the identification text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/carrier_event.h"
#include "serial/serial.h"
#include "sim/machine.h"

namespace {

using Lines = std::vector<std::string>;

// COM1 with nothing on its line but what the test sets: no modem; CTS, DSR
// and DCD on unless asked otherwise.
class SerialExtras : public ::testing::Test {
protected:
    void power_on(bool carrier = true, sim::Costs costs = sim::Costs{}) {
        sim::Config config;
        config.modem_com = 0;
        config.costs = costs;
        for (sim::LineInputs& line : config.lines) {
            line.cts = true;
            line.dsr = true;
            line.dcd = carrier;
        }
        sim::power_on(config);
        carrier_event_arm();
    }
    void SetUp() override { power_on(); }

    sim::Machine& pc() { return sim::machine(); }
    sim::Uart& com1() { return pc().uart(1); }
    SerialState& state() { return serial_state; }

    // Register accesses and the interrupt flag, from `from` on.
    Lines accesses(size_t from = 0) {
        Lines all =
            pc().trace().bodies({sim::Kind::In, sim::Kind::Out, sim::Kind::Cli, sim::Kind::Sti});
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
    }
    size_t mark() { return accesses().size(); }

    // Bytes arrive in COM1's receiver back to back; time passes until all
    // have landed and been served.
    void receive(const std::string& bytes) {
        com1().send(bytes);
        pc().run_for(com1().receive_idle_at() - pc().now() + com1().character_time_ns());
    }
    void receive_count(int count, char byte = 'x') {
        receive(std::string(static_cast<size_t>(count), byte));
    }

    // Bytes that have left COM1 on the line, after letting the transmitter
    // finish.
    std::string sent() {
        pc().run_for(2 * com1().character_time_ns());
        std::string out;
        for (const sim::LineByte& b : com1().sent()) out += static_cast<char>(b.byte);
        return out;
    }

    // Reads until `count` bytes are left counted.
    void read_down_to(int count) {
        while (state().rx_count > count) read_byte();
    }

    bool rts_on() { return (com1().mcr() & 0x02) != 0; }
};

TEST_F(SerialExtras, BeforeAnyOpenTheHostInterfaceTouchesNoRegister) {
    EXPECT_EQ(data_waiting(), 0);  // the carrier cannot be tested yet
    EXPECT_EQ(read_byte(), 0);
    flush_receive();
    set_dtr(1);
    set_rts(0);
    EXPECT_EQ(carrier_event_check(), 0);
    EXPECT_EQ(state().saved_mcr, 0);
    EXPECT_EQ(pc().trace().bodies({sim::Kind::In, sim::Kind::Out}), Lines{});
}

struct EmptyReadCase {
    const char* name;
    int16_t handshake;
    bool peer_held;  // the ring was filled past the high-water mark, then flushed
};

TEST_F(SerialExtras, ReadingAnEmptyRingChangesNothingAndTouchesNoRegister) {
    const EmptyReadCase cases[] = {
        {"fresh port", 0, false},
        {"flushed while the peer is held by both handshakes", 3, true},
    };
    for (const EmptyReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        open_port(1, 0, 8, 0, 115200, c.handshake);
        if (c.peer_held) {
            receive_count(RX_HIGH_WATER + 3);
            flush_receive();
        }
        const int16_t throttled = state().rx_throttled;
        const int16_t tail = state().rx_tail;
        const uint8_t mcr = com1().mcr();
        const size_t from = mark();
        EXPECT_EQ(read_byte(), 0);
        EXPECT_EQ(read_byte(), 0);
        EXPECT_EQ(accesses(from), Lines{});
        EXPECT_EQ(state().rx_count, 0);
        EXPECT_EQ(state().rx_throttled, throttled);
        EXPECT_EQ(state().rx_tail, tail);
        EXPECT_EQ(com1().mcr(), mcr);
        EXPECT_EQ(data_waiting(), 0);  // carrier present: by the ring
    }
}

TEST_F(SerialExtras, ReceivedZeroByteIsReadAsZeroAndCounted) {
    open_port(1, 0, 8, 0, 115200, 0);
    receive(std::string("\0A", 2));
    EXPECT_EQ(state().rx_count, 2);
    EXPECT_EQ(data_waiting(), 1);
    EXPECT_EQ(read_byte(), 0x00);
    EXPECT_EQ(state().rx_count, 1);
    EXPECT_EQ(data_waiting(), 1);  // what tells it from an empty ring
    EXPECT_EQ(read_byte(), 'A');
    EXPECT_EQ(data_waiting(), 0);
    EXPECT_EQ(state().rx_count, 0);
}

TEST_F(SerialExtras, TailAtTheEndWrapsToCellZeroJustBeforeTaking) {
    open_port(1, 0, 8, 0, 115200, 0);
    receive_count(RX_RING_SIZE - 1, 'a');
    read_down_to(0);
    receive("bc");  // 'b' in cell 2047, 'c' in cell 0
    ASSERT_EQ(state().rx_head, 1);
    ASSERT_EQ(state().rx_tail, RX_RING_SIZE - 1);
    EXPECT_EQ(read_byte(), 'b');
    EXPECT_EQ(state().rx_tail, RX_RING_SIZE);  // left at the end until the next take
    EXPECT_EQ(data_waiting(), 1);
    EXPECT_EQ(read_byte(), 'c');
    EXPECT_EQ(state().rx_tail, 1);
    EXPECT_EQ(state().rx_count, 0);
    EXPECT_EQ(data_waiting(), 0);
}

// One read near the low-water mark: the count it leaves, the flags after
// it and its register accesses.
struct ReleaseStep {
    int16_t count_after;
    int16_t throttled_after;
    bool rts_after;
    Lines accesses;
};

struct ReleaseCase {
    const char* name;
    int16_t handshake;
    std::vector<ReleaseStep> steps;  // consecutive reads from 514 counted
    std::string line;                // bytes on the line at the end
};

TEST_F(SerialExtras, ThrottledPeerIsReleasedOnceByTheFirstReadBelowLowWater) {
    const Lines xon = {"cli", "in 3fd 60", "out 3f8 11", "sti"};
    const Lines raise = {"in 3fc 09", "in 3fc 09", "out 3fc 0b"};
    const Lines rts_seen_on = {"in 3fc 0b"};
    const ReleaseCase cases[] = {
        {"XON/XOFF",
         1,
         {{513, 1, true, {}}, {512, 1, true, {}}, {511, 0, true, xon}, {510, 0, true, {}}},
         "\x13\x11"},
        {"RTS/CTS",
         2,
         {{513, 0, false, {}},
          {512, 0, false, {}},
          {511, 0, true, raise},
          {510, 0, true, rts_seen_on}},
         ""},
    };
    for (const ReleaseCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        open_port(1, 0, 8, 0, 115200, c.handshake);
        receive_count(RX_HIGH_WATER + 1);
        read_down_to(514);
        for (const ReleaseStep& step : c.steps) {
            SCOPED_TRACE(step.count_after);
            const size_t from = mark();
            EXPECT_EQ(read_byte(), 'x');
            EXPECT_EQ(state().rx_count, step.count_after);
            EXPECT_EQ(state().rx_throttled, step.throttled_after);
            EXPECT_EQ(rts_on(), step.rts_after);
            EXPECT_EQ(accesses(from), step.accesses);
        }
        read_down_to(0);
        EXPECT_EQ(sent(), c.line);
    }
}

TEST_F(SerialExtras, HostRtsChoiceGivesWayToFlowControlAtBothMarks) {
    open_port(1, 0, 8, 0, 115200, 2);
    receive_count(10);
    set_rts(0);
    ASSERT_FALSE(rts_on());
    read_byte();  // 9 left, below the low-water mark: RTS comes back
    EXPECT_TRUE(rts_on());

    receive_count(RX_HIGH_WATER + 1 - 9);  // the handler drops RTS
    ASSERT_FALSE(rts_on());
    set_rts(1);
    EXPECT_TRUE(rts_on());
    receive_count(1);  // still above the high-water mark: dropped again
    EXPECT_FALSE(rts_on());
    EXPECT_EQ(state().rx_count, RX_HIGH_WATER + 2);
}

struct CarrierWatchCase {
    int16_t watch;
    bool carrier;
    int16_t waiting;  // what data_waiting gives with bytes in the ring
    int16_t event;
};

TEST_F(SerialExtras, DataWaitingWithoutCarrierRaisesTheEventOnlyUnderWatchTwo) {
    const CarrierWatchCase cases[] = {
        {2, false, 0, 1}, {0, false, 1, 0},  {1, false, 1, 0},
        {3, false, 1, 0}, {-1, false, 1, 0}, {2, true, 1, 0},
    };
    for (const CarrierWatchCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "watch " << c.watch << " carrier " << c.carrier);
        power_on(c.carrier);
        open_port(1, 0, 8, 0, 115200, 0);
        set_carrier_watch(c.watch);
        receive("ab");
        for (int call = 0; call < 3; ++call) {
            const size_t from = mark();
            EXPECT_EQ(data_waiting(), c.waiting);
            EXPECT_EQ(accesses(from),
                      Lines{c.carrier ? "in 3fe b0" : "in 3fe 30"});  // tested every call
            EXPECT_EQ(carrier_event_check(), c.event);
        }
        // read_byte does not look at the carrier.
        EXPECT_EQ(read_byte(), 'a');
        EXPECT_EQ(read_byte(), 'b');
        EXPECT_EQ(data_waiting(), 0);
    }
}

struct FlushCase {
    const char* name;
    int16_t handshake;
    std::string sent;  // on the line after the flush: XOFF, then one XON
};

TEST_F(SerialExtras, FlushWithThePeerHeldEmptiesTheRingAndReleasesThePeerOnce) {
    const FlushCase cases[] = {
        {"XON/XOFF", 1, "\x13\x11"},
        {"RTS/CTS", 2, ""},
        {"both", 3, "\x13\x11"},
    };
    for (const FlushCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        open_port(1, 0, 8, 0, 115200, c.handshake);
        receive_count(RX_HIGH_WATER + 10);
        ASSERT_EQ(state().rx_throttled, c.handshake != 2 ? 1 : 0);
        ASSERT_EQ(rts_on(), c.handshake == 1);
        flush_receive();
        EXPECT_EQ(data_waiting(), 0);
        EXPECT_EQ(state().rx_count, 0);
        EXPECT_EQ(state().rx_head, 0);
        EXPECT_EQ(state().rx_tail, 0);
        EXPECT_EQ(state().rx_throttled, 0);
        EXPECT_TRUE(rts_on());
        EXPECT_EQ(sent(), c.sent);

        // A second flush, and reads of what the peer sends now, release
        // nothing more.
        flush_receive();
        receive("z");
        EXPECT_EQ(read_byte(), 'z');
        EXPECT_TRUE(rts_on());
        EXPECT_EQ(sent(), c.sent);
    }
}

TEST_F(SerialExtras, FlushWithNobodyHeldWritesNothing) {
    open_port(1, 0, 8, 0, 115200, 1);
    receive_count(10);
    const size_t from = mark();
    flush_receive();
    EXPECT_EQ(accesses(from), (Lines{"cli", "sti"}));
    EXPECT_EQ(sent(), "");
}

struct NothingSentCase {
    const char* name;
    bool disabled;
    uint16_t count;
};

TEST_F(SerialExtras, TransmitTextSendsNothingForNoBytesOrWhileDisabled) {
    // The byte address is null: a text that is read at all would fault.
    const NothingSentCase cases[] = {
        {"count 0", false, 0},
        {"layer disabled", true, 5},
    };
    for (const NothingSentCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on(/*carrier=*/false);
        open_port(1, 0, 8, 0, 115200, 0);
        if (c.disabled) open_port(0, 0, 8, 0, 0, 0);
        const size_t from = mark();
        EXPECT_EQ(transmit_text(CountedText{c.count, nullptr}), 0);
        EXPECT_EQ(accesses(from), Lines{});
        EXPECT_EQ(carrier_event_check(), 0);
        EXPECT_EQ(sent(), "");
    }
}

TEST_F(SerialExtras, TransmitTextSendsEachByteInOrderAndTestsTheCarrierAfterEach) {
    open_port(1, 0, 8, 0, 115200, 0);
    const size_t from = mark();
    transmit_text(CountedText{4, "AT\r\n"});
    EXPECT_EQ(sent(), "AT\r\n");
    Lines writes;
    int carrier_tests = 0;
    for (const std::string& line : accesses(from)) {
        if (line.rfind("out 3f8 ", 0) == 0) writes.push_back(line);
        if (line == "in 3fe b0") ++carrier_tests;
    }
    EXPECT_EQ(writes, (Lines{"out 3f8 41", "out 3f8 54", "out 3f8 0d", "out 3f8 0a"}));
    EXPECT_GE(carrier_tests, 4);
    EXPECT_EQ(carrier_event_check(), 0);
}

struct CarrierDropCase {
    int16_t watch;
    int drop_after;  // the carrier goes when this byte has been written; 0: absent from the start
    std::string line;
    int16_t event;
};

TEST_F(SerialExtras, TransmitTextOnALostCarrierRaisesTheEventOnlyUnderWatchTwo) {
    const char* text = "abcde";
    const CarrierDropCase cases[] = {
        {2, 2, "ab", 1},
        {2, 5, "abcde", 1},  // gone after the last byte: the event all the same
        // The first byte meets every condition; so does the second, which
        // finds THR free while the first is shifted out: only watch 2
        // stops before it.
        {2, 0, "a", 1},
        {1, 0, "ab", 0},
        {1, 2, "ab", 0},
        {-5, 2, "ab", 0},  // the text ends at the byte the busy transmitter kept
        {0, 2, "abcde", 0},
        {0, 0, "abcde", 0},
    };
    for (const CarrierDropCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "watch " << c.watch << " drop after " << c.drop_after);
        // A run with the carrier present gives the time of the byte's THR
        // write; the carrier then goes just after that write.
        uint64_t drop_at = 0;
        if (c.drop_after > 0) {
            power_on();
            open_port(1, 0, 8, 0, 115200, 0);
            const size_t opened = pc().trace().size();
            transmit_text(CountedText{5, text});
            int writes = 0;
            const std::vector<sim::Event>& events = pc().trace().events();
            for (size_t i = opened; i < events.size(); ++i) {
                const sim::Event& e = events[i];
                if (e.kind == sim::Kind::Out && e.port == 0x3F8 && ++writes == c.drop_after) {
                    drop_at = e.time_ns + 1;
                }
            }
            ASSERT_NE(drop_at, 0u);
        }
        power_on(/*carrier=*/c.drop_after > 0);
        open_port(1, 0, 8, 0, 115200, 0);
        set_carrier_watch(c.watch);
        if (c.drop_after > 0) pc().at(drop_at, [this] { com1().set_dcd(false); });
        EXPECT_EQ(transmit_text(CountedText{5, text}), c.line.size());
        EXPECT_EQ(sent(), c.line);
        EXPECT_EQ(carrier_event_check(), c.event);
    }
}

TEST_F(SerialExtras, TransmitTextOfTheLargestCountSendsEveryByte) {
    sim::Costs slow_bus;
    slow_bus.port_ns = 40000;  // fewer polls per character, same result
    power_on(true, slow_bus);
    open_port(1, 0, 8, 0, 115200, 0);
    std::string text(32767, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 256);
    EXPECT_EQ(transmit_text(CountedText{32767, text.data()}), 32767);
    EXPECT_EQ(sent(), text);
    EXPECT_EQ(carrier_event_check(), 0);
}

// A modem line through open, an optional host call and close.
struct LineChoiceCase {
    const char* name;
    void (*set)(int16_t);
    uint8_t bit;
    uint8_t before;  // MCR before open_port
    int call;        // -1: no call; else the argument
    bool after;      // the line after close_port
};

TEST_F(SerialExtras, HostLineChoiceOutlivesClosePort) {
    const LineChoiceCase cases[] = {
        {"DTR off before, set on", set_dtr, 0x01, 0x00, 1, true},
        {"DTR off before, set off", set_dtr, 0x01, 0x00, 0, false},
        {"DTR off before, untouched", set_dtr, 0x01, 0x00, -1, false},
        {"DTR on before, set off", set_dtr, 0x01, 0x03, 0, false},
        {"DTR on before, untouched", set_dtr, 0x01, 0x03, -1, true},
        {"RTS off before, set on", set_rts, 0x02, 0x00, 1, true},
        {"RTS off before, set off", set_rts, 0x02, 0x00, 0, false},
        {"RTS off before, untouched", set_rts, 0x02, 0x00, -1, false},
        {"RTS on before, set off", set_rts, 0x02, 0x03, 0, false},
        {"RTS on before, untouched", set_rts, 0x02, 0x03, -1, true},
        {"RTS off before, set 0x100", set_rts, 0x02, 0x00, 0x100, true},
    };
    for (const LineChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        port_out(0x3FC, c.before);  // as an earlier program left it
        open_port(1, 0, 8, 0, 9600, 0);
        if (c.call >= 0) c.set(static_cast<int16_t>(c.call));
        close_port();
        EXPECT_EQ((com1().mcr() & c.bit) != 0, c.after);
        EXPECT_EQ(com1().mcr() & ~c.bit & 0xFF,
                  c.before & ~c.bit & 0xFF);  // the other bits as before
        // After close the host still drives the last port's line.
        set_dtr(c.bit == 0x01 ? 1 : 0);
        EXPECT_EQ(com1().mcr() & 0x01, c.bit == 0x01 ? 0x01 : 0x00);
        EXPECT_EQ(state().saved_mcr & 0x01, c.bit == 0x01 ? 0x01 : 0x00);
    }
}

struct LineWriteCase {
    const char* name;
    int16_t handshake;
    void (*set)(int16_t);
    int16_t on;
    Lines accesses;
    uint8_t mcr_after;
};

TEST_F(SerialExtras, LineControlKeepsOut2OnAndIsGuardedAgainstTheHandler) {
    const LineWriteCase cases[] = {
        {"drop DTR", 0, set_dtr, 0, {"cli", "in 3fc 0b", "out 3fc 0a", "sti"}, 0x0A},
        {"drop RTS", 0, set_rts, 0, {"cli", "in 3fc 0b", "out 3fc 09", "sti"}, 0x09},
        {"raise DTR", 0, set_dtr, 1, {"cli", "in 3fc 0b", "out 3fc 0b", "sti"}, 0x0B},
        {"drop RTS, RTS/CTS on", 2, set_rts, 0, {"cli", "in 3fc 0b", "out 3fc 09", "sti"}, 0x09},
        {"drop DTR, RTS/CTS on", 3, set_dtr, 0, {"cli", "in 3fc 0b", "out 3fc 0a", "sti"}, 0x0A},
    };
    for (const LineWriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        open_port(1, 0, 8, 0, 115200, c.handshake);
        const size_t from = mark();
        c.set(c.on);
        EXPECT_EQ(accesses(from), c.accesses);
        EXPECT_EQ(com1().mcr(), c.mcr_after);
    }
}

TEST_F(SerialExtras, DroppingBothLinesStillLetsReceivedBytesReachTheHandler) {
    open_port(1, 0, 8, 0, 115200, 0);
    // OUT2 off in the live register would cut the interrupt line.
    port_out(0x3FC, 0x03);
    set_dtr(0);
    set_rts(0);
    EXPECT_EQ(com1().mcr(), 0x08);
    receive("hi");
    EXPECT_EQ(state().rx_count, 2);
    EXPECT_EQ(read_byte(), 'h');
    EXPECT_EQ(read_byte(), 'i');
}

TEST_F(SerialExtras, CtsOnFollowsThePeersLineAndReadsOnlyMsr) {
    open_port(1, 0, 8, 0, 9600, 2);
    for (const bool on : {false, true, false}) {
        com1().set_cts(on);
        const size_t from = mark();
        EXPECT_EQ(cts_on(), on ? 1 : 0);
        const Lines read = accesses(from);
        ASSERT_EQ(read.size(), 1u);
        EXPECT_EQ(read[0].substr(0, 7), "in 3fe ");
    }
    close_port();
}

TEST_F(SerialExtras, TransmitterEmptyOnlyOnceTheLastBitHasLeft) {
    open_port(1, 0, 8, 0, 9600, 0);
    EXPECT_EQ(transmitter_empty(), 1);
    transmit_byte('A');
    EXPECT_EQ(transmitter_empty(), 0);  // in THR or shifting out
    pc().run_for(com1().character_time_ns() / 2);
    EXPECT_EQ(transmitter_empty(), 0);  // half a character still to go
    EXPECT_EQ(sent(), "A");
    EXPECT_EQ(transmitter_empty(), 1);
    close_port();
}

TEST_F(SerialExtras, IdentificationTextIsOneConstantLineAtOneAddress) {
    const char* before = identification_text();
    open_port(1, 0, 8, 0, 9600, 0);
    const char* open = identification_text();
    close_port();
    EXPECT_EQ(before, open);
    EXPECT_EQ(identification_text(), before);
    const std::string text(before);
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_NE(text.find("KAVREL"), std::string::npos);
}

}  // namespace
