// What RXTEST and TXTEST share: the CRC-32 of a stream, the words of the
// command tail, the speeds they take, and the result line "<count>
// <CRC-32>".  They open the port with examples/open_line/open_line.h.
#pragma once
#include <stdint.h>

namespace stream_check {

// CRC-32 of IEEE 802.3: reflected, polynomial 0xEDB88320, initial value
// and final XOR 0xFFFFFFFF (the CRC of "123456789" is CBF43926).
// crc32_init() fills the table crc32_update uses (the program's static data
// is zeroed, never initialised by constructors); a stream's CRC starts at
// CRC32_START and is crc32_update's last result XOR CRC32_START.
constexpr uint32_t CRC32_START = 0xFFFFFFFFu;
void crc32_init();
uint32_t crc32_update(uint32_t crc, uint8_t byte);

// The speeds both take, in bit/s: 50, the lowest standard one, to 115200
// (divisor 1).  The divisor latch cannot hold 115200 / 1: speed 1 would set
// a divisor of C200h, about 2.3 bit/s.
constexpr int32_t LOWEST_SPEED = 50;
constexpr int32_t HIGHEST_SPEED = 115200;

// The words of the command tail (at most `size` bytes), separated by blanks
// or tabs, up to the CR or a NUL: the start and length of each.  False
// unless there are exactly `words` of them.
bool split_words(const uint8_t* tail, uint16_t size, uint8_t words, const uint8_t* start[],
                 uint16_t length[]);

// "<count> <crc as 8 upper-case hex digits>" CR LF into `line` (24 bytes
// are enough); returns its length.
uint16_t format_result(uint32_t count, uint32_t crc, char* line);

}  // namespace stream_check
