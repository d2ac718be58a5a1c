// Model of the PC's first 8259 interrupt controller, as the BIOS leaves it:
// edge-triggered requests, fixed priority (line 0 highest), normal EOI.
//
// A request is latched in IRR on a rising edge of its line; it is withdrawn
// when the line falls before the processor takes it (the 8259 needs the line
// held high until the acknowledge).  Taking a request moves it from IRR to
// ISR; while a line is in service, requests of that line and of lower
// priority wait.  A request of a line whose interrupt is being served is
// latched again only by a new rising edge, which the line can give while its
// handler runs once the handler has cleared the controller's condition.
#pragma once
#include <stdint.h>

namespace sim {

class Pic {
public:
    void reset(uint8_t imr);

    // Port 0x20 (command) and 0x21 (mask) accesses.
    uint8_t read(uint16_t port);
    void write(uint16_t port, uint8_t value);

    // The level of hardware line `line` (0-7) now.
    void set_line(int line, bool high);

    // The line whose request the processor would take now (its IRR bit set,
    // not masked, no line of the same or higher priority in service), or -1.
    int pending() const;

    // Takes the pending request: clears its IRR bit, sets its ISR bit and
    // returns the line (-1 when none is pending).
    int acknowledge();

    // Non-specific EOI: clears the highest-priority ISR bit.
    void end_of_interrupt();

    uint8_t imr() const { return state_.imr; }
    uint8_t irr() const { return state_.irr; }
    uint8_t isr() const { return state_.isr; }
    uint8_t levels() const { return state_.levels; }

private:
    // Everything a reset sets, as one record.
    struct State {
        uint8_t imr = 0;
        uint8_t irr = 0;
        uint8_t isr = 0;
        uint8_t levels = 0;
        bool read_isr = false;  // OCW3 register select for port 0x20 reads
    };
    State state_;
};

}  // namespace sim
