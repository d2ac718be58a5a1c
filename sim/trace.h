// The simulated PC's record of what the program did, in order and with the
// virtual time of each event.
//
// Text form, one line per event: "<ms> <kind> <args>", where <ms> is the
// virtual time in milliseconds with one decimal (truncated).  Numbers are
// lower-case hex: ports with at least two digits ("in 3fd 60", "out 21 a8"),
// byte values and vector numbers with two ("getvec 0c"), tick counts with
// four ("ticks 0003"); the exit code is decimal ("exit 0").
//
// Kinds:
//   in PORT VALUE / out PORT VALUE   one 8-bit port access
//   getvec VV / setvec VV            DOS get / set interrupt vector
//   cli / sti                        processor interrupt flag
//   irq VV ... iret                  a hardware interrupt entered the program's
//                                    handler on vector VV; the handler's own
//                                    accesses lie between the two lines
//   bios-irq VV                      a hardware interrupt went to the BIOS's
//                                    default handler (which sent an EOI and
//                                    left the serial controller alone)
//   tx BB                            a byte finished leaving on a serial line
//   rx BB                            a byte finished arriving in a receiver
//   overrun                          ... and found no room (the byte
//                                    before it unread, or the FIFO full)
//   held-off US                      something else held interrupts off
//                                    for US microseconds (decimal) from here
//   console BB                       a byte written to standard output
//   console-error                    display output failed: byte not written
//   break                            a break request came with the last byte
//   ticks VVVV                       a tick read that gave a new value
//   key BB                           a key the program read (sim/keyboard.h)
//   modem TEXT                       what the modem did ("off-hook", ...)
//   exit CODE                        the program ended (last line)
#pragma once
#include <stdint.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "hw/platform.h"

namespace sim {

enum class Kind {
    In,
    Out,
    GetVec,
    SetVec,
    Cli,
    Sti,
    Irq,
    Iret,
    BiosIrq,
    Tx,
    Rx,
    Overrun,
    HeldOff,
    Console,
    ConsoleError,
    Break,
    Ticks,
    Key,
    Modem,
    Exit,
};

// The kind's name as it appears in the text form.
const char* kind_name(Kind kind);

struct Event {
    uint64_t time_ns = 0;
    Kind kind = Kind::In;
    uint16_t port = 0;         // in, out: the I/O port; tx, rx, overrun: UART base
    uint16_t value = 0;        // byte, vector number, tick count or exit code
    FarAddress address{0, 0};  // getvec: the address returned; setvec: installed
    std::string text;          // modem: what the modem did

    // "<kind> <args>" without the time, e.g. "out 3fb 83".
    std::string body() const;
    // The full text line without line end, e.g. "0.1 out 3fb 83".
    std::string line() const;
    // The same, appended to `out` (no printf: a traced run writes millions).
    void append_body(std::string& out) const;
    void append_line(std::string& out) const;
};

// Virtual milliseconds with one decimal, truncated: 1234567 ns -> "1.2".
std::string format_ms(uint64_t time_ns);

// The events of a run, kept in memory for the tests that read them back; or,
// for a run too long for that, handed one by one to a sink as they happen
// and not kept; or, for a run nobody reads the trace of, not made at all.
class Trace {
public:
    using Sink = std::function<void(const Event&)>;

    // From now on each event goes to `sink` and is not kept; the events kept
    // so far go to it first.  An empty sink keeps events again.  clear()
    // leaves the sink as it is.
    void stream_to(Sink sink);
    bool streaming() const { return static_cast<bool>(sink_); }
    // From now on no event is made, kept or handed on, until stream_to()
    // (an empty sink: keep them again); the events kept so far go.
    void turn_off();
    bool off() const { return off_; }

    void clear() { events_.clear(); }
    void add(const Event& event) {
        if (off_) return;
        if (sink_) {
            sink_(event);
        } else {
            events_.push_back(event);
        }
    }
    void add(Event&& event) {
        if (off_) return;
        if (sink_) {
            sink_(event);
        } else {
            events_.push_back(std::move(event));
        }
    }
    // The same for an event without text, made in place.
    void add(uint64_t time_ns, Kind kind, uint16_t port, uint16_t value, FarAddress address) {
        if (!off_) add_event(time_ns, kind, port, value, address);
    }
    // The events kept (none while streaming).
    const std::vector<Event>& events() const { return events_; }
    size_t size() const { return events_.size(); }

    // The text form, every event with its time, one line each ending in LF.
    std::string text() const;

    // The events of the given kinds, in order.
    std::vector<Event> of(std::initializer_list<Kind> kinds) const;

    // Bodies ("out 3fb 83") of the events of the given kinds, in order:
    // the usual way to compare a register-level trace with an expected one.
    std::vector<std::string> bodies(std::initializer_list<Kind> kinds) const;

    // Bodies of the port accesses (in, out) only.
    std::vector<std::string> port_accesses() const { return bodies({Kind::In, Kind::Out}); }

private:
    void add_event(uint64_t time_ns, Kind kind, uint16_t port, uint16_t value, FarAddress address);

    std::vector<Event> events_;
    Sink sink_;
    bool off_ = false;
};

}  // namespace sim
