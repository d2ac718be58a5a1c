/*
 * Checksums a byte stream, cuts a command tail into words and formats the result line. crc32_init
 * must run before the first crc32_update, which reads the shared table it fills. The caller
 * carries the running CRC from byte to byte, so two streams can be tallied side by side.
 */
#include "examples/stream_check/stream_check.h"

#include "console/console.h"
#include "hw/platform.h"

namespace stream_check {

namespace {
PROGRAM_DATA uint32_t crc_table[256];
}

void crc32_init() {
    for (uint16_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (uint8_t bit = 0; bit < 8; ++bit) {
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        crc_table[n] = c;
    }
}

uint32_t crc32_update(uint32_t crc, uint8_t byte) {
    return crc_table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

bool split_words(const uint8_t* tail, uint16_t size, uint8_t words, const uint8_t* start[],
                 uint16_t length[]) {
    uint8_t found = 0;
    uint16_t i = 0;
    while (i < size && tail[i] != '\r' && tail[i] != 0) {
        if (tail[i] == ' ' || tail[i] == '\t') {
            ++i;
            continue;
        }
        // One word too many fails here, before start and length are written past their `words`
        // entries.
        if (found == words) return false;
        start[found] = tail + i;
        uint16_t n = 0;
        while (i < size && tail[i] != '\r' && tail[i] != 0 && tail[i] != ' ' && tail[i] != '\t') {
            ++i;
            ++n;
        }
        length[found++] = n;
    }
    return found == words;
}

uint16_t format_result(uint32_t count, uint32_t crc, char* line) {
    char digits[10];
    // The digits come lowest first, so they are copied backwards; at most 10 + 1 + 8 + 2 = 21
    // characters are written.
    uint8_t n = decimal_digits(count, digits);
    uint16_t length = 0;
    while (n != 0) line[length++] = digits[--n];
    line[length++] = ' ';
    for (int8_t shift = 28; shift >= 0; shift -= 4) {
        const uint8_t nibble = static_cast<uint8_t>((crc >> shift) & 0xF);
        line[length++] = static_cast<char>(nibble < 10 ? '0' + nibble : 'A' + nibble - 10);
    }
    line[length++] = '\r';
    line[length++] = '\n';
    return length;
}

}  // namespace stream_check
