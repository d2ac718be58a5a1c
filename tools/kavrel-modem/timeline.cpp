/*
 * Writes a run as timestamped lines to a file and, at its end, as totals drawn from the Facts
 * gathered on the way. Event lines stop at the size limit, while closing and summary lines bypass
 * it. A write failure is latched by flush; from then on nothing goes to the file, but the summary
 * still reaches standard output. The caller writes the final lines, then the summary, then flushes
 * once more to learn whether all of it was taken.
 */
#include "tools/kavrel-modem/timeline.h"

#include <cerrno>
#include <cstring>

#include "sim/hayes_modem.h"

namespace modem {

namespace {

// Keeps received bytes readable on one line: 41 0D 80 becomes A<CR><80>.
std::string visible(const uint8_t* bytes, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x0D) {
            s += "<CR>";
        } else if (b == 0x0A) {
            s += "<LF>";
        } else if (b >= 0x20 && b < 0x7F) {
            s += static_cast<char>(b);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            s += hex;
        }
    }
    return s;
}

}  // namespace

Timeline::~Timeline() {
    if (file_) std::fclose(file_);
}

bool Timeline::open(const std::string& path) {
    path_ = path;
    file_ = std::fopen(path.c_str(), "w");
    if (!file_) {
        std::fprintf(stderr, "kavrel-modem: cannot create the timeline %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::fputs("# kavrel-modem timeline: milliseconds since DOSBox connected\n", file_);
    return flush();
}

void Timeline::start() {
    t0_ = Clock::now();
    started_ = true;
}

long long Timeline::now_ms() const {
    if (!started_) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count();
}

// The size counted takes in the stamp and newline. A failed fprintf returns a negative number,
// which must not reach the unsigned total; flush finds the failure through the stream's error
// flag.
void Timeline::write_line(const char* text) {
    if (!file_ || failed_) return;
    const int n = std::fprintf(file_, "%lld %s\n", now_ms(), text);
    if (n > 0) written_ += static_cast<uint64_t>(n);
}

void Timeline::event(const char* text) {
    if (cut_) return;
    // The 24 covers the stamp, the space and the newline, as a long long prints in at most 20
    // characters, so the event is refused before it could pass the limit. Once cut, even a shorter
    // event that would still fit is dropped.
    if (written_ + std::strlen(text) + 24 > TIMELINE_LIMIT) {
        cut_ = true;
        char line[96];
        std::snprintf(line, sizeof line, "cut the timeline holds %llu bytes: no more events",
                      static_cast<unsigned long long>(TIMELINE_LIMIT));
        write_line(line);
        return;
    }
    write_line(text);
}

void Timeline::last(const char* text) { write_line(text); }

void Timeline::comment(const std::string& text) {
    if (file_ && !failed_) std::fprintf(file_, "# %s\n", text.c_str());
    std::printf("%s\n", text.c_str());
}

bool Timeline::flush() {
    // Without a file there is nothing to lose, so this succeeds; after a failure it stays false
    // and does not repeat the message.
    if (!file_ || failed_) return !failed_;
    // ferror also catches an earlier fprintf that failed, even when this fflush has nothing left
    // to write.
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        failed_ = true;
        std::fprintf(stderr, "kavrel-modem: cannot write the timeline %s: %s\n", path_.c_str(),
                     std::strerror(errno));
    }
    return !failed_;
}

// A gap of 0 is a real value, so -1 stands for none. Bytes at 100, 130 and 135 ms return -1, 30
// and 5, and leave a minimum of 5 and a maximum of 30.
long long Facts::note_rx(uint8_t byte, long long ms) {
    // The count before the increment is the index, so the array fills from 0 and stops at
    // SHOWN_BYTES while rx goes on counting.
    if (rx < SHOWN_BYTES) first_rx[rx] = byte;
    ++rx;
    long long gap = -1;
    if (last_rx_ms >= 0) {
        gap = ms - last_rx_ms;
        if (min_gap_ms < 0 || gap < min_gap_ms) min_gap_ms = gap;
        if (gap > max_gap_ms) max_gap_ms = gap;
    }
    last_rx_ms = ms;
    return gap;
}

void write_final_lines(End end, const sim::HayesModem& modem, const Facts& facts,
                       Timeline& timeline) {
    char text[128];
    switch (end) {
        case End::Closed: timeline.last("closed"); break;
        case End::Timeout:
            timeline.last(facts.connected ? "timeout" : "timeout no-connection");
            break;
        case End::Signal: timeline.last("terminated"); break;
        case End::Dropped:
            std::snprintf(text, sizeof text, "dropped not-reading waiting=%llu",
                          static_cast<unsigned long long>(facts.waiting));
            timeline.last(text);
            break;
        case End::Failed: timeline.last("failed"); break;
    }
    std::snprintf(text, sizeof text, "final hook=%s DTR=%d RTS=%d rx=%llu",
                  modem.off_hook() ? "off-hook" : "on-hook", facts.dtr, facts.rts,
                  static_cast<unsigned long long>(facts.rx));
    timeline.last(text);
}

void write_summary(const sim::HayesModem& modem, const Facts& facts, Timeline& timeline) {
    timeline.comment("---- what the modem saw ----");
    if (!facts.connected) {
        timeline.comment("DOSBox never connected.");
    } else {
        const std::string count = std::to_string(facts.rx);
        // rx may serve as a length only up to the array's size; at exactly 64 bytes all are shown
        // and "the first" is left out.
        if (facts.rx <= SHOWN_BYTES) {
            timeline.comment("received " + count + " bytes: " + visible(facts.first_rx, facts.rx));
        } else {
            timeline.comment("received " + count + " bytes, the first " +
                             std::to_string(SHOWN_BYTES) + ": " +
                             visible(facts.first_rx, SHOWN_BYTES));
        }
        // A single byte has no pause, so this line needs at least two.
        if (facts.min_gap_ms >= 0) {
            timeline.comment("pauses between bytes: " + std::to_string(facts.min_gap_ms) + " to " +
                             std::to_string(facts.max_gap_ms) + " ms");
        }
        timeline.comment(facts.first_dtr_on_ms >= 0
                             ? "DTR first raised at " + std::to_string(facts.first_dtr_on_ms) +
                                   " ms"
                             : "DTR never raised");
        if (facts.off_hook_ms >= 0)
            timeline.comment("modem went off-hook at " + std::to_string(facts.off_hook_ms) + " ms");
    }
    timeline.comment(std::string("at the end: modem ") +
                     (modem.off_hook() ? "off-hook (line busy)" : "on-hook") + ", DTR " +
                     (facts.dtr ? "on" : "off") + ", RTS " + (facts.rts ? "on" : "off"));
}

int exit_code(End end) {
    switch (end) {
        case End::Closed: return 0;
        case End::Timeout: return 2;
        case End::Signal: return 3;
        case End::Dropped: return 4;
        case End::Failed: return 1;
    }
    // Reached only by a value outside the enumerators, which counts as a failure.
    return 1;
}

}  // namespace modem
