// What kavrel-modem records of a run: the timeline file (one line per
// event, the time in milliseconds since DOSBox connected), the facts the
// summary needs, and the summary itself.
//
// Everything here is bounded whatever DOSBox sends: the facts are counts
// and the first bytes only, and the timeline takes events up to
// TIMELINE_LIMIT bytes, then one `cut` line; the lines that end it come
// whatever its size.
#pragma once
#include <stdint.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace sim {
class HayesModem;
}

namespace modem {

using Clock = std::chrono::steady_clock;

constexpr uint64_t TIMELINE_LIMIT = 16u << 20;  // bytes of event lines
constexpr size_t SHOWN_BYTES = 64;              // received bytes the summary shows

// How the run ended; it decides the timeline's last lines and the exit code.
enum class End {
    Closed,   // DOSBox closed the connection
    Timeout,  // --timeout passed
    Signal,   // SIGTERM or SIGINT
    Dropped,  // the computer read nothing of what waited for it
    Failed,   // a file or the connection could not be written (said on stderr)
};

class Timeline {
public:
    Timeline() = default;
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    // Creates PATH and writes its first line; false, with a message on
    // standard error, when it cannot.  Without open() nothing is written.
    bool open(const std::string& path);

    // The clock starts when DOSBox connects; before that every line is at 0.
    void start();
    long long now_ms() const;

    // An event line: the time, then TEXT.  Past TIMELINE_LIMIT only a `cut`
    // line, once.
    void event(const char* text);
    bool takes_events() const { return file_ && !cut_ && !failed_; }
    void event(const std::string& text) { event(text.c_str()); }
    // A line that ends the timeline: written whatever its size.
    void last(const char* text);
    // A summary line: into the timeline after '#', and onto standard output.
    void comment(const std::string& text);

    // Hands what was written to the file; false (said once on standard
    // error) when the file cannot take it.
    bool flush();
    bool failed() const { return failed_; }

private:
    void write_line(const char* text);

    std::string path_;
    std::FILE* file_ = nullptr;
    uint64_t written_ = 0;
    bool cut_ = false;
    bool failed_ = false;
    Clock::time_point t0_{};
    bool started_ = false;
};

// What the summary needs to know about the run.
struct Facts {
    bool connected = false;
    uint64_t rx = 0;  // data bytes from the computer
    uint8_t first_rx[SHOWN_BYTES] = {};
    long long last_rx_ms = -1;
    long long min_gap_ms = -1, max_gap_ms = -1;
    long long first_dtr_on_ms = -1;
    long long off_hook_ms = -1;
    bool dtr = false, rts = false;
    uint64_t waiting = 0;  // bytes for the computer not sent when the run ended

    // Notes a data byte received at MS; gives its gap after the one before
    // (-1 for the first).
    long long note_rx(uint8_t byte, long long ms);
};

// The timeline's last two lines: how the run ended and the final state.
void write_final_lines(End end, const sim::HayesModem& modem, const Facts& facts,
                       Timeline& timeline);

// The summary: what crossed the line, the pauses, DTR and the hook.
void write_summary(const sim::HayesModem& modem, const Facts& facts, Timeline& timeline);

int exit_code(End end);

}  // namespace modem
