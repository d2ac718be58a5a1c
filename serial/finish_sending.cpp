// Serial port layer: the end of sending, the transmitter empty and the line
// quiet for a few timer ticks.
#include "hw/platform.h"
#include "serial/serial.h"

namespace {

// Tick changes finish_sending waits at most beyond the quiet ticks asked
// for: about five seconds, time for a full FIFO and the shift register to
// leave at 50 bit/s (3.4 s), so only a transmitter that does not move on,
// or a line that never goes quiet, makes it give up.
constexpr uint32_t FINISH_LIMIT_TICKS = 91;

}  // namespace

uint16_t finish_sending(uint16_t quiet_ticks) {
    const SerialState& s = serial_state;
    if (!s.configured) return 1;
    // A byte that arrives is stored in the ring (or dropped from a full
    // one): the handler moves rx_head or rx_dropped, and neither moves
    // otherwise.
    int16_t head = s.rx_head;
    uint16_t dropped = s.rx_dropped;
    uint32_t changes = 0;  // tick changes since the line was last busy
    uint32_t left = FINISH_LIMIT_TICKS + quiet_ticks;
    uint16_t reference = tick_count_low();
    for (;;) {
        if (!transmitter_empty() || head != s.rx_head || dropped != s.rx_dropped) {
            head = s.rx_head;
            dropped = s.rx_dropped;
            changes = 0;
        } else if (quiet_ticks == 0 || changes > quiet_ticks) {
            // The first change after the line was busy ends part of a
            // tick; quiet_ticks whole ones follow it.
            return 1;
        }
        if (left == 0) return 0;
        const uint16_t now = tick_count_low();
        if (now != reference) {
            reference = now;
            ++changes;
            --left;
        }
    }
}
