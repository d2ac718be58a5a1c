// The layer's sending half where it meets the other direction: the receive
// interrupt's XOFF while the host keeps the transmitter busy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial/serial.h"
#include "sim/flow_peer.h"
#include "sim/machine.h"

namespace {

sim::Machine& pc() { return sim::machine(); }
sim::Uart& com1() { return pc().uart(1); }
SerialState& state() { return serial_state; }

// COM1 with CTS, DSR and DCD on, no modem, THRE as the chip gives it (when
// the byte moves on into the shift register), the divisor latch at
// `divisor`.
void power_on(uint16_t divisor = 12, uint64_t time_limit_ns = 0) {
    sim::Config config;
    config.modem_com = 0;
    config.thre_mode = sim::ThreMode::AtShift;
    config.power_on_divisor = divisor;
    config.time_limit_ns = time_limit_ns;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
}

// --- The handler's XOFF while the host sends back to back ------------------

struct DuplexCase {
    const char* name;
    int32_t speed;  // given to open_port; 0: the line as an earlier program left it
};

// The peer streams into COM1 at 115200 with XON/XOFF; once the ring holds
// 1400 bytes the host sends 700 bytes back to back and reads nothing
// meanwhile: the ring passes its high-water mark while THR is full nearly
// all the time, and the handler's XOFF must still reach the peer before the
// ring overflows.  The host starts at start phases 8 us apart over one
// character time against the peer's stream (both run at the same rate, so
// the phase holds for the whole run).
class SendingDuplex : public ::testing::TestWithParam<DuplexCase> {};

TEST_P(SendingDuplex, XoffGoesOutWhileTheHostKeepsThrFull) {
    constexpr int HOST_BYTES = 700;
    {
        const DuplexCase& c = GetParam();
        int overflowed = 0;
        int phases = 0;
        for (uint64_t phase_ns = 0; phase_ns < 86'000; phase_ns += 8'000, ++phases) {
            SCOPED_TRACE(testing::Message() << c.name << ", phase " << phase_ns << " ns");
            power_on(/*divisor=*/1);
            port_out(0x3FB, 0x03);  // 8N1, as the earlier program left it
            sim::FlowPeerOptions options;
            options.xon_xoff = true;
            options.total = 2400;
            options.seed = 7 + phase_ns;
            sim::FlowPeer peer(pc(), 1, options);
            open_port(1, DEFAULT_LINE, 8, PARITY_NONE, c.speed, HANDSHAKE_XON_XOFF);
            set_carrier_watch(CARRIER_WATCH_OFF);
            peer.start();
            while (state().rx_count < 1400) pc().run_for(com1().character_time_ns());
            pc().run_for(phase_ns);
            for (int i = 0; i < HOST_BYTES; ++i) {
                ASSERT_EQ(transmit_byte(static_cast<uint8_t>('A' + i % 26)), 1);
            }
            std::string got;
            while (!(peer.finished() && com1().in_flight() == 0 && !data_waiting())) {
                if (data_waiting()) {
                    got += static_cast<char>(read_byte());
                } else {
                    pc().run_for(com1().character_time_ns());
                }
                ASSERT_LT(pc().now(), 2'000'000'000u) << "the stream stalled";
            }
            if (state().rx_dropped != 0) ++overflowed;
            EXPECT_EQ(state().rx_dropped, 0);
            EXPECT_EQ(pc().overruns(), 0u);
            EXPECT_EQ(got, std::string(peer.stream().begin(), peer.stream().end()));
            EXPECT_GE(peer.xoffs(), 1u);
            EXPECT_EQ(peer.control_errors(), 0u);
            close_port();
        }
        EXPECT_EQ(overflowed, 0) << c.name << ": of " << phases << " start phases";
    }
}

INSTANTIATE_TEST_SUITE_P(, SendingDuplex,
                         ::testing::Values(DuplexCase{"SpeedGiven", 115200},
                                           DuplexCase{"SpeedZero", 0}),
                         [](const ::testing::TestParamInfo<DuplexCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
