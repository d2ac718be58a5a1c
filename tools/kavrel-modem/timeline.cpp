#include "tools/kavrel-modem/timeline.h"

#include "sim/hayes_modem.h"

namespace modem {

namespace {

std::string visible(const std::vector<uint8_t>& bytes) {
    std::string s;
    for (uint8_t b : bytes) {
        if (b == 0x0D)
            s += "<CR>";
        else if (b == 0x0A)
            s += "<LF>";
        else if (b >= 0x20 && b < 0x7F)
            s += static_cast<char>(b);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            s += hex;
        }
    }
    return s;
}

}  // namespace

Timeline::Timeline(const std::string& path) : wanted_(!path.empty()) {
    if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
    if (!path.empty() && !file_) std::perror(path.c_str());
    if (file_) std::fputs("# kavrel-modem timeline: milliseconds since DOSBox connected\n", file_);
}

Timeline::~Timeline() {
    if (file_) std::fclose(file_);
}

void Timeline::start() {
    t0_ = Clock::now();
    started_ = true;
}

long long Timeline::now_ms() const {
    if (!started_) return 0;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count();
}

void Timeline::line(const std::string& text) {
    if (!file_) return;
    std::fprintf(file_, "%lld %s\n", now_ms(), text.c_str());
    std::fflush(file_);
}

void Timeline::comment(const std::string& text) {
    if (file_) std::fprintf(file_, "# %s\n", text.c_str());
    std::printf("%s\n", text.c_str());
}

void write_final_lines(End end, const sim::HayesModem& modem, const Facts& facts,
                       Timeline& timeline) {
    switch (end) {
        case End::Closed: timeline.line("closed"); break;
        case End::Timeout:
            timeline.line(facts.connected ? "timeout" : "timeout no-connection");
            break;
        case End::Signal: timeline.line("terminated"); break;
    }
    char text[128];
    std::snprintf(text, sizeof text, "final hook=%s DTR=%d RTS=%d rx=%zu",
                  modem.off_hook() ? "off-hook" : "on-hook", facts.dtr, facts.rts, facts.rx.size());
    timeline.line(text);
}

void write_summary(const sim::HayesModem& modem, const Facts& facts, Timeline& timeline) {
    timeline.comment("---- what the modem saw ----");
    if (!facts.connected) {
        timeline.comment("DOSBox never connected.");
    } else {
        timeline.comment("received " + std::to_string(facts.rx.size()) +
                         " bytes: " + visible(facts.rx));
        if (facts.rx_ms.size() >= 2) {
            long long lo = 0, hi = 0;
            for (size_t i = 1; i < facts.rx_ms.size(); ++i) {
                long long g = facts.rx_ms[i] - facts.rx_ms[i - 1];
                if (i == 1 || g < lo) lo = g;
                if (i == 1 || g > hi) hi = g;
            }
            timeline.comment("pauses between bytes: " + std::to_string(lo) + " to " +
                             std::to_string(hi) + " ms");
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
    std::fflush(stdout);
}

int exit_code(End end) {
    switch (end) {
        case End::Closed: return 0;
        case End::Timeout: return 2;
        case End::Signal: return 3;
    }
    return 0;
}

}  // namespace modem
