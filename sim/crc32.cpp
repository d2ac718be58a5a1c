/*
 * Computes the checksum a byte at a time from a 256-entry remainder table, which the first call
 * builds and later calls share.
 */
#include "sim/crc32.h"

namespace sim {

namespace {

struct Table {
    uint32_t entry[256];
    Table() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            entry[n] = c;
        }
    }
};

}  // namespace

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    static const Table table;
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) crc = table.entry[(crc ^ byte) & 0xFF] ^ (crc >> 8);
    // Empty input leaves the initial value in place, so its checksum is 0.
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace sim
