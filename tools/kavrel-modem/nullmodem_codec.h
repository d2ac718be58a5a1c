// DOSBox's nullmodem serial port as a byte stream on a TCP connection
// (`serial1=nullmodem ... transparent:0`): data bytes as they are, except
// 0xFF, which goes doubled, and control frames of two bytes, FF xx, that
// carry the state of the control lines.
//
// From DOSBox come the computer's outputs: bit 0 RTS, bit 1 DTR, bit 2
// break; towards DOSBox go the modem's: bit 0 CTS, bit 1 DSR.  Other bits
// of a frame mean nothing.
//
// The codec is pure: it keeps only whether the last byte taken opened a
// frame, so a stream may be cut into reads anywhere, even between the two
// bytes of a frame.
#pragma once
#include <stdint.h>

namespace modem {

constexpr uint8_t ESCAPE = 0xFF;  // opens a frame; doubled, a data byte 0xFF

// Frames from DOSBox.
constexpr uint8_t FRAME_RTS = 0x01;
constexpr uint8_t FRAME_DTR = 0x02;
constexpr uint8_t FRAME_BREAK = 0x04;
// Frames towards DOSBox.
constexpr uint8_t FRAME_CTS = 0x01;
constexpr uint8_t FRAME_DSR = 0x02;

// The computer's control lines, as one frame from DOSBox gives them.
struct ComputerLines {
    bool rts = false;
    bool dtr = false;
    bool brk = false;
};

// The modem's control lines, as one frame towards DOSBox gives them.
struct ModemLines {
    bool cts = false;
    bool dsr = false;
};

// What one byte of the stream from DOSBox completes: nothing (the first
// byte of a frame), a data byte, or a frame.
struct Decoded {
    enum class Kind : uint8_t { Nothing, Data, Lines };
    Kind kind = Kind::Nothing;
    uint8_t data = 0;     // Kind::Data
    ComputerLines lines;  // Kind::Lines
};

class NullmodemDecoder {
public:
    Decoded take(uint8_t byte);
    // An ESCAPE was taken and waits for the byte that completes it.
    bool in_frame() const { return escape_; }

private:
    bool escape_ = false;
};

// Bytes towards DOSBox: one or two.
struct Encoded {
    uint8_t bytes[2] = {0, 0};
    uint8_t size = 0;
};

Encoded encode_data(uint8_t byte);
Encoded encode_lines(ModemLines lines);

}  // namespace modem
