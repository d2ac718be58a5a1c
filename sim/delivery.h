// When the simulated PC's processor takes a pending hardware interrupt, and
// when something else holds interrupts off.  The machine asks at every
// interrupt point of the program; this part decides, by the policy of
// Config::delivery and the hold-offs of Config::hold_off_ns, and the machine
// does the rest (lands the arrivals, spends the hold, delivers the
// interrupt).
#pragma once
#include <stdint.h>

#include <limits>
#include <map>
#include <random>

namespace sim {

struct Config;

// How the machine picks the points at which a pending interrupt is taken.
// Whatever the mode, an interrupt is taken only at a point where the
// hardware allows it (IF set, the 8259 has it pending); the modes differ in
// which of those points.
enum class Delivery {
    // At the first point where the hardware allows it.
    Prompt,
    // As Prompt; in addition bytes given to arrive_at_point() land in their
    // receiver just before a chosen point of the main line (the points that
    // the program passes while no handler runs, counted by main_points()).
    // A test counts the points of an operation once, then lands one byte
    // before each of them in turn: every interleaving of one arrival with
    // the operation.
    EveryPoint,
    // Seeded by random_seed.  Each request is taken at the first allowed
    // point at or after a moment drawn when it is first allowed: its first
    // sighting (random_prompt_percent of the time) or a uniform time up to
    // random_max_defer_ns after it, as if the processor were busy elsewhere
    // meanwhile (another interrupt, a slow instruction).  The bound counts
    // from when the request was first seen pending, with interrupts off or
    // on, so the deferral never adds to a wait the program itself imposes;
    // kept below one character time less the handler's own time, it causes
    // no overrun that a real machine would not have.  run_for wakes at the
    // drawn moment.
    Random,
};

constexpr uint64_t NEVER = std::numeric_limits<uint64_t>::max();

class InterruptDelivery {
public:
    // The state of power-on under `config`: no request seen, no arrival,
    // the first hold one period away.
    void reset(const Config& config);

    // --- Main-line points -----------------------------------------------------
    // A byte that lands just before a main-line point (Delivery::EveryPoint).
    struct Arrival {
        int com;
        uint8_t byte;
    };
    // `byte` lands in COM `com` just before main-line point main_points() + n.
    void arrive_at_point(uint64_t n, int com, uint8_t byte);
    // The next arrival due before the point about to be passed, if any (only
    // under Delivery::EveryPoint); false when none is.
    bool next_arrival(Arrival* arrival);
    // The point is passed.
    void pass_point() { ++state_.main_points; }
    uint64_t main_points() const { return state_.main_points; }

    // --- Taking a request -------------------------------------------------------
    // Whether the processor takes the 8259's request now: `pending` is whether
    // the 8259 has one, `interrupts_enabled` the interrupt flag.
    bool take(bool pending, bool interrupts_enabled, uint64_t now_ns);
    // The request was acknowledged: the next one is seen afresh.
    void taken() { state_.request_seen_ns = state_.take_at_ns = NEVER; }
    // Delivery::Random: requests whose moment was drawn later than their
    // first sighting.
    uint64_t deferred() const { return state_.deferred; }

    // --- Hold-offs ----------------------------------------------------------------
    // A hold is due at `now_ns`; it can begin only while interrupts are on.
    bool hold_due(bool interrupts_enabled, uint64_t now_ns) const {
        return interrupts_enabled && now_ns >= state_.next_hold_ns;
    }
    uint64_t hold_ns() const { return state_.hold_ns; }
    // The hold that was due has been spent and ends at `now_ns`: the next one
    // is one gap after the moment this one was due (never in the past).
    void hold_ended(uint64_t now_ns);
    uint64_t holds() const { return state_.holds; }

    // When an idle machine must wake for this part: a deferred request's
    // moment, or a hold not yet due.
    uint64_t wake_ns(uint64_t now_ns) const;

private:
    // The time from one hold to the next: Config::hold_off_every_ns, or at
    // random up to twice that (as much on average).
    uint64_t hold_gap_ns();

    // Everything a power-on resets, as one record.
    struct State {
        Delivery mode = Delivery::Prompt;
        unsigned prompt_percent = 0;
        uint64_t max_defer_ns = 0;
        std::mt19937_64 random;
        uint64_t deferred = 0;
        // The pending request as take() sees it: when it was first seen, and
        // (Random) the moment drawn for taking it.
        uint64_t request_seen_ns = NEVER;
        uint64_t take_at_ns = NEVER;

        uint64_t main_points = 0;
        std::multimap<uint64_t, Arrival> arrivals;  // point -> COM, byte

        uint64_t hold_ns = 0;
        uint64_t hold_every_ns = 0;
        bool hold_random = false;
        std::mt19937_64 hold_gaps;
        uint64_t next_hold_ns = NEVER;
        uint64_t holds = 0;
    };
    State state_;
};

}  // namespace sim
