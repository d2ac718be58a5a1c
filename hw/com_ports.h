// The PC's four standard serial ports, COM1 to COM4: the I/O base address of
// each port's controller and the 8259 line its interrupt is wired to.
#pragma once
#include <stdint.h>

namespace com {

constexpr int PORT_COUNT = 4;
// Index n - 1 for COMn.
constexpr uint16_t PORT_BASE[PORT_COUNT] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint8_t PORT_LINE[PORT_COUNT] = {4, 3, 4, 3};

}  // namespace com
