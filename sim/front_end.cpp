/*
 * Turns the argument list into a FrontEndOptions or an error text, without printing, exiting or
 * starting the machine. parse_front_end walks the arguments once, notes the options, collects the
 * WORDs and sends the text of --tail through unescape_tail. The tail is built from the WORDs and
 * measured only after the walk, because WORDs may stand before or after the options. When the
 * result is false the caller should use *error and ignore the options, which may be half filled.
 */
#include "sim/front_end.h"

namespace sim {

const char FRONT_END_USAGE[] =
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
    "Standard output gets the program's output unchanged; the exit status is\n"
    "its exit code.  Bad options give exit status 2.\n";

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An argument that starts with '-' and is still a word: a negative number.
bool is_negative_number(const std::string& arg) {
    // The first two characters decide: -5 and -5x are words, a lone - fails the size test here,
    // and -x stays an option.
    return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

}  // namespace

// After a failure *out keeps what was decoded before the bad escape, so it has no meaning to the
// caller.
bool unescape_tail(const std::string& text, std::string* out, std::string* error) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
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
                // i stands on the x, so the digits are at i + 1 and i + 2. A missing digit counts
                // as -1, just like a character that is no hex digit. \x41 gives 4 * 16 + 1 = 65,
                // the letter A.
                const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    *error = "--tail: \\x needs two hex digits";
                    return false;
                }
                *out += static_cast<char>(high * 16 + low);
                // The loop's own ++i then steps past the second digit.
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

bool parse_front_end(const std::vector<std::string>& args, FrontEndOptions* options,
                     std::string* error) {
    *options = FrontEndOptions{};
    // Kept apart from the text, because --tail with an empty TEXT is still a given tail and must
    // not be mixed with WORDs.
    bool have_tail = false;
    bool options_done = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-" ||
            is_negative_number(arg)) {
            words.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            // Parsing goes on, so a bad option after --help still makes the call fail.
            options->help = true;
        } else if (arg == "--carrier") {
            options->carrier = true;
        } else if (arg == "--trace") {
            options->trace = true;
            // The last --trace wins: a plain one after --trace=FILE drops the file name again.
            options->trace_file.clear();
        } else if (arg.compare(0, 8, "--trace=") == 0) {
            options->trace = true;
            options->trace_file = arg.substr(8);
            if (options->trace_file.empty()) {
                *error = "--trace=: no file name";
                return false;
            }
        } else if (arg == "--tail" || arg.compare(0, 7, "--tail=") == 0) {
            std::string text;
            if (arg == "--tail") {
                if (i + 1 >= args.size()) {
                    *error = "--tail needs TEXT";
                    return false;
                }
                // The next argument is taken as it is, even when it starts with '-'.
                text = args[++i];
            } else {
                text = arg.substr(7);
            }
            if (!unescape_tail(text, &options->tail, error)) return false;
            have_tail = true;
        } else {
            *error = "unknown option '" + arg + "'";
            return false;
        }
    }
    if (have_tail && !words.empty()) {
        *error = "give either --tail or WORDs, not both";
        return false;
    }
    if (!have_tail) {
        for (const std::string& word : words) options->tail += " " + word;
    }
    // Measured on decoded bytes and including the leading blank: \x41 counts as one byte, and a
    // single WORD can have 126 characters.
    if (options->tail.size() > 127) {
        *error = "the command tail is longer than 127 bytes";
        return false;
    }
    return true;
}

}  // namespace sim
