// kavrel-modem's codec of DOSBox's nullmodem stream: data bytes with 0xFF
// doubled and FF xx control frames, also when reads cut the stream anywhere.
#include "tools/kavrel-modem/nullmodem_codec.h"

#include <gtest/gtest.h>

#include <stdint.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using modem::Decoded;

// One decoded piece as a word: "41" for a data byte, "RTS DTR BRK" with a
// 0 or 1 each for a frame ("lines 1 1 0").
std::string word(const Decoded& d) {
    char text[32];
    // Everything that is not Data is printed as a frame, so callers drop Kind::Nothing first;
    // otherwise a waiting FF would show up as a "lines" word.
    if (d.kind == Decoded::Kind::Data) {
        std::snprintf(text, sizeof text, "%02X", d.data);
    } else {
        std::snprintf(text, sizeof text, "lines %d %d %d", d.lines.rts, d.lines.dtr, d.lines.brk);
    }
    return text;
}

struct DecodeCase {
    const char* name;
    std::vector<std::vector<uint8_t>> reads;  // the stream, as the reads cut it
    std::vector<std::string> pieces;          // what comes out, in order
    // True when the stream stops after a lone FF, which could still become a data byte or a frame.
    bool in_frame_at_end;
};

// Just the low three bits of a frame's second byte count: FE keeps 6 of them, giving DTR and break
// without RTS, and F8 keeps 0.
const DecodeCase DECODE_CASES[] = {
    {"data bytes as they are", {{0x41, 0x54, 0x0D, 0x00}}, {"41", "54", "0D", "00"}, false},
    {"FF FF is one data byte FF", {{0xFF, 0xFF}}, {"FF"}, false},
    {"two doubled FFs are two data bytes", {{0xFF, 0xFF, 0xFF, 0xFF}}, {"FF", "FF"}, false},
    {"FF 03: RTS and DTR on", {{0xFF, 0x03}}, {"lines 1 1 0"}, false},
    {"FF 00: every line off (DOSBox's first frame)", {{0xFF, 0x00}}, {"lines 0 0 0"}, false},
    {"FF 01: RTS alone", {{0xFF, 0x01}}, {"lines 1 0 0"}, false},
    {"FF 02: DTR alone", {{0xFF, 0x02}}, {"lines 0 1 0"}, false},
    {"FF 04: break alone", {{0xFF, 0x04}}, {"lines 0 0 1"}, false},
    {"FF 07: all three", {{0xFF, 0x07}}, {"lines 1 1 1"}, false},
    {"bits above break mean nothing",
     {{0xFF, 0xF8, 0xFF, 0xFE}},
     {"lines 0 0 0", "lines 0 1 1"},
     false},
    {"a frame cut between its two bytes", {{0xFF}, {0x06}}, {"lines 0 1 1"}, false},
    {"a doubled FF cut between its two bytes",
     {{0x41, 0xFF}, {0xFF, 0x42}},
     {"41", "FF", "42"},
     false},
    {"a frame between data bytes", {{0x41, 0xFF, 0x02, 0x42}}, {"41", "lines 0 1 0", "42"}, false},
    {"a data byte FF then a frame", {{0xFF, 0xFF, 0xFF, 0x01}}, {"FF", "lines 1 0 0"}, false},
    {"a frame then a data byte FF, one byte a read",
     {{0xFF}, {0x03}, {0xFF}, {0xFF}},
     {"lines 1 1 0", "FF"},
     false},
    {"an FF at the end waits for its second byte", {{0x41, 0xFF}}, {"41"}, true},
    {"empty reads change nothing", {{}, {0xFF}, {}, {0x02}, {}}, {"lines 0 1 0"}, false},
};

TEST(NullmodemDecoder, DecodesDataAndFramesWhereverReadsCutTheStream) {
    for (const DecodeCase& c : DECODE_CASES) {
        // Each case needs its own decoder. The case that ends on a lone FF would otherwise leak
        // into the next one, where FF 02 would come out as data FF and data 02 instead of a frame.
        modem::NullmodemDecoder decoder;
        std::vector<std::string> pieces;
        for (const std::vector<uint8_t>& read : c.reads) {
            for (uint8_t byte : read) {
                Decoded d = decoder.take(byte);
                // The first FF of a pair yields Nothing, since its meaning depends on the byte
                // after it, perhaps in a later read.
                if (d.kind != Decoded::Kind::Nothing) pieces.push_back(word(d));
            }
        }
        // Comparing whole lists catches a piece that is missing, extra or out of order.
        EXPECT_EQ(pieces, c.pieces) << c.name;
        EXPECT_EQ(decoder.in_frame(), c.in_frame_at_end) << c.name;
    }
}

// Copies just the e.size bytes in use: one for a plain data byte, two for a doubled FF or a frame.
std::vector<uint8_t> bytes(const modem::Encoded& e) {
    return std::vector<uint8_t>(e.bytes, e.bytes + e.size);
}

struct EncodeCase {
    const char* name;
    modem::Encoded encoded;
    std::vector<uint8_t> wire;
};

TEST(NullmodemEncoder, DoublesFfAndFramesTheModemsLines) {
    // The first flag given to encode_lines is CTS and lands in bit 0, the second is DSR in bit 1.
    // These are the positions RTS and DTR have in the frames the decoder reads.
    const EncodeCase cases[] = {
        {"a data byte as it is", modem::encode_data(0x41), {0x41}},
        {"a data byte 00", modem::encode_data(0x00), {0x00}},
        {"a data byte FE", modem::encode_data(0xFE), {0xFE}},
        {"a data byte FF doubled", modem::encode_data(0xFF), {0xFF, 0xFF}},
        {"CTS and DSR on", modem::encode_lines({true, true}), {0xFF, 0x03}},
        {"CTS alone", modem::encode_lines({true, false}), {0xFF, 0x01}},
        {"DSR alone", modem::encode_lines({false, true}), {0xFF, 0x02}},
        {"both off", modem::encode_lines({false, false}), {0xFF, 0x00}},
    };
    for (const EncodeCase& c : cases) EXPECT_EQ(bytes(c.encoded), c.wire) << c.name;
}

// Data framing is the same both ways: every byte value the encoder sends
// comes out of the decoder as that byte, and a frame never looks like data.
TEST(NullmodemCodec, EveryDataByteSurvivesTheRoundTrip) {
    // One decoder serves all 256 values, so each value must also leave it outside a frame, or the
    // next one would be misread.
    modem::NullmodemDecoder decoder;
    // An int, because a uint8_t would wrap from 255 to 0 and the loop would not end.
    for (int value = 0; value < 256; ++value) {
        std::vector<std::string> pieces;
        for (uint8_t byte : bytes(modem::encode_data(static_cast<uint8_t>(value)))) {
            Decoded d = decoder.take(byte);
            if (d.kind != Decoded::Kind::Nothing) pieces.push_back(word(d));
        }
        char expected[4];
        std::snprintf(expected, sizeof expected, "%02X", value);
        EXPECT_EQ(pieces, std::vector<std::string>{expected}) << value;
    }
    // Both bytes of the frame are checked. The decoder must come out of FF FF with nothing
    // pending, or this frame's leading FF would count as the second half of a doubled FF.
    for (uint8_t byte : bytes(modem::encode_lines({true, true})))
        EXPECT_NE(decoder.take(byte).kind, Decoded::Kind::Data);
}

}  // namespace
