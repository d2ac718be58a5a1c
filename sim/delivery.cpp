/*
 * Works purely from the times and flags its caller passes in and from two seeded generators, so a
 * run repeats exactly for the same seeds. take() keeps the first sighting of a request and one
 * drawn moment until taken() clears both. The hold schedule advances separately through
 * hold_ended(), and wake_ns() gives the nearer of the two moments.
 */
#include "sim/delivery.h"

#include <algorithm>

#include "sim/machine.h"

namespace sim {

void InterruptDelivery::reset(const Config& config) {
    state_ = State{};
    State& s = state_;
    s.mode = config.delivery;
    s.prompt_percent = config.random_prompt_percent;
    s.max_defer_ns = config.random_max_defer_ns;
    s.random.seed(config.random_seed);
    s.hold_ns = config.hold_off_ns;
    s.hold_every_ns = config.hold_off_every_ns;
    s.hold_random = config.hold_off_random;
    s.hold_gaps.seed(config.hold_off_seed);
    // Without a hold length next_hold_ns stays NEVER, so no hold falls due.
    if (s.hold_ns != 0) s.next_hold_ns = hold_gap_ns();
}

void InterruptDelivery::arrive_at_point(uint64_t n, int com, uint8_t byte) {
    state_.arrivals.emplace(state_.main_points + n, Arrival{com, byte});
}

bool InterruptDelivery::next_arrival(Arrival* arrival) {
    State& s = state_;
    if (s.mode != Delivery::EveryPoint || s.arrivals.empty() ||
        s.arrivals.begin()->first > s.main_points) {
        return false;
    }
    *arrival = s.arrivals.begin()->second;
    s.arrivals.erase(s.arrivals.begin());
    return true;
}

bool InterruptDelivery::take(bool pending, bool interrupts_enabled, uint64_t now_ns) {
    State& s = state_;
    if (!pending) {
        taken();
        return false;
    }
    if (s.request_seen_ns == NEVER) s.request_seen_ns = now_ns;
    if (!interrupts_enabled) return false;
    switch (s.mode) {
        case Delivery::Prompt:
        case Delivery::EveryPoint: return true;
        case Delivery::Random:
            if (s.take_at_ns == NEVER) {
                s.take_at_ns = s.request_seen_ns;
                // The draw is made once per request; later calls compare against the same moment.
                // With a request seen at 5000 and a bound of 1000 the moment lies in 5000 to 6000,
                // and if interrupts stayed off past it, the request is taken at once and not
                // counted as deferred.
                if (s.random() % 100 >= s.prompt_percent) {
                    s.take_at_ns += s.random() % (s.max_defer_ns + 1);
                    if (s.take_at_ns > now_ns) ++s.deferred;
                }
            }
            return now_ns >= s.take_at_ns;
    }
    return true;
}

void InterruptDelivery::hold_ended(uint64_t now_ns) {
    ++state_.holds;
    const uint64_t due = state_.next_hold_ns;
    // Due at 100 with a gap of 50, a hold ending at 130 puts the next at 150; one ending at 170
    // puts it at 170.
    state_.next_hold_ns = std::max(due + hold_gap_ns(), now_ns);
}

uint64_t InterruptDelivery::hold_gap_ns() {
    State& s = state_;
    return s.hold_random ? s.hold_gaps() % (2 * s.hold_every_ns + 1) : s.hold_every_ns;
}

uint64_t InterruptDelivery::wake_ns(uint64_t now_ns) const {
    // A hold already due waits for interrupts to be on: no wake for it.
    const uint64_t hold = state_.next_hold_ns > now_ns ? state_.next_hold_ns : NEVER;
    return std::min(state_.take_at_ns, hold);
}

}  // namespace sim
