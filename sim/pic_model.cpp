#include "sim/pic_model.h"

#include "hw/pic8259.h"

namespace sim {

void Pic::reset(uint8_t imr) {
    imr_ = imr;
    irr_ = 0;
    isr_ = 0;
    levels_ = 0;
    read_isr_ = false;
}

uint8_t Pic::read(uint16_t port) {
    if (port == pic::IMR_PORT) return imr_;
    return read_isr_ ? isr_ : irr_;
}

void Pic::write(uint16_t port, uint8_t value) {
    if (port == pic::IMR_PORT) {
        imr_ = value;  // OCW1
        return;
    }
    if (value & pic::ICW1) return;  // re-initialisation is not modelled
    if ((value & pic::OCW3_MASK) == pic::OCW3) {
        if (value & pic::OCW3_READ) read_isr_ = (value & pic::OCW3_READ_ISR) != 0;
        return;
    }
    // OCW2.
    const uint8_t command = value & pic::OCW2_COMMAND;
    if (command == pic::NONSPECIFIC_EOI) {
        end_of_interrupt();
    } else if (command == pic::SPECIFIC_EOI) {
        isr_ = static_cast<uint8_t>(isr_ & ~(1u << (value & pic::OCW2_LINE)));
    }
    // Rotation and priority commands are not modelled.
}

void Pic::set_line(int line, bool high) {
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    const bool was_high = (levels_ & bit) != 0;
    if (high && !was_high) {
        irr_ |= bit;
        levels_ |= bit;
    } else if (!high && was_high) {
        irr_ = static_cast<uint8_t>(irr_ & ~bit);
        levels_ = static_cast<uint8_t>(levels_ & ~bit);
    }
}

int Pic::pending() const {
    for (int line = 0; line < pic::LINE_COUNT; ++line) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        if (isr_ & bit) return -1;  // this or a higher line is in service
        if ((irr_ & bit) && !(imr_ & bit)) return line;
    }
    return -1;
}

int Pic::acknowledge() {
    const int line = pending();
    if (line < 0) return -1;
    const uint8_t bit = static_cast<uint8_t>(1u << line);
    irr_ = static_cast<uint8_t>(irr_ & ~bit);
    isr_ |= bit;
    return line;
}

void Pic::end_of_interrupt() {
    for (int line = 0; line < pic::LINE_COUNT; ++line) {
        const uint8_t bit = static_cast<uint8_t>(1u << line);
        if (isr_ & bit) {
            isr_ = static_cast<uint8_t>(isr_ & ~bit);
            return;
        }
    }
}

}  // namespace sim
