// A resident program that owned a serial line's vector before the program
// ran (a FOSSIL or mouse driver): Config::resident_vector holds its entry.
// On each interrupt it serves every controller of the vector's line until
// its IIR shows nothing pending (reading RBR while LSR shows data, LSR or
// MSR as IIR asks), counts the interrupt and the bytes, and sends a
// non-specific EOI.  Its accesses go straight to the models, untraced.
#pragma once
#include <stdint.h>

#include <memory>
#include <vector>

#include "hw/platform.h"

namespace sim {

class Pic;
class Uart;

class ResidentProgram {
public:
    // Where its handler lives: the vector that holds this address runs it.
    static FarAddress entry() { return {0x0312, 0x9A40}; }

    // Forgets the counts, as at power-on.
    void reset() { counts_ = Counts{}; }

    // Serves an interrupt of hardware line `line`.
    void serve(int line, const std::vector<std::unique_ptr<Uart>>& uarts, Pic& pic);

    // The interrupts it served and the bytes it took since power-on.
    uint64_t interrupts() const { return counts_.interrupts; }
    uint64_t bytes() const { return counts_.bytes; }

private:
    struct Counts {
        uint64_t interrupts = 0;
        uint64_t bytes = 0;
    };
    Counts counts_;
};

}  // namespace sim
