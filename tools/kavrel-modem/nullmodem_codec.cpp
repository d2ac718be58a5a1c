/*
 * Splits DOSBox's nullmodem stream into data bytes and line states one byte at a time, and builds
 * the bytes for the other direction; only the decoder carries state between calls.
 */
#include "tools/kavrel-modem/nullmodem_codec.h"

namespace modem {

Decoded NullmodemDecoder::take(uint8_t byte) {
    Decoded out;
    if (!escape_) {
        if (byte == ESCAPE) {
            escape_ = true;
        } else {
            out.kind = Decoded::Kind::Data;
            out.data = byte;
        }
        return out;
    }
    // Cleared before either outcome, so the next byte starts fresh: FF FF gives one data byte, FF
    // 03 gives RTS and DTR on with break off.
    escape_ = false;
    if (byte == ESCAPE) {
        out.kind = Decoded::Kind::Data;
        out.data = ESCAPE;
        return out;
    }
    out.kind = Decoded::Kind::Lines;
    out.lines.rts = (byte & FRAME_RTS) != 0;
    out.lines.dtr = (byte & FRAME_DTR) != 0;
    out.lines.brk = (byte & FRAME_BREAK) != 0;
    return out;
}

Encoded encode_data(uint8_t byte) {
    Encoded out;
    out.bytes[0] = byte;
    out.bytes[1] = ESCAPE;
    out.size = byte == ESCAPE ? 2 : 1;
    return out;
}

Encoded encode_lines(ModemLines lines) {
    Encoded out;
    out.bytes[0] = ESCAPE;
    out.bytes[1] = static_cast<uint8_t>((lines.cts ? FRAME_CTS : 0) | (lines.dsr ? FRAME_DSR : 0));
    out.size = 2;
    return out;
}

}  // namespace modem
