#include "sim/trace.h"

#include <algorithm>
#include <cstdio>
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
    return "?";
}

std::string Event::body() const {
    char args[64] = "";
    switch (kind) {
        case Kind::In:
        case Kind::Out: std::snprintf(args, sizeof args, " %02x %02x", port, value & 0xFF); break;
        case Kind::GetVec:
        case Kind::SetVec:
        case Kind::Irq:
        case Kind::BiosIrq:
        case Kind::Tx:
        case Kind::Rx:
        case Kind::Console:
        case Kind::Key: std::snprintf(args, sizeof args, " %02x", value & 0xFF); break;
        case Kind::Ticks: std::snprintf(args, sizeof args, " %04x", value); break;
        case Kind::Exit:
        case Kind::HeldOff: std::snprintf(args, sizeof args, " %u", value); break;
        case Kind::Modem: return std::string(kind_name(kind)) + " " + text;
        case Kind::Cli:
        case Kind::Sti:
        case Kind::Iret:
        case Kind::Overrun:
        case Kind::ConsoleError:
        case Kind::Break: break;
    }
    return std::string(kind_name(kind)) + args;
}

std::string format_ms(uint64_t time_ns) {
    const uint64_t tenths = time_ns / 100000;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llu.%llu", static_cast<unsigned long long>(tenths / 10),
                  static_cast<unsigned long long>(tenths % 10));
    return buffer;
}

std::string Event::line() const { return format_ms(time_ns) + " " + body(); }

// Out of line, so that the whole of it is compiled as the simulated PC is
// (the tests that call it inline are not optimised).
void Trace::add(uint64_t time_ns, Kind kind, uint16_t port, uint16_t value, FarAddress address) {
    if (sink_) {
        add(Event{time_ns, kind, port, value, address, std::string()});
        return;
    }
    Event& event = events_.emplace_back();
    event.time_ns = time_ns;
    event.kind = kind;
    event.port = port;
    event.value = value;
    event.address = address;
}

void Trace::stream_to(Sink sink) {
    sink_ = std::move(sink);
    if (!sink_) return;
    for (const Event& event : events_) sink_(event);
    events_.clear();
    events_.shrink_to_fit();
}

std::string Trace::text() const {
    std::string out;
    for (const Event& event : events_) {
        out += event.line();
        out += '\n';
    }
    return out;
}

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
    for (const Event& event : of(kinds)) out.push_back(event.body());
    return out;
}

}  // namespace sim
