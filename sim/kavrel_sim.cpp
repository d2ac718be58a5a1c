// kavrel-sim: runs KAVREL on the simulated PC.
//
// Standard output gets exactly the bytes the program writes; the exit status
// is the program's exit code.  The Hayes modem sits on COM1.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/machine.h"

namespace {

const char USAGE[] =
    "usage: kavrel-sim [--carrier] [--trace[=FILE]] [--tail TEXT] [WORD...]\n"
    "Runs KAVREL on a simulated PC with a Hayes modem on COM1.\n"
    "\n"
    "  WORD...         the command line: the tail is a blank followed by the\n"
    "                  words joined by single blanks (no words: empty tail)\n"
    "  --tail TEXT     the command tail verbatim instead of WORDs; \\t \\r \\n\n"
    "                  \\\\ and \\xHH stand for those bytes\n"
    "  --carrier       a caller is connected: the modem has a carrier (DCD on)\n"
    "  --trace[=FILE]  write the trace of the run to standard error or FILE\n"
    "  --help          show this text\n"
    "  --              the arguments after it are WORDs\n"
    "\n"
    "The program's output goes to standard output unchanged; the exit status\n"
    "is its exit code.  Bad options: exit status 2.\n";

// Returns the exit status, so that main can report and leave in a single return statement.
int bad_usage(const std::string& message) {
    std::fprintf(stderr, "kavrel-sim: %s\n(kavrel-sim --help shows the usage)\n", message.c_str());
    return 2;
}

// -1 cannot be a digit value, so callers test for a negative result.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes the escapes of --tail; false on a bad escape.
bool unescape(const std::string& text, std::string* out, std::string* error) {
    // Starting empty means that a second --tail replaces the first instead of adding to it.
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // Moves on to the character after the backslash; a backslash at the very end has none and
        // is refused.
        if (++i == text.size()) {
            *error = "--tail: '\\' at the end of TEXT";
            return false;
        }
        switch (text[i]) {
            case 't': *out += '\t'; break;
            case 'r': *out += '\r'; break;
            case 'n': *out += '\n'; break;
            case '\\': *out += '\\'; break;
            case 'x': {
                // The bounds are checked before each read. In \x4 at the end of the text, low
                // becomes -1 and the escape is refused; \x0D gives 0 * 16 + 13 = 13.
                const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    *error = "--tail: \\x needs two hex digits";
                    return false;
                }
                *out += static_cast<char>(high * 16 + low);
                // Skips the two digits together with the loop's own step.
                i += 2;
                break;
            }
            default:
                *error = std::string("--tail: unknown escape '\\") + text[i] + "'";
                return false;
        }
    }
    return true;
}

// An argument that starts with '-' but is a word: a negative number.
bool is_negative_number(const char* arg) {
    // Reading arg[1] is within bounds even for "-" or an empty string, because && stops at the
    // terminating null at the latest.
    return arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

}  // namespace

// Works in three stages: read the arguments, run the machine, write the results. Whatever can be
// refused with status 2 is settled before the run, so in those cases the program never starts and
// standard output stays empty.
int main(int argc, char** argv) {
    bool carrier = false;
    bool trace = false;
    std::string trace_file;
    bool have_tail = false;
    std::string tail;
    std::vector<std::string> words;
    bool options_done = false;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Once -- has been seen, each argument is a WORD, including one that looks like an option.
        // Before it, only negative numbers and a lone - may start with '-'.
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-" ||
            is_negative_number(argv[i])) {
            words.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            // Leaves at once, so arguments after --help are not looked at; a bad option before it
            // has already ended the run with status 2.
            std::fputs(USAGE, stdout);
            return 0;
        } else if (arg == "--carrier") {
            carrier = true;
        } else if (arg == "--trace") {
            trace = true;
            // A later plain --trace overrides an earlier file name and sends the trace back to
            // standard error.
            trace_file.clear();
        } else if (arg.compare(0, 8, "--trace=") == 0) {
            trace = true;
            trace_file = arg.substr(8);
            if (trace_file.empty()) return bad_usage("--trace=: no file name");
        } else if (arg == "--tail" || arg.compare(0, 7, "--tail=") == 0) {
            std::string text;
            if (arg == "--tail") {
                if (i + 1 >= argc) return bad_usage("--tail needs TEXT");
                // The following argument is consumed whatever it looks like, so a tail may begin
                // with '-'.
                text = argv[++i];
            } else {
                text = arg.substr(7);
            }
            std::string error;
            if (!unescape(text, &tail, &error)) return bad_usage(error);
            have_tail = true;
        } else {
            return bad_usage("unknown option '" + arg + "'");
        }
    }
    // Tested after the loop because the WORDs can come on either side of --tail. An empty TEXT
    // still counts as a tail here.
    if (have_tail && !words.empty()) return bad_usage("give either --tail or WORDs, not both");
    if (!have_tail) {
        // Each word brings its own blank in front: 3 and 1200 become " 3 1200", seven bytes.
        for (const std::string& word : words) tail += " " + word;
    }
    if (tail.size() > 127) return bad_usage("the command tail is longer than 127 bytes");

    std::FILE* trace_out = stderr;
    if (trace && !trace_file.empty()) {
        // Opened before the run, so a name that cannot be written is reported before the program
        // does anything.
        trace_out = std::fopen(trace_file.c_str(), "w");
        if (!trace_out) {
            std::fprintf(stderr, "kavrel-sim: cannot write %s: %s\n", trace_file.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    sim::Config config;
    config.carrier = carrier;
    // The machine is one shared object, so it must be set up with this configuration before
    // run_program uses it.
    sim::power_on(config);
    const uint8_t code = sim::run_program(tail);

    const std::string& output = sim::machine().console();
    // Written by length and not as a C string, so zero bytes in the output survive.
    std::fwrite(output.data(), 1, output.size(), stdout);
    // Flushed before the trace is written, so the output comes first when both streams go to the
    // same terminal.
    std::fflush(stdout);
    if (trace) {
        const std::string text = sim::machine().trace().text();
        std::fwrite(text.data(), 1, text.size(), trace_out);
        // Only a file opened above is closed; standard error was not opened here.
        if (trace_out != stderr) std::fclose(trace_out);
    }
    return code;
}
