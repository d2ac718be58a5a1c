/*
 * Queues typed bytes by the virtual time from which they may be read and hands them out through
 * the machine's DOS calls. The kind of standard input decides what counts as waiting or ended, and
 * take() relies on waiting() for that. The Machine methods reach an interrupt point before they
 * look at the queue.
 */
#include "sim/keyboard.h"

#include "sim/machine.h"

namespace sim {

void Keyboard::reset() {
    input_ = StandardInput::Console;
    keys_.clear();
    reads_without_key_ = 0;
}

void Keyboard::type(uint64_t time_ns, const std::string& keys) {
    // Equal times keep their insertion order in a multimap, so the string is read back as typed.
    for (char key : keys) keys_.emplace(time_ns, static_cast<uint8_t>(key));
}

bool Keyboard::waiting(uint64_t now_ns) const {
    switch (input_) {
        case StandardInput::Console: return !keys_.empty() && keys_.begin()->first <= now_ns;
        case StandardInput::File: return !keys_.empty();
        case StandardInput::Device: return false;
    }
    return false;
}

bool Keyboard::ended() const {
    switch (input_) {
        case StandardInput::Console: return false;
        case StandardInput::File: return keys_.empty();
        case StandardInput::Device: return true;
    }
    return false;
}

uint8_t Keyboard::take(uint64_t now_ns) {
    if (!waiting(now_ns)) {
        ++reads_without_key_;
        return 0;
    }
    const uint8_t key = keys_.begin()->second;
    keys_.erase(keys_.begin());
    return key;
}

// The platform services, as the machine's: each is a DOS call, a point
// where interrupts are taken, and costs its time.

uint16_t Machine::key_waiting() {
    interrupt_point();
    // Answered before the cost is spent: a key falling due during key_ns is left for the next
    // call.
    const bool waiting = keyboard_.waiting(run_.now_ns);
    spend(config_.costs.key_ns);
    return waiting ? 1 : 0;
}

uint16_t Machine::keys_ended() {
    interrupt_point();
    return keyboard_.ended() ? 1 : 0;
}

uint8_t Machine::read_key() {
    interrupt_point();
    const uint8_t key = keyboard_.take(run_.now_ns);
    record(Kind::Key, 0, key);
    spend(config_.costs.key_ns);
    return key;
}

}  // namespace sim
