// The platform services of hw/platform.h on the simulated PC.
#include "hw/platform.h"

#include "sim/machine.h"

// Looks the machine up through sim::machine() on the call itself; no reference to it is kept here.
uint8_t port_in(uint16_t port) { return sim::machine().port_in(port); }

void port_out(uint16_t port, uint8_t value) { sim::machine().port_out(port, value); }

void interrupts_off() { sim::machine().interrupts_off(); }

void interrupts_on() { sim::machine().interrupts_on(); }

FarAddress get_vector(uint8_t vector) { return sim::machine().get_vector(vector); }

void set_vector(uint8_t vector, FarAddress handler) { sim::machine().set_vector(vector, handler); }

// program_entry() is a static member, so this address is had without going through sim::machine().
FarAddress receive_entry() { return sim::Machine::program_entry(); }

// The word goes on as a pointer, so that the machine does the read and the write of the decrement
// itself.
void decrement_word(volatile int16_t* word) { sim::machine().decrement_word(word); }

bool display_output(uint8_t byte) { return sim::machine().display_output(byte); }

uint16_t tick_count_low() { return sim::machine().tick_count_low(); }

uint16_t key_waiting() { return sim::machine().key_waiting(); }

uint8_t read_key() { return sim::machine().read_key(); }

uint16_t keys_ended() { return sim::machine().keys_ended(); }
