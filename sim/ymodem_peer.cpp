// XMODEM's CRC-16 of ymodem_peer.h.
#include "sim/ymodem_peer.h"

namespace ymodem_peer {

// Takes bits from the high end, without reflection: a lone byte 0x01 gives 0x1021, and no bytes
// give 0.
uint16_t crc16(const uint8_t* bytes, size_t count) {
    uint16_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    return crc;
}

}  // namespace ymodem_peer
