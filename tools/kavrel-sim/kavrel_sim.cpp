// kavrel-sim: runs KAVREL (or RXTEST) on the simulated PC.
//
// Standard output gets exactly the bytes the program writes; the exit status
// is the program's exit code (3 when the time limit stopped it).  The Hayes
// modem sits on COM1, unless a streaming peer replaces it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "tools/kavrel-sim/front_end.h"

int main(int argc, char** argv) {
    sim::FrontEndOptions options;
    std::string error;
    if (!sim::parse_front_end(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
        std::fprintf(stderr, "kavrel-sim: %s\n(kavrel-sim --help shows the usage)\n",
                     error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(sim::FRONT_END_USAGE, stdout);
        return 0;
    }

    std::FILE* trace_out = stderr;
    if (options.trace && !options.trace_file.empty()) {
        trace_out = std::fopen(options.trace_file.c_str(), "w");
        if (!trace_out) {
            std::fprintf(stderr, "kavrel-sim: cannot write %s: %s\n", options.trace_file.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    const sim::FrontEndRun run = sim::run_front_end(options);

    const std::string& output = sim::machine().console();
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
    if (options.trace) {
        std::string text = sim::machine().trace().text();
        if (options.resident_com != 0) {
            // The resident handler's count, after the program's own trace.
            char counts[64];
            std::snprintf(counts, sizeof counts, " resident %llu %llu\n",
                          static_cast<unsigned long long>(sim::machine().resident_interrupts()),
                          static_cast<unsigned long long>(sim::machine().resident_bytes()));
            text += sim::format_ms(sim::machine().now()) + counts;
        }
        std::fwrite(text.data(), 1, text.size(), trace_out);
        if (trace_out != stderr) std::fclose(trace_out);
    }
    if (run.timed_out) {
        std::fprintf(stderr, "kavrel-sim: stopped at the time limit, %s virtual ms\n",
                     sim::format_ms(sim::machine().now()).c_str());
    }
    if (!run.summary.empty()) std::fprintf(stderr, "kavrel-sim: %s\n", run.summary.c_str());
    return run.exit_code;
}
