// What kavrel-modem records of a run: the timeline file (one line per
// event, the time in milliseconds since DOSBox connected), the facts the
// summary needs, and the summary itself.
#pragma once
#include <stdint.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace sim {
class HayesModem;
}

namespace modem {

using Clock = std::chrono::steady_clock;

// How the run ended; it decides the last timeline lines and the exit code.
enum class End { Closed, Timeout, Signal };

class Timeline {
public:
    // No path: nothing is written.
    explicit Timeline(const std::string& path);
    ~Timeline();
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

    bool ok() const { return file_ != nullptr || !wanted_; }
    // The clock starts when DOSBox connects; before that every line is at 0.
    void start();
    long long now_ms() const;
    void line(const std::string& text);
    // A summary line: into the timeline after '#', and onto standard output.
    void comment(const std::string& text);

private:
    bool wanted_;
    std::FILE* file_ = nullptr;
    Clock::time_point t0_{};
    bool started_ = false;
};

// What the summary needs to know about the run.
struct Facts {
    bool connected = false;
    std::vector<uint8_t> rx;
    std::vector<long long> rx_ms;
    long long first_dtr_on_ms = -1;
    long long off_hook_ms = -1;
    bool dtr = false, rts = false;
    int line_frames = 0;
};

// The timeline's last two lines: how the run ended and the final state.
void write_final_lines(End end, const sim::HayesModem& modem, const Facts& facts,
                       Timeline& timeline);

// The summary: what crossed the line, the pauses, DTR and the hook.
void write_summary(const sim::HayesModem& modem, const Facts& facts, Timeline& timeline);

int exit_code(End end);

}  // namespace modem
