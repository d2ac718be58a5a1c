// The CRC-32 the devices and the front end account for a stream with:
// IEEE 802.3's (zip's), reflected, polynomial 0xEDB88320, initial value and
// final XOR 0xFFFFFFFF, the one RXTEST and TXTEST print.
#pragma once
#include <stdint.h>

#include <vector>

namespace sim {

uint32_t crc32(const std::vector<uint8_t>& bytes);

}  // namespace sim
