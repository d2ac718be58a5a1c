// Registers and bits of the 8250/16450 serial controller, as offsets from the
// port's I/O base address.  Knowledge of the chip lives here and nowhere else.
#pragma once
#include <stdint.h>

namespace uart {

// Register offsets.  DLL and DLM share offsets 0 and 1 with RBR/THR and IER;
// they are reachable only while LCR_DLAB is set.
constexpr uint16_t RBR = 0;  // read: received byte
constexpr uint16_t THR = 0;  // write: byte to send
constexpr uint16_t DLL = 0;  // divisor latch, low byte (DLAB 1)
constexpr uint16_t IER = 1;  // interrupt enable
constexpr uint16_t DLM = 1;  // divisor latch, high byte (DLAB 1)
constexpr uint16_t IIR = 2;  // interrupt identification (read)
constexpr uint16_t FCR = 2;  // FIFO control (write, 16550 and later)
constexpr uint16_t LCR = 3;  // line control
constexpr uint16_t MCR = 4;  // modem control
constexpr uint16_t LSR = 5;  // line status
constexpr uint16_t MSR = 6;  // modem status
constexpr uint16_t SCR = 7;  // scratch (16450 and later)
constexpr uint16_t REGISTER_COUNT = 8;

// IER bits.
constexpr uint8_t IER_RX_DATA = 0x01;    // received data available
constexpr uint8_t IER_THR_EMPTY = 0x02;  // transmitter holding register empty
constexpr uint8_t IER_LINE = 0x04;       // receiver line status
constexpr uint8_t IER_MODEM = 0x08;      // modem status change
constexpr uint8_t IER_BITS = 0x0F;       // the bits the chip has; 4-7 read 0

// IIR values (low four bits; bit 0 set means nothing pending).
constexpr uint8_t IIR_ID_MASK = 0x0F;
constexpr uint8_t IIR_NONE = 0x01;
constexpr uint8_t IIR_MODEM = 0x00;
constexpr uint8_t IIR_THR_EMPTY = 0x02;
constexpr uint8_t IIR_RX_DATA = 0x04;
constexpr uint8_t IIR_LINE = 0x06;
constexpr uint8_t IIR_TIMEOUT = 0x0C;      // 16550: character timeout
constexpr uint8_t IIR_NEVER_SET = 0x30;    // bits 4-5: always 0 on the 8250 family
constexpr uint8_t IIR_FIFO_ON = 0xC0;      // bits 6-7: the FIFO is enabled (16550A: both)
constexpr uint8_t IIR_FIFO_BROKEN = 0x80;  // bit 7 alone: a 16550, whose FIFO is unreliable

// FCR bits (16550).  FCR cannot be read back.
constexpr uint8_t FCR_ENABLE = 0x01;
constexpr uint8_t FCR_CLEAR_RX = 0x02;
constexpr uint8_t FCR_CLEAR_TX = 0x04;
constexpr uint8_t FCR_TRIGGER_MASK = 0xC0;  // receive trigger: 00 1, 40 4, 80 8, C0 14 bytes
constexpr uint8_t FCR_TRIGGER_SHIFT = 6;
constexpr uint8_t FCR_TRIGGER_1 = 0x00;
constexpr uint8_t FCR_TRIGGER_4 = 0x40;
constexpr uint8_t FCR_TRIGGER_8 = 0x80;
constexpr uint8_t FCR_TRIGGER_14 = 0xC0;
// The receive trigger level, in bytes, of each value of the FCR field.
constexpr uint8_t FIFO_TRIGGER_LEVEL[4] = {1, 4, 8, 14};
// Bytes each FIFO holds (receive and transmit), 16550 and later.
constexpr uint8_t FIFO_DEPTH = 16;

// LCR fields.
constexpr uint8_t LCR_WORD_MASK = 0x03;  // word length minus 5
constexpr uint8_t LCR_STOP2 = 0x04;      // two stop bits (kept clear)
constexpr uint8_t LCR_PARITY_SHIFT = 3;  // parity field, bits 3-5
constexpr uint8_t LCR_PARITY_MASK = 0x38;
constexpr uint8_t LCR_PARITY_ON = 0x08;
constexpr uint8_t LCR_PARITY_EVEN = 0x10;
constexpr uint8_t LCR_PARITY_STICK = 0x20;
constexpr uint8_t LCR_BREAK = 0x40;  // kept clear
constexpr uint8_t LCR_DLAB = 0x80;   // divisor latch access

// MCR bits.
constexpr uint8_t MCR_DTR = 0x01;
constexpr uint8_t MCR_RTS = 0x02;
constexpr uint8_t MCR_OUT1 = 0x04;
constexpr uint8_t MCR_OUT2 = 0x08;  // gates the interrupt onto the PC's line
constexpr uint8_t MCR_LOOP = 0x10;
constexpr uint8_t MCR_BITS = 0x1F;  // the bits the chip has; 5-7 read 0

// LSR bits.
constexpr uint8_t LSR_DATA_READY = 0x01;
constexpr uint8_t LSR_OVERRUN = 0x02;
constexpr uint8_t LSR_PARITY_ERROR = 0x04;
constexpr uint8_t LSR_FRAMING_ERROR = 0x08;
constexpr uint8_t LSR_BREAK = 0x10;
constexpr uint8_t LSR_THR_EMPTY = 0x20;  // THRE: THR may be written
constexpr uint8_t LSR_TX_EMPTY = 0x40;   // TEMT: holding and shift register empty
// The error bits, which raise the line-status interrupt and clear on an LSR read.
constexpr uint8_t LSR_ERRORS = LSR_OVERRUN | LSR_PARITY_ERROR | LSR_FRAMING_ERROR | LSR_BREAK;

// MSR bits.
constexpr uint8_t MSR_DELTA_CTS = 0x01;
constexpr uint8_t MSR_DELTA_DSR = 0x02;
constexpr uint8_t MSR_TRAILING_RI = 0x04;
constexpr uint8_t MSR_DELTA_DCD = 0x08;
constexpr uint8_t MSR_CTS = 0x10;
constexpr uint8_t MSR_DSR = 0x20;
constexpr uint8_t MSR_RI = 0x40;
constexpr uint8_t MSR_DCD = 0x80;     // clear: carrier absent
constexpr uint8_t MSR_DELTAS = 0x0F;  // the change bits, cleared by each MSR read
constexpr uint8_t MSR_LINES = 0xF0;   // the present state of the four inputs

// What a read of an I/O port gives where no device answers: the ISA bus
// floats high.
constexpr uint8_t FLOATING_BUS = 0xFF;

// The divisor is this clock divided by the line speed (1.8432 MHz / 16).
constexpr uint32_t DIVISOR_CLOCK = 115200;

}  // namespace uart
