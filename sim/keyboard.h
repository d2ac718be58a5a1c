// The simulated PC's keyboard: what DOS standard input gives the program
// through key_waiting() and read_key() (hw/platform.h).  Tests and
// kavrel-sim type keys at chosen virtual times; the machine's power-on
// empties it.
//
//     sim::power_on(config);
//     sim::machine().keyboard().type(500'000'000, "AT\r");  // at 500 ms
//     sim::machine().keyboard().type(2'000'000'000, "\x1b");
//
// A key read is traced as "key BB".
#pragma once
#include <stdint.h>

#include <map>
#include <string>

namespace sim {

// What standard input is, as DOS's IOCTL tells the program.
enum class StandardInput {
    Console,  // the keyboard: each key waits from the time it was typed
    File,     // redirected from a file: the keys typed are its bytes, all
              // there from the start; then the end of the file
    Device,   // another character device (the serial line after CTTY COM1):
              // no keys, whatever was typed
};

class Keyboard {
public:
    // No keys, standard input the console.
    void reset();
    void set_input(StandardInput input) { input_ = input; }
    StandardInput input() const { return input_; }

    // The bytes of `keys` wait from virtual time `time_ns` on, in order,
    // after every key typed for an earlier or the same time.
    void type(uint64_t time_ns, const std::string& keys);

    // A key waits for the program at `now_ns`.
    bool waiting(uint64_t now_ns) const;
    // No key will come any more: a file read to its end, or another
    // device (the console always may give one).
    bool ended() const;
    // Takes the next key; 0 when none is there (the program broke
    // read_key()'s rule: counted in reads_without_key()).
    uint8_t take(uint64_t now_ns);
    uint64_t reads_without_key() const { return reads_without_key_; }
    // Keys typed and not yet read (those still to come included).
    size_t unread() const { return keys_.size(); }

private:
    StandardInput input_ = StandardInput::Console;
    std::multimap<uint64_t, uint8_t> keys_;  // by the time each waits from
    uint64_t reads_without_key_ = 0;
};

}  // namespace sim
