// The first 8259 interrupt controller of the PC.
#pragma once
#include <stdint.h>

namespace pic {

constexpr uint16_t COMMAND_PORT = 0x20;  // OCW2: end of interrupt
constexpr uint16_t IMR_PORT = 0x21;      // mask register: bit n set masks line n
constexpr uint8_t NONSPECIFIC_EOI = 0x20;
constexpr uint8_t VECTOR_BASE = 8;  // hardware line n is vector n + 8
constexpr uint8_t LINE_COUNT = 8;

}  // namespace pic
