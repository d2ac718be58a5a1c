// The first 8259 interrupt controller of the PC.
#pragma once
#include <stdint.h>

namespace pic {

constexpr uint16_t COMMAND_PORT = 0x20;  // OCW2: end of interrupt
constexpr uint16_t IMR_PORT = 0x21;      // mask register: bit n set masks line n
constexpr uint8_t NONSPECIFIC_EOI = 0x20;

// The command words written to COMMAND_PORT, told apart by bits 3-4: ICW1
// has bit 4 set, OCW3 has bits 3-4 01, OCW2 00.
constexpr uint8_t ICW1 = 0x10;
constexpr uint8_t OCW3_MASK = 0x18;
constexpr uint8_t OCW3 = 0x08;
constexpr uint8_t OCW3_READ = 0x02;      // OCW3: select what port 0x20 reads,
constexpr uint8_t OCW3_READ_ISR = 0x01;  // the ISR (set) or the IRR (clear)
constexpr uint8_t OCW2_COMMAND = 0xE0;   // OCW2: the command, bits 5-7
constexpr uint8_t SPECIFIC_EOI = 0x60;   // the EOI of the line in bits 0-2
constexpr uint8_t OCW2_LINE = 0x07;

constexpr uint8_t VECTOR_BASE = 8;  // hardware line n is vector n + 8
constexpr uint8_t LINE_COUNT = 8;

}  // namespace pic
