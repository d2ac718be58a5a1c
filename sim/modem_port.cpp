/*
 * Feeds the controller's bytes and DTR changes to the modem, then lets pump() carry the modem's
 * answers and carrier state back to that same controller.
 */
#include "sim/modem_port.h"

#include "sim/hayes_modem.h"
#include "sim/machine.h"

namespace sim {

ModemPort::ModemPort(Machine& machine, Uart& uart, bool carrier)
    : machine_(machine), uart_(uart), modem_(std::make_unique<HayesModem>()) {
    // Set before set_carrier(), so that an event raised there is already recorded.
    modem_->on_event = [this](const std::string& text) { machine_.record_modem(text); };
    if (carrier) modem_->set_carrier(true);
}

LineInputs ModemPort::inputs() const {
    // A modem holds CTS and DSR on; DCD follows its carrier.
    LineInputs inputs;
    inputs.cts = true;
    inputs.dsr = true;
    inputs.dcd = modem_->carrier();
    return inputs;
}

// Defined here because unique_ptr needs the complete HayesModem to delete it.
ModemPort::~ModemPort() = default;

void ModemPort::byte_from_dte(uint8_t byte) {
    modem_->receive_from_dte(byte);
    pump();
}

void ModemPort::dtr_changed(bool on) {
    modem_->set_dtr(on);
    pump();
}

void ModemPort::pump() {
    if (modem_->has_for_dte()) send_to_dte();
    // Called only on a difference, so repeated pumps leave DCD alone.
    if (uart_.inputs().dcd != modem_->carrier()) uart_.set_dcd(modem_->carrier());
}

void ModemPort::send_to_dte() {
    uint8_t byte;
    while (modem_->pop_to_dte(&byte)) uart_.send(byte);
}

bool ModemPort::off_hook() const { return modem_->off_hook(); }

}  // namespace sim
