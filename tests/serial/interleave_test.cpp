// The serial port layer under its receive interrupt at every possible point:
// one arrival swept over every interrupt point of the main-line operations
// that share state with the handler, and long runs of a flow-controlled
// peer's stream through the ring with random read pacing and random
// interrupt delivery.  The layer's own counters are checked against an
// account kept outside it: what the peer put on the line, what landed,
// what the host read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/flow_peer.h"
#include "sim/machine.h"

namespace {

constexpr uint8_t MARK = 0xEE;  // the byte swept over an operation

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }
SerialState& state() { return serial_state; }

void power_on(sim::Delivery delivery, uint64_t seed = 1) {
    sim::Config config;
    config.modem_com = 0;
    config.delivery = delivery;
    config.random_seed = seed;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
}

// Bytes waiting in the ring by its positions (0 to 2048 each, 2048 counting
// as 0).
int ring_distance() {
    return ((state().rx_head % RX_RING_SIZE) - (state().rx_tail % RX_RING_SIZE) + RX_RING_SIZE) %
           RX_RING_SIZE;
}

std::string line_bytes() {
    std::string out;
    for (const sim::LineByte& b : com1().sent()) out += static_cast<char>(b.byte);
    return out;
}

// A fill pattern without XON and XOFF and without MARK.
uint8_t fill_byte(int i) {
    uint8_t b = static_cast<uint8_t>(0x20 + i % 0xC0);
    if (b == XON || b == XOFF) b = 'x';
    return b;
}

void receive_fill(int count) {
    for (int i = 0; i < count; ++i) com1().send(fill_byte(i));
    pc().run_for(com1().receive_idle_at() - pc().now() + com1().character_time_ns());
}

// --- One arrival at every point ---------------------------------------------

struct SweepCase {
    const char* name;
    int16_t handshake;
    int fill;                         // bytes received before the operation
    int reads;                        // of them, read before the operation
    std::function<void()> before;     // last preparation
    std::function<void()> operation;  // swept
    // Checked after the operation and a quiet time; `n` is the point before
    // which MARK landed.
    std::function<void(uint64_t n)> check;
};

// Runs the operation once to count its main-line points, then once per
// point with MARK landing just before it, and once with MARK landing just
// after the operation's last point.
uint64_t sweep(const SweepCase& c) {
    auto prepare = [&] {
        power_on(sim::Delivery::EveryPoint);
        open_port(1, 0, 8, 0, 115200, c.handshake);
        receive_fill(c.fill);
        for (int i = 0; i < c.reads; ++i) read_byte();
        if (c.before) c.before();
    };
    prepare();
    const uint64_t first = pc().main_points();
    c.operation();
    const uint64_t points = pc().main_points() - first;
    EXPECT_GT(points, 0u);
    for (uint64_t n = 0; n <= points; ++n) {
        SCOPED_TRACE(testing::Message()
                     << c.name << ": arrival before point " << n << " of " << points);
        prepare();
        pc().arrive_at_point(n, 1, MARK);
        const uint64_t taken = pc().interrupts_taken();
        c.operation();
        pc().run_for(4 * com1().character_time_ns());
        EXPECT_EQ(pc().interrupts_taken(), taken + 1);
        EXPECT_EQ(pc().overruns(), 0u);
        EXPECT_EQ(state().rx_count, ring_distance());
        EXPECT_EQ(com1().thr_overwrites(), 0u);
        c.check(n);
    }
    return points;
}

// Reads every byte left: the fill's bytes from `first` on, in order, with
// MARK once among them.
void expect_rest_in_order(int first, int fill, const std::function<void()>& after_first = nullptr) {
    std::vector<int> got;
    while (data_waiting()) {
        got.push_back(read_byte());
        if (got.size() == 1 && after_first) after_first();
    }
    std::vector<int> fill_part;
    int marks = 0;
    for (int b : got) {
        if (b == MARK) {
            ++marks;
        } else {
            fill_part.push_back(b);
        }
    }
    EXPECT_EQ(marks, 1);
    std::vector<int> expected;
    for (int i = first; i < fill; ++i) expected.push_back(fill_byte(i));
    EXPECT_EQ(fill_part, expected);
    EXPECT_EQ(state().rx_count, 0);
}

TEST(Interleave, ReleasingReadSendsOneXonAndRaisesRtsByTheNextReadAtLatest) {
    const int fill = RX_HIGH_WATER + 1;
    const int reads = fill - 512;  // the next read leaves 511
    // What the read left: not released (the arrival was counted before its
    // decrement, so it left 512), released by XON with RTS raised, or
    // released by XON with RTS still off (the arrival was counted between
    // the two tests of the count).
    bool seen[3] = {false, false, false};
    const SweepCase c{"read at the low-water mark, both handshakes",
                      3,
                      fill,
                      reads,
                      nullptr,
                      [] { EXPECT_EQ(read_byte(), fill_byte(RX_HIGH_WATER + 1 - 512)); },
                      [&](uint64_t) {
                          EXPECT_EQ(state().rx_count, 512);
                          const bool released = state().rx_throttled == 0;
                          const bool rts = com1().rts_out();
                          EXPECT_TRUE(released || !rts);
                          seen[!released ? 0 : rts ? 1 : 2] = true;
                          EXPECT_EQ(line_bytes(), released ? "\x13\x11" : "\x13");
                          expect_rest_in_order(RX_HIGH_WATER + 2 - 512, RX_HIGH_WATER + 1, [] {
                              EXPECT_EQ(state().rx_throttled, 0);
                              EXPECT_TRUE(com1().rts_out());
                              pc().run_for(2 * com1().character_time_ns());
                              EXPECT_EQ(line_bytes(), "\x13\x11");  // one XON in all
                          });
                      }};
    EXPECT_GE(sweep(c), 5u);
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(Interleave, HighWaterReadThrottlesExactlyWhenTheArrivalCountedFirst) {
    bool seen[2] = {false, false};
    const SweepCase c{"read at the high-water mark, both handshakes",
                      3,
                      RX_HIGH_WATER,
                      0,
                      nullptr,
                      [] { EXPECT_EQ(read_byte(), fill_byte(0)); },
                      [&](uint64_t) {
                          EXPECT_EQ(state().rx_count, RX_HIGH_WATER);
                          const bool throttled = state().rx_throttled != 0;
                          seen[throttled] = true;
                          // The handler saw 1537 only when it ran before the read's decrement.
                          EXPECT_EQ(line_bytes(), throttled ? "\x13" : "");
                          EXPECT_EQ(com1().rts_out(), !throttled);
                          expect_rest_in_order(1, RX_HIGH_WATER);
                      }};
    sweep(c);
    EXPECT_TRUE(seen[0] && seen[1]) << "both orders of arrival and decrement were met";
}

TEST(Interleave, HostByteAndHandlersXoffBothReachTheLine) {
    // A byte is shifting out and the holding register is empty: the host's
    // THRE test and THR write race the handler's XOFF for that register.
    const SweepCase c{"transmit while the handler throttles",
                      1,
                      RX_HIGH_WATER,
                      0,
                      [] { EXPECT_EQ(transmit_byte('P'), 1); },
                      [] { EXPECT_EQ(transmit_byte('D'), 1); },
                      [](uint64_t) {
                          std::string line = line_bytes();
                          EXPECT_EQ(line.size(), 3u) << line;
                          std::sort(line.begin(), line.end());
                          EXPECT_EQ(line,
                                    "\x13"
                                    "DP");
                          EXPECT_EQ(state().rx_throttled, 1);
                      }};
    EXPECT_GE(sweep(c), 4u);
}

struct LineSweepCase {
    const char* name;
    void (*set)(int16_t);
    int16_t on;
    uint8_t dtr;
};

TEST(Interleave, HostLineChangeNeverUndoesTheHandlersRtsDrop) {
    const LineSweepCase cases[] = {
        {"set_dtr(0)", set_dtr, 0, 0x00},
        {"set_dtr(1)", set_dtr, 1, 0x01},
        {"set_rts(0)", set_rts, 0, 0x01},
    };
    for (const LineSweepCase& lc : cases) {
        const SweepCase c{lc.name,
                          2,
                          RX_HIGH_WATER,
                          0,
                          nullptr,
                          [&] { lc.set(lc.on); },
                          [&](uint64_t) {
                              EXPECT_EQ(state().rx_count, RX_HIGH_WATER + 1);
                              EXPECT_EQ(com1().mcr() & 0x0B, 0x08 | lc.dtr);  // RTS off, OUT2 on
                          }};
        EXPECT_GE(sweep(c), 3u);
    }
}

TEST(Interleave, FlushLeavesCountAndRingTogetherWhereverTheArrivalFalls) {
    const SweepCase c{"flush",
                      3,
                      100,
                      0,
                      nullptr,
                      [] { flush_receive(); },
                      [](uint64_t) {
                          // The arrival was flushed with the rest or waits alone.
                          EXPECT_LE(state().rx_count, 1);
                          EXPECT_EQ(state().rx_count, ring_distance());
                          if (data_waiting()) {
                              EXPECT_EQ(read_byte(), MARK);
                          }
                          EXPECT_EQ(data_waiting(), 0);
                          EXPECT_EQ(state().rx_count, 0);
                      }};
    EXPECT_GE(sweep(c), 2u);
}

TEST(Interleave, PollAndReadTakeEveryByteOnceWhereverTheArrivalFalls) {
    const SweepCase c{"data_waiting then read_byte",
                      0,
                      3,
                      0,
                      nullptr,
                      [] {
                          EXPECT_EQ(data_waiting(), 1);
                          EXPECT_EQ(read_byte(), fill_byte(0));
                      },
                      [](uint64_t) { expect_rest_in_order(1, 3); }};
    EXPECT_GE(sweep(c), 2u);
}

// --- Long runs ----------------------------------------------------------------

struct LongRunCase {
    const char* name;
    int16_t handshake;
    sim::Delivery delivery;
    uint64_t seed;
    uint64_t bytes;
};

// What a long run measured.
struct Figures {
    uint64_t bytes_read = 0;
    uint64_t bytes_flushed = 0;
    uint64_t host_bytes_sent = 0;
    uint64_t throttles = 0;  // XOFFs the handler sent
    uint64_t releases = 0;   // XONs read_byte sent
    uint64_t rts_drops = 0;
    uint64_t rts_raises = 0;
    uint64_t interrupts = 0;
    uint64_t deferred = 0;        // of them, taken later than the first point allowed (Random)
    uint64_t busy_crossings = 0;  // crossings met while the host was busy with THR and MCR
    uint64_t peer_holds = 0;
    uint64_t late_bytes = 0;
    int max_count = 0;
    uint64_t virtual_ms = 0;
};

class LongRun : public ::testing::TestWithParam<LongRunCase> {
protected:
    void SetUp() override {
        const LongRunCase& c = GetParam();
        power_on(c.delivery, c.seed);
        xon_xoff_ = c.handshake == 1 || c.handshake == 3;
        rts_cts_ = c.handshake == 2 || c.handshake == 3;
        pc().set_program_handler([this] { observed_handler(); });
    }
    void TearDown() override { pc().set_program_handler(nullptr); }

    // The layer's handler with the checks of its flow-control decisions.
    void observed_handler() {
        const SerialState& s = state();
        const int16_t before = s.rx_count;
        const bool throttled = s.rx_throttled != 0;
        const bool rts = (com1().mcr() & 0x02) != 0;
        receive_handler();
        ++handler_runs_;
        const int16_t count = s.rx_count;
        fault_if(count != before + 1, "a received byte was not counted");
        fault_if(throttled && !s.rx_throttled, "the handler released the peer");
        const bool throttles = xon_xoff_ && !throttled && count > RX_HIGH_WATER;
        fault_if(throttles != (!throttled && s.rx_throttled), "XOFF decision off its mark");
        if (throttles) {
            ++figures_.throttles;
            fault_if(count != RX_HIGH_WATER + 1, "XOFF later than the crossing");
        }
        const bool now_rts = (com1().mcr() & 0x02) != 0;
        const bool drops = rts_cts_ && rts && count > RX_HIGH_WATER;
        fault_if(drops != (rts && !now_rts), "RTS drop off its mark");
        if (drops) {
            ++figures_.rts_drops;
            fault_if(count != RX_HIGH_WATER + 1, "RTS dropped later than the crossing");
        }
        figures_.max_count = std::max<int>(figures_.max_count, count);
    }

    void fault_if(bool bad, const char* what) {
        if (bad && faults_.size() < 10) {
            faults_.push_back(std::string(what) + " (count " + std::to_string(state().rx_count) +
                              ", read " + std::to_string(next_index_) + ")");
        }
    }

    // One read with the checks of its release decisions: the count that
    // read_byte tested lies between the count before it less one and that
    // plus the bytes that arrived meanwhile.
    void checked_read(const sim::FlowPeer& peer) {
        const SerialState& s = state();
        const int low = s.rx_count - 1;
        const bool throttled = s.rx_throttled != 0;
        const bool rts = com1().rts_out();
        const uint64_t runs = handler_runs_;
        const int16_t byte = read_byte();
        const int high = low + static_cast<int>(handler_runs_ - runs);
        if (next_index_ >= peer.stream().size() || byte != peer.stream()[next_index_]) {
            fault_if(true, "a byte read out of order");
        }
        ++next_index_;
        ++figures_.bytes_read;
        const bool released = throttled && !s.rx_throttled;
        if (xon_xoff_ && throttled) {
            fault_if(high < RX_LOW_WATER && !released, "XON missing below the low-water mark");
            fault_if(low >= RX_LOW_WATER && released, "XON above the low-water mark");
        }
        if (released) ++figures_.releases;
        const bool raised = !rts && com1().rts_out();
        if (rts_cts_ && !rts) {
            fault_if(high < RX_LOW_WATER && !raised, "RTS not raised below the low-water mark");
            fault_if(low >= RX_LOW_WATER && raised, "RTS raised above the low-water mark");
        }
        if (raised) ++figures_.rts_raises;
        fault_if(!rts_cts_ && raised, "RTS touched without RTS/CTS");
    }

    // The layer's count against the outside account: bytes that landed and
    // were taken from the controller, less those read or flushed.
    void check_account(const sim::FlowPeer& peer) {
        const uint64_t landed = peer.stream().size() - com1().in_flight();
        const uint64_t stored = landed - ((com1().lsr() & 0x01) ? 1 : 0);
        fault_if(stored != handler_runs_, "a landed byte was not taken by the handler");
        fault_if(static_cast<uint64_t>(state().rx_count) != stored - next_index_,
                 "rx_count apart from the bytes waiting");
        fault_if(state().rx_count != ring_distance(), "rx_count apart from the ring positions");
        fault_if(state().rx_dropped != 0, "a byte found the ring full");
        fault_if(pc().overruns() != 0, "overrun");
    }

    bool xon_xoff_ = false;
    bool rts_cts_ = false;
    uint64_t handler_runs_ = 0;
    uint64_t next_index_ = 0;  // index in the peer's stream of the next byte to read
    Figures figures_;
    std::vector<std::string> faults_;
};

TEST_P(LongRun, StreamPassesWholeInOrderWhileFlowControlHoldsThePeer) {
    const LongRunCase& c = GetParam();
    sim::FlowPeerOptions options;
    options.xon_xoff = xon_xoff_;
    options.rts_cts = rts_cts_;
    options.seed = c.seed * 31 + 7;
    options.total = c.bytes;
    sim::FlowPeer peer(pc(), 1, options);
    open_port(1, 0, 8, 0, 115200, c.handshake);
    peer.start();

    std::mt19937_64 host(c.seed * 131 + 17);
    const uint64_t character = com1().character_time_ns();
    std::string host_sent;
    auto send = [&](uint8_t byte) {
        if (byte == XON || byte == XOFF) byte = 'h';
        EXPECT_EQ(transmit_byte(byte), 1);
        host_sent += static_cast<char>(byte);
    };
    auto peer_free = [&] {
        return !(xon_xoff_ && state().rx_throttled) && !(rts_cts_ && !com1().rts_out());
    };
    while (!(peer.finished() && next_index_ == peer.stream().size())) {
        const unsigned action = host() % 100;
        if (state().rx_count >= RX_HIGH_WATER - 24 && peer_free() && action < 50) {
            // Busy near the high-water mark: the crossing falls inside the
            // operations that share THR and MCR with the handler.
            for (int i = 0; i < 2000 && peer_free(); ++i) {
                switch (host() % 3) {
                    case 0: send(static_cast<uint8_t>(host())); break;
                    case 1: set_dtr(static_cast<int16_t>(i & 1)); break;
                    default: data_waiting(); break;
                }
            }
            set_dtr(1);
            ++figures_.busy_crossings;
        } else if (action < 40) {
            // A burst of reads: sometimes a few, sometimes a whole ring.
            const uint64_t burst = host() % 4 == 0 ? 1 + host() % 3000 : 1 + host() % 8;
            for (uint64_t i = 0; i < burst && data_waiting(); ++i) checked_read(peer);
        } else if (action < 85) {
            // Idle: mostly short, sometimes long enough to fill the ring
            // past its high-water mark.
            uint64_t span =
                host() % 8 == 0 ? character * (200 + host() % 2500) : 1 + host() % (3 * character);
            const int short_of_mark = RX_HIGH_WATER - 16 - state().rx_count;
            if (short_of_mark > 0 && peer_free() && host() % 2 == 0) {
                // ... or only until the ring is just short of the mark.
                span = std::min<uint64_t>(span, static_cast<uint64_t>(short_of_mark) * character);
            }
            pc().run_for(span);
        } else if (action < 97) {
            send(static_cast<uint8_t>(host()));
        } else if (state().rx_count < 1000 && !state().rx_throttled && com1().rts_out()) {
            // A flush drops what waits; with no hold in force the peer goes on.
            flush_receive();
            const uint64_t landed = peer.stream().size() - com1().in_flight();
            const uint64_t stored = landed - ((com1().lsr() & 0x01) ? 1 : 0);
            const uint64_t next = stored - static_cast<uint64_t>(state().rx_count);
            figures_.bytes_flushed += next - next_index_;
            next_index_ = next;
        }
        check_account(peer);
        if (pc().trace().size() > 200000) pc().trace().clear();
        fault_if(pc().now() > 8 * c.bytes * character, "the stream stalled");
        if (faults_.size() >= 10) break;
    }
    pc().run_for(4 * character);

    for (const std::string& fault : faults_) ADD_FAILURE() << fault;
    EXPECT_EQ(next_index_, c.bytes);
    EXPECT_EQ(figures_.bytes_read + figures_.bytes_flushed, c.bytes);
    EXPECT_EQ(pc().overruns(), 0u);
    EXPECT_EQ(state().rx_dropped, 0);
    EXPECT_EQ(com1().thr_overwrites(), 0u);
    EXPECT_LE(figures_.max_count, RX_RING_SIZE - 1);
    // The peer heard exactly the holds and releases the layer decided on,
    // in alternation, and the host's own bytes in order between them.
    EXPECT_EQ(peer.control_errors(), 0u);
    EXPECT_EQ(peer.xoffs(), figures_.throttles);
    EXPECT_EQ(peer.xons(), figures_.releases);
    EXPECT_EQ(figures_.throttles, figures_.releases);
    EXPECT_EQ(peer.rts_drops(), figures_.rts_drops);
    EXPECT_EQ(peer.rts_raises(), figures_.rts_raises + 1);  // open_port raised it first
    EXPECT_EQ(figures_.rts_drops, figures_.rts_raises);
    EXPECT_EQ(std::string(peer.data_heard().begin(), peer.data_heard().end()), host_sent);
    if (xon_xoff_) {
        EXPECT_GT(figures_.throttles, 20u);
    }
    if (rts_cts_) {
        EXPECT_GT(figures_.rts_drops, 20u);
    }

    figures_.interrupts = pc().interrupts_taken();
    figures_.deferred = pc().interrupts_deferred();
    if (c.delivery == sim::Delivery::Random) {
        EXPECT_GT(figures_.deferred, figures_.interrupts / 4);
    }
    figures_.host_bytes_sent = host_sent.size();
    figures_.peer_holds = peer.holds();
    figures_.late_bytes = peer.late_bytes();
    figures_.virtual_ms = pc().now() / 1000000;
    const Figures& f = figures_;
    RecordProperty("bytes_moved", std::to_string(f.bytes_read + f.bytes_flushed));
    RecordProperty("throttle_cycles", std::to_string(std::max(f.throttles, f.rts_drops)));
    RecordProperty("interrupts", std::to_string(f.interrupts));
    RecordProperty("interrupts_deferred", std::to_string(f.deferred));
    std::printf(
        "[ figures  ] %s: %llu bytes moved (%llu read, %llu flushed), %llu host bytes sent, "
        "XOFF %llu / XON %llu, RTS drops %llu / raises %llu, %llu crossings met busy, "
        "peer holds %llu (%llu late bytes), %llu interrupts (%llu deferred), ring peak %d, %llu "
        "virtual ms\n",
        c.name, static_cast<unsigned long long>(f.bytes_read + f.bytes_flushed),
        static_cast<unsigned long long>(f.bytes_read),
        static_cast<unsigned long long>(f.bytes_flushed),
        static_cast<unsigned long long>(f.host_bytes_sent),
        static_cast<unsigned long long>(f.throttles), static_cast<unsigned long long>(f.releases),
        static_cast<unsigned long long>(f.rts_drops), static_cast<unsigned long long>(f.rts_raises),
        static_cast<unsigned long long>(f.busy_crossings),
        static_cast<unsigned long long>(f.peer_holds),
        static_cast<unsigned long long>(f.late_bytes),
        static_cast<unsigned long long>(f.interrupts), static_cast<unsigned long long>(f.deferred),
        f.max_count, static_cast<unsigned long long>(f.virtual_ms));
}

// Each handshake moves a megabyte in all (the runs with both count for
// each); the runs are separate tests so that they go in parallel. No
// instantiation prefix: with the test's long name, one would push the ctest
// names past 72 characters. Each case is named by handshake and delivery.
constexpr uint64_t QUARTER_MEGABYTE = 1u << 18;

INSTANTIATE_TEST_SUITE_P(
    , LongRun,
    ::testing::Values(LongRunCase{"XonPrompt", 1, sim::Delivery::Prompt, 1, QUARTER_MEGABYTE},
                      LongRunCase{"XonRandom1", 1, sim::Delivery::Random, 1, QUARTER_MEGABYTE},
                      LongRunCase{"RtsPrompt", 2, sim::Delivery::Prompt, 3, QUARTER_MEGABYTE},
                      LongRunCase{"RtsRandom4", 2, sim::Delivery::Random, 4, QUARTER_MEGABYTE},
                      LongRunCase{"BothRandom5", 3, sim::Delivery::Random, 5, QUARTER_MEGABYTE},
                      LongRunCase{"BothRandom6", 3, sim::Delivery::Random, 6, QUARTER_MEGABYTE}),
    [](const ::testing::TestParamInfo<LongRunCase>& info) { return std::string(info.param.name); });

}  // namespace
