// The CRC-32 the devices and the front end account for a stream with: the
// one RXTEST and TXTEST print (defined in examples/stream_check/
// stream_check.h), computed here on its own, so that it checks theirs.
#pragma once
#include <stdint.h>

#include <vector>

namespace sim {

uint32_t crc32(const std::vector<uint8_t>& bytes);

}  // namespace sim
