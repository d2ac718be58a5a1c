// The Hayes modem on one of the machine's serial lines: it hears what the
// controller sends and the DTR line, and talks back through the receiver at
// the line rate; its carrier drives DCD.
#pragma once
#include <stdint.h>

#include <memory>

#include "sim/uart_model.h"

namespace sim {

class HayesModem;
class Machine;

class ModemPort {
public:
    ModemPort(Machine& machine, Uart& uart, bool carrier);
    ~ModemPort();

    void byte_from_dte(uint8_t byte);
    void dtr_changed(bool on);
    // Sends what the modem has for the computer into the receiver and
    // brings DCD, CTS and DSR in line with the modem.
    void pump();

    HayesModem& modem() { return *modem_; }
    bool off_hook() const;
    // The signals the modem gives the controller: CTS, DSR, and DCD.
    LineInputs inputs() const;

private:
    void send_to_dte();

    Machine& machine_;
    Uart& uart_;
    std::unique_ptr<HayesModem> modem_;
};

}  // namespace sim
