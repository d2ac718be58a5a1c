/*
 * Turns events into their text form, and keeps them, streams them or drops them. put_body() writes
 * the parts of bounded length into a small stack buffer, from which append_body() and
 * append_line() copy them to the string; the modem text, which has no bound, is appended after
 * that. A trace is in one of three modes, set by sink_ and off_: events are kept in events_,
 * handed to the sink, or not made. The methods that read a trace back see only what events_ holds.
 */
#include "sim/trace.h"

#include <algorithm>
#include <utility>

namespace sim {

const char* kind_name(Kind kind) {
    switch (kind) {
        case Kind::In: return "in";
        case Kind::Out: return "out";
        case Kind::GetVec: return "getvec";
        case Kind::SetVec: return "setvec";
        case Kind::Cli: return "cli";
        case Kind::Sti: return "sti";
        case Kind::Irq: return "irq";
        case Kind::Iret: return "iret";
        case Kind::BiosIrq: return "bios-irq";
        case Kind::Tx: return "tx";
        case Kind::Rx: return "rx";
        case Kind::Overrun: return "overrun";
        case Kind::HeldOff: return "held-off";
        case Kind::Console: return "console";
        case Kind::ConsoleError: return "console-error";
        case Kind::Break: return "break";
        case Kind::Ticks: return "ticks";
        case Kind::Key: return "key";
        case Kind::Modem: return "modem";
        case Kind::Exit: return "exit";
    }
    // Reached only by a value that is none of the enumerators; the switch has no default.
    return "?";
}

namespace {

constexpr char HEX[] = "0123456789abcdef";

// `value` in lower-case hex with at least `digits` digits, at `out`;
// returns the end.
char* put_hex(char* out, unsigned value, int digits) {
    // Starts at 1 so that 0 still gives a digit. 0x3fd with digits 2 gives count 3 and "3fd"; 5
    // gives count 1, raised to 2, and "05". The bound of 8 keeps the shift below the 32 bits of an
    // unsigned.
    int count = 1;
    while (count < 8 && (value >> (4 * count)) != 0) ++count;
    if (count < digits) count = digits;
    for (int i = count - 1; i >= 0; --i) *out++ = HEX[(value >> (4 * i)) & 0xF];
    return out;
}

// `value` in decimal at `out`; returns the end.
char* put_decimal(char* out, uint64_t value) {
    // The largest 64-bit value has 20 decimal digits. They come out lowest first and are copied in
    // reverse; the do loop writes one digit for 0.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) *out++ = digits[--count];
    return out;
}

// Copies no terminator: the callers take the length from the returned end.
char* put_text(char* out, const char* text) {
    while (*text != '\0') *out++ = *text++;
    return out;
}

// Virtual milliseconds with one decimal, truncated, at `out`.
char* put_ms(char* out, uint64_t time_ns) {
    // 56789012 ns gives 567 tenths, written as "56.7".
    const uint64_t tenths = time_ns / 100000;
    out = put_decimal(out, tenths / 10);
    *out++ = '.';
    *out++ = static_cast<char>('0' + tenths % 10);
    return out;
}

// The longest body without text: "console-error", or a kind, a blank and
// two hex numbers of a 16-bit port and a byte.
constexpr size_t BODY_ROOM = 32;

// The body of `event` but its text, at `out`; returns the end.
char* put_body(char* out, const Event& event) {
    out = put_text(out, kind_name(event.kind));
    switch (event.kind) {
        case Kind::In:
        case Kind::Out:
            *out++ = ' ';
            out = put_hex(out, event.port, 2);
            *out++ = ' ';
            // The mask holds the byte to two digits whatever the upper half of value contains,
            // which also keeps the body within BODY_ROOM.
            return put_hex(out, event.value & 0xFF, 2);
        case Kind::GetVec:
        case Kind::SetVec:
        case Kind::Irq:
        case Kind::BiosIrq:
        case Kind::Tx:
        case Kind::Rx:
        case Kind::Console:
        case Kind::Key: *out++ = ' '; return put_hex(out, event.value & 0xFF, 2);
        // Not masked: a tick count uses all 16 bits of value, so it always has exactly four
        // digits.
        case Kind::Ticks: *out++ = ' '; return put_hex(out, event.value, 4);
        case Kind::Exit:
        case Kind::HeldOff: *out++ = ' '; return put_decimal(out, event.value);
        // The text may be longer than the caller's buffer, so only the blank is written here and
        // the caller appends the text to its string.
        case Kind::Modem: *out++ = ' '; return out;  // the text follows
        case Kind::Cli:
        case Kind::Sti:
        case Kind::Iret:
        case Kind::Overrun:
        case Kind::ConsoleError:
        case Kind::Break: return out;
    }
    return out;
}

}  // namespace

void Event::append_body(std::string& out) const {
    char buffer[BODY_ROOM];
    out.append(buffer, static_cast<size_t>(put_body(buffer, *this) - buffer));
    if (kind == Kind::Modem) out += text;
}

void Event::append_line(std::string& out) const {
    // The largest time takes 14 digits, a point and one decimal, and with the blank makes 17
    // characters, so 24 are enough before the body.
    char buffer[24 + BODY_ROOM];
    char* end = put_ms(buffer, time_ns);
    *end++ = ' ';
    out.append(buffer, static_cast<size_t>(put_body(end, *this) - buffer));
    if (kind == Kind::Modem) out += text;
}

std::string Event::body() const {
    std::string out;
    append_body(out);
    return out;
}

std::string Event::line() const {
    std::string out;
    append_line(out);
    return out;
}

std::string format_ms(uint64_t time_ns) {
    char buffer[24];
    return std::string(buffer, static_cast<size_t>(put_ms(buffer, time_ns) - buffer));
}

// Out of line, so that the whole of it is compiled as the simulated PC is
// (the tests that call it inline are not optimised).
void Trace::add_event(uint64_t time_ns, Kind kind, uint16_t port, uint16_t value,
                      FarAddress address) {
    // add() has already tested off_, so only the sink is left to ask for. The sink needs a whole
    // event to look at, hence the temporary.
    if (sink_) {
        add(Event{time_ns, kind, port, value, address, std::string()});
        return;
    }
    // Built in its place in the vector, which saves moving an event for each one kept; text stays
    // empty.
    Event& event = events_.emplace_back();
    event.time_ns = time_ns;
    event.kind = kind;
    event.port = port;
    event.value = value;
    event.address = address;
}

void Trace::stream_to(Sink sink) {
    sink_ = std::move(sink);
    off_ = false;
    // With an empty sink the events kept so far remain, and new ones are added behind them.
    if (!sink_) return;
    // The sink is already set, so an event added from inside it goes straight to the sink and does
    // not change the vector being walked.
    for (const Event& event : events_) sink_(event);
    events_.clear();
    events_.shrink_to_fit();
}

void Trace::turn_off() {
    // Dropping the sink as well means that a later stream_to() with an empty sink starts from an
    // empty, kept trace.
    sink_ = nullptr;
    off_ = true;
    events_.clear();
    events_.shrink_to_fit();
}

// Gives an empty string while streaming or turned off, as no events are kept then.
std::string Trace::text() const {
    std::string out;
    for (const Event& event : events_) {
        out += event.line();
        out += '\n';
    }
    return out;
}

// The order is that of the trace, not of kinds, and the events are copies that stay valid after
// clear().
std::vector<Event> Trace::of(std::initializer_list<Kind> kinds) const {
    std::vector<Event> out;
    for (const Event& event : events_) {
        if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end()) {
            out.push_back(event);
        }
    }
    return out;
}

std::vector<std::string> Trace::bodies(std::initializer_list<Kind> kinds) const {
    std::vector<std::string> out;
    // The vector of() returns lives until the loop ends, so the reference into it is good for each
    // pass.
    for (const Event& event : of(kinds)) out.push_back(event.body());
    return out;
}

}  // namespace sim
