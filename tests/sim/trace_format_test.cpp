// The trace's text lines, formatted by hand for speed, against printf's
// formatting of the same fields: every kind, seeded random ports, values and
// times, and the edges of each field.
#include <stdint.h>

#include <cstdio>
#include <random>
#include <string>

#include "sim/trace.h"

#include <gtest/gtest.h>

namespace {

// What a line must be, made with snprintf.
std::string printf_line(const sim::Event& e) {
    char ms[32];
    // Tenths of a millisecond, cut off and not rounded: 99,999 ns gives 0.0 and 1,234,567 ns gives
    // 1.2.
    const uint64_t tenths = e.time_ns / 100000;
    std::snprintf(ms, sizeof ms, "%llu.%llu", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
    // Stays empty for kinds without fields, whose line is then just the time and the name.
    char args[64] = "";
    switch (e.kind) {
        case sim::Kind::In:
        case sim::Kind::Out:
            // Two digits is a minimum, so port 0x3FA prints as 3fa, while the value is cut to its
            // low byte.
            std::snprintf(args, sizeof args, " %02x %02x", e.port, e.value & 0xFF);
            break;
        case sim::Kind::GetVec:
        case sim::Kind::SetVec:
        case sim::Kind::Irq:
        case sim::Kind::BiosIrq:
        case sim::Kind::Tx:
        case sim::Kind::Rx:
        case sim::Kind::Console:
        case sim::Kind::Key: std::snprintf(args, sizeof args, " %02x", e.value & 0xFF); break;
        case sim::Kind::Ticks: std::snprintf(args, sizeof args, " %04x", e.value); break;
        case sim::Kind::Exit:
        case sim::Kind::HeldOff: std::snprintf(args, sizeof args, " %u", e.value); break;
        // Returns early because the text has no fixed length and need not fit in `args`.
        case sim::Kind::Modem: return std::string(ms) + " modem " + e.text;
        default: break;
    }
    return std::string(ms) + " " + sim::kind_name(e.kind) + args;
}

TEST(TraceFormat, LinesAreWhatPrintfMakes) {
    const uint16_t edges16[] = {0, 1, 0xF, 0x10, 0xFF, 0x100, 0xFFF, 0x1000, 0xFFFF};
    const uint64_t edge_times[] = {0, 99999, 100000, 999999, 1000000, 123456789012345678ull, ~0ull};
    // A fixed seed makes a failing case repeatable.
    std::mt19937_64 random(7);
    // Exit has to stay the last kind, or kinds placed after it go untested.
    for (int k = 0; k <= static_cast<int>(sim::Kind::Exit); ++k) {
        for (int i = 0; i < 400; ++i) {
            sim::Event e;
            e.kind = static_cast<sim::Kind>(k);
            // The random shift spreads times over all magnitudes, so short ones turn up too.
            e.time_ns = i < 7 ? edge_times[i] : random() >> (random() % 64);
            e.port = i < 9 ? edges16[i] : static_cast<uint16_t>(random());
            // Runs the edges backwards against the port's, pairing port 0 with value 0xFFFF.
            e.value = i < 9 ? edges16[8 - i] : static_cast<uint16_t>(random());
            // Set for every kind, though only Modem may show it.
            e.text = i % 2 ? "command ATH1" : "";
            const std::string expected = printf_line(e);
            ASSERT_EQ(e.line(), expected);
            ASSERT_EQ(e.line(), sim::format_ms(e.time_ns) + " " + e.body());
        }
    }
}

}  // namespace
