/*
 * Answers an interrupt by going through the present controllers of the line, clearing each cause
 * that IIR reports, and then ends the interrupt at the PIC.
 */
#include "sim/resident.h"

#include "hw/uart8250.h"
#include "sim/pic_model.h"
#include "sim/uart_model.h"

namespace sim {

void ResidentProgram::serve(int line, const std::vector<std::unique_ptr<Uart>>& uarts, Pic& pic) {
    ++counts_.interrupts;
    for (const auto& u : uarts) {
        if (u->irq_line() != line || !u->present()) continue;
        // A bounded number of passes: a controller that never stops
        // requesting cannot hang the machine.
        for (int pass = 0; pass < 32; ++pass) {
            const uint8_t id = u->read(uart::IIR) & uart::IIR_ID_MASK;
            if (id & uart::IIR_NONE) break;
            if (id == uart::IIR_RX_DATA || id == uart::IIR_TIMEOUT) {
                // lsr() only looks, where reading the LSR register would also clear the error bits
                // and lose a pending line interrupt.
                do {
                    u->read(uart::RBR);
                    ++counts_.bytes;
                } while (u->lsr() & uart::LSR_DATA_READY);
            } else if (id == uart::IIR_LINE) {
                u->read(uart::LSR);
            } else if (id == uart::IIR_MODEM) {
                u->read(uart::MSR);
            }
        }
    }
    // Sent once, even if no controller had a request.
    pic.end_of_interrupt();
}

}  // namespace sim
