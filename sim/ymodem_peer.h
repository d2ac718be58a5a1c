// What the YMODEM devices on the simulated PC's lines share: the
// protocol's bytes and XMODEM's CRC-16, written from the polynomial
// (independent of the programs' table).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace ymodem_peer {

constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06, NAK = 0x15, CAN = 0x18;
constexpr uint64_t MS = 1'000'000;

// XMODEM's CRC-16 (polynomial 0x1021, start 0), bit by bit.
uint16_t crc16(const uint8_t* bytes, size_t count);
inline uint16_t crc16(const std::string& bytes) {
    return crc16(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
inline uint16_t crc16(const std::vector<uint8_t>& bytes) {
    return crc16(bytes.data(), bytes.size());
}

}  // namespace ymodem_peer
