/*
 * Keeps the controller's registers as bit masks, bit n for line n. set_line() turns a rising edge
 * into a request, pending() picks the lowest-numbered one that the mask and the service state
 * allow, and acknowledge() moves it into service. There it blocks its own and higher-numbered
 * lines until an EOI clears its bit.
 */
#include "sim/pic_model.h"

#include "hw/pic8259.h"

namespace sim {

void Pic::reset(uint8_t imr) {
    state_ = State{};
    state_.imr = imr;
}

uint8_t Pic::read(uint16_t port) {
    if (port == pic::IMR_PORT) return state_.imr;
    return state_.read_isr ? state_.isr : state_.irr;
}

void Pic::write(uint16_t port, uint8_t value) {
    if (port == pic::IMR_PORT) {
        state_.imr = value;  // OCW1
        return;
    }
    if (value & pic::ICW1) return;  // re-initialisation is not modelled
    if ((value & pic::OCW3_MASK) == pic::OCW3) {
        // Without the read bit the earlier register selection stays.
        if (value & pic::OCW3_READ) state_.read_isr = (value & pic::OCW3_READ_ISR) != 0;
        return;
    }
    // OCW2.
    const uint8_t command = value & pic::OCW2_COMMAND;
    if (command == pic::NONSPECIFIC_EOI) {
        end_of_interrupt();
    } else if (command == pic::SPECIFIC_EOI) {
        state_.isr = static_cast<uint8_t>(state_.isr & ~(1u << (value & pic::OCW2_LINE)));
    }
    // Rotation and priority commands are not modelled.
}

void Pic::set_line(int line, bool high) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    const bool was_high = (state_.levels & bit) != 0;
    // A line that stays high adds no request, even after acknowledge() has cleared its IRR bit; it
    // must fall first.
    if (high && !was_high) {
        state_.irr |= bit;
        state_.levels |= bit;
    } else if (!high && was_high) {
        state_.irr = static_cast<uint8_t>(state_.irr & ~bit);
        state_.levels = static_cast<uint8_t>(state_.levels & ~bit);
    }
}

int Pic::pending() const {
    for (int line = 0; line < pic::LINE_COUNT; ++line) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        if (state_.isr & bit) return -1;  // this or a higher line is in service
        if ((state_.irr & bit) && !(state_.imr & bit)) return line;
    }
    return -1;
}

int Pic::acknowledge() {
    const int line = pending();
    if (line < 0) return -1;
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    state_.irr = static_cast<uint8_t>(state_.irr & ~bit);
    state_.isr |= bit;
    return line;
}

void Pic::end_of_interrupt() {
    for (int line = 0; line < pic::LINE_COUNT; ++line) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        if (state_.isr & bit) {
            state_.isr = static_cast<uint8_t>(state_.isr & ~bit);
            return;
        }
    }
}

}  // namespace sim
