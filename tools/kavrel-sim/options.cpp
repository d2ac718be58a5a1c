/*
 * Turns the argument list into a FrontEndOptions and builds the --help text, both from one table,
 * OPTIONS. parse_front_end sorts each argument into word or option, finds the option by its exact
 * name, settles its value by the entry's Takes kind and calls the entry's apply function, which
 * checks the text and stores the result through the shared Reading. Rules that span several
 * options are checked after the loop, so argument order does not matter to them. The first failure
 * ends the parse with a message in *error and may leave the options partly filled, so they are of
 * use only after a true result.
 */
#include "tools/kavrel-sim/options.h"

#include "hw/platform.h"
#include "hw/uart8250.h"

namespace kavrel_sim {

using namespace sim;

namespace {

// Gives -1 for anything but a hex digit, so callers test for a negative result and can still tell
// it from the digit 0.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An argument that starts with '-' and is still a word: a negative number.
bool is_negative_number(const std::string& arg) {
    // Only the character after the sign is looked at, so "-5x" counts too, and no option name may
    // start with "-" and a digit.
    return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

bool hex_byte(const std::string& name, const std::string& text, uint8_t* out, std::string* error) {
    // The size is tested before either character is read. "3F" gives 3 * 16 + 15 = 63, while "3"
    // and "03F" leave both digits at -1 and are refused.
    const int high = text.size() == 2 ? hex_digit(text[0]) : -1;
    const int low = text.size() == 2 ? hex_digit(text[1]) : -1;
    if (high < 0 || low < 0) {
        *error = name + ": give a hex byte HH";
        return false;
    }
    *out = static_cast<uint8_t>(high * 16 + low);
    return true;
}

// Limits of the numbers, in the units the user gives them.  Each one keeps
// what it becomes, and every product made of it (the time limit of a peer's
// stream, 4 * COUNT character times at 2 bit/s), well inside 64 bits.
constexpr uint64_t MAX_SEED = 999999999999999999;  // 18 digits
// At ten bits to a character, 4 * 10^8 character times at 2 bit/s last 2 * 10^9 s, or 2 * 10^18
// ns; 64 bits hold about 1.8 * 10^19.
constexpr uint64_t MAX_PEER_COUNT = 100000000;     // 10^8 bytes
constexpr uint64_t MAX_HOLD_US = 1000000;          // a second
// Bounds the MS of --receiver as well as that of --latency; in nanoseconds it is 10^12.
constexpr uint64_t MAX_HOLD_EVERY_MS = 1000000;    // 1000 seconds
constexpr uint64_t MAX_TIME_LIMIT_S = 1000000000;  // about 31 years

// A decimal number from 0 to `max` with at most `decimals` digits after a
// point, as a count of units of which one whole has `unit` (a multiple of
// 10^decimals): "1.5" with unit 1000 gives 1500.  The range is checked digit
// by digit before anything is scaled, so no value wraps; false unless `text`
// is such a number.
bool decimal(const std::string& text, uint64_t max, unsigned decimals, uint64_t unit,
             uint64_t* out) {
    // Without a point, find gives npos and substr(0, npos) takes the whole text as the whole part.
    const size_t point = text.find('.');
    const std::string whole_digits = text.substr(0, point);
    const std::string fraction_digits = point == std::string::npos ? "" : text.substr(point + 1);
    // A point needs digits on both sides, so "5." and ".5" are refused. With `decimals` 0 any
    // point fails, since the fraction is then either empty or too long.
    if (whole_digits.empty() || (point != std::string::npos && fraction_digits.empty()) ||
        fraction_digits.size() > decimals) {
        return false;
    }
    uint64_t whole = 0;
    for (char c : whole_digits) {
        if (c < '0' || c > '9') return false;
        whole = whole * 10 + static_cast<uint64_t>(c - '0');
        // Testing after each digit keeps `whole` at most `max` before the next multiplication.
        // With MAX_SEED, the largest limit used here, the product stays below 10^19 and fits.
        if (whole > max) return false;
    }
    uint64_t fraction = 0;  // in units
    uint64_t place = unit;
    for (char c : fraction_digits) {
        if (c < '0' || c > '9') return false;
        // Each digit is worth a tenth of the one before: "1.25" with unit 1000 adds 200, then 50,
        // and gives 1250. The division is exact because the unit is a multiple of 10^decimals.
        place /= 10;
        fraction += static_cast<uint64_t>(c - '0') * place;
    }
    // `whole` is at most `max` by now, so a fraction on top of `max` is the one way left to exceed
    // it; zeros after the point still pass. *out is written only after this last check.
    if (whole == max && fraction != 0) return false;
    *out = whole * unit + fraction;
    return true;
}

// A whole number from 0 to `max`.
bool whole_number(const std::string& text, uint64_t max, uint64_t* out) {
    return decimal(text, max, 0, 1, out);
}

// Keeps empty parts, so n separators give n + 1 parts: "9600::5" becomes "9600", "" and "5".
// Callers rely on the count to tell which fields were given, and an empty numeric field then fails
// in decimal().
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        // When no separator is left, end is npos and the length is larger than the rest of the
        // text; substr cuts it to what is there.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// What the options being read have gathered so far.
struct Reading {
    // Points to the caller's struct, which the apply functions fill in place.
    FrontEndOptions* options;
    // Kept apart from options->tail because --tail with an empty text is still a given tail.
    bool have_tail = false;
};

// One option's action on its value ("" when it takes none).
using Apply = bool (*)(const std::string& name, const std::string& value, Reading& reading,
                       std::string* error);

// How an option takes its value.
enum class Takes {
    Nothing,         // --carrier
    Value,           // --uart=N:KIND
    MaybeValue,      // --trace or --trace=FILE
    ValueOrNextArg,  // --tail=TEXT or --tail TEXT
};

// "N:REST" with N 1-4: the index 0-3 and REST.
bool port_argument(const std::string& name, const std::string& value, int* index, std::string* rest,
                   std::string* error) {
    // The size test guards the two reads after it. "2:" passes with an empty REST, so each caller
    // has to refuse an empty REST itself.
    if (value.size() < 2 || value[0] < '1' || value[0] > '4' || value[1] != ':') {
        *error = name + ": give N:..., N a COM port 1-4";
        return false;
    }
    *index = value[0] - '1';
    *rest = value.substr(2);
    return true;
}

bool apply_help(const std::string&, const std::string&, Reading& r, std::string*) {
    // Only records the wish; parsing goes on, so a bad argument after --help still fails.
    r.options->help = true;
    return true;
}

bool apply_carrier(const std::string&, const std::string&, Reading& r, std::string*) {
    r.options->carrier = true;
    return true;
}

// --trace: standard error; --trace=FILE: FILE.
bool apply_trace(const std::string&, const std::string& value, Reading& r, std::string*) {
    r.options->trace = true;
    // An empty value can only mean that no file was named, because the parser refuses "--trace=".
    // A plain --trace after --trace=FILE therefore goes back to standard error.
    r.options->trace_file = value;
    return true;
}

bool apply_tail(const std::string&, const std::string& value, Reading& r, std::string* error) {
    // Decodes straight into the options, replacing the text of an earlier --tail.
    if (!unescape_tail(value, &r.options->tail, error)) return false;
    r.have_tail = true;
    return true;
}

bool apply_program(const std::string&, const std::string& value, Reading& r, std::string* error) {
    // The message on failure lists the same registry that is searched here, so the two cannot
    // disagree.
    const ProgramChoice* choice = find_program(value);
    if (!choice) {
        *error = "--program: NAME is " + program_names();
        return false;
    }
    r.options->program = choice->name;
    return true;
}

bool apply_uart(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    static const struct {
        const char* name;
        UartKind kind;
    } kinds[] = {{"8250", UartKind::Uart8250},
                 {"16450", UartKind::Uart16450},
                 {"16550a", UartKind::Uart16550A},
                 {"16550", UartKind::Uart16550},
                 {"none", UartKind::Absent}};
    int index = 0;
    std::string rest;
    if (!port_argument(name, value, &index, &rest, error)) return false;
    // Names are compared whole, so "16550" and "16550a" cannot be confused whatever their order in
    // the table.
    for (const auto& k : kinds) {
        if (rest == k.name) {
            r.options->kinds[index] = k.kind;
            return true;
        }
    }
    *error = "--uart: KIND is 8250, 16450, 16550a, 16550 or none";
    return false;
}

bool apply_ier(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    int index = 0;
    std::string rest;
    // The && matters: the index selects an element only once port_argument has put it in the range
    // 0-3.
    return port_argument(name, value, &index, &rest, error) &&
           hex_byte(name, rest, &r.options->left[index].ier, error);
}

bool apply_mcr(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    int index = 0;
    std::string rest;
    return port_argument(name, value, &index, &rest, error) &&
           hex_byte(name, rest, &r.options->left[index].mcr, error);
}

bool apply_lcr(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    int index = 0;
    std::string rest;
    return port_argument(name, value, &index, &rest, error) &&
           hex_byte(name, rest, &r.options->left[index].lcr, error);
}

bool apply_divisor(const std::string& name, const std::string& value, Reading& r,
                   std::string* error) {
    int index = 0;
    std::string rest;
    uint64_t divisor = 0;
    if (!port_argument(name, value, &index, &rest, error)) return false;
    // The limit of 65535 makes the cast to 16 bits below lossless; zero passes whole_number and
    // needs its own test.
    if (!whole_number(rest, 65535, &divisor) || divisor == 0) {
        *error = name + ": give N:D, D 1-65535";
        return false;
    }
    r.options->left[index].divisor = static_cast<uint16_t>(divisor);
    return true;
}

bool apply_imr(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    // A separate flag, because 00 is a valid mask and equals the field's default.
    r.options->imr_given = true;
    return hex_byte(name, value, &r.options->imr, error);
}

bool apply_fifo(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    static const struct {
        const char* name;
        uint8_t trigger;
    } levels[] = {{"1", uart::FCR_TRIGGER_1},
                  {"4", uart::FCR_TRIGGER_4},
                  {"8", uart::FCR_TRIGGER_8},
                  {"14", uart::FCR_TRIGGER_14}};
    int index = 0;
    std::string rest;
    if (!port_argument(name, value, &index, &rest, error)) return false;
    const size_t colon = rest.find(':');
    // Cuts at the first colon only, so TEXT may hold colons itself: "14:a:b" gives level "14" and
    // text "a:b". Without a colon the whole of `rest` is the level.
    const std::string level = rest.substr(0, colon);
    for (const auto& l : levels) {
        if (level != l.name) continue;
        LeftState& left = r.options->left[index];
        // The left-over FCR value combines the enable bit with the trigger level's bits.
        left.fcr = static_cast<uint8_t>(uart::FCR_ENABLE | l.trigger);
        // Sets the controller kind as well, so --fifo needs no --uart beside it. Options act in
        // the order given, so a later --uart for this port replaces the kind.
        r.options->kinds[index] = UartKind::Uart16550A;
        // Without this, a --fifo that gives no text would keep the unread bytes of an earlier one
        // for the same port.
        left.unread.clear();
        return colon == std::string::npos ||
               unescape_tail(rest.substr(colon + 1), &left.unread, error);
    }
    *error = "--fifo: LEVEL is 1, 4, 8 or 14";
    return false;
}

bool apply_resident(const std::string&, const std::string& value, Reading& r, std::string* error) {
    if (value.size() != 1 || value[0] < '1' || value[0] > '4') {
        *error = "--resident: give a COM port 1-4";
        return false;
    }
    // Stores the port number 1-4 itself, not the index 0-3 that port_argument gives, because 0
    // stands for no resident handler.
    r.options->resident_com = value[0] - '0';
    return true;
}

bool apply_peer(const std::string&, const std::string& value, Reading& r, std::string* error) {
    PeerOptions* peer = &r.options->peer;
    const std::vector<std::string> parts = split(value, ':');
    uint64_t speed = 0, handshake = 0;
    // The number of parts is tested first, which makes parts[0] to parts[2] safe to read. Leaving
    // SEED out keeps the default of 1. "9600:2:1000" means 1000 bytes at 9600 bit/s with handshake
    // 2.
    if (parts.size() < 3 || parts.size() > 4 || !whole_number(parts[0], 115200, &speed) ||
        speed < 2 || !whole_number(parts[1], 3, &handshake) ||
        !whole_number(parts[2], MAX_PEER_COUNT, &peer->count) || peer->count == 0 ||
        (parts.size() == 4 && !whole_number(parts[3], MAX_SEED, &peer->seed))) {
        *error =
            "--peer: give SPEED:HANDSHAKE:COUNT[:SEED], SPEED 2-115200, HANDSHAKE 0-3, "
            "COUNT 1-100000000, SEED at most 18 digits";
        return false;
    }
    peer->on = true;
    peer->speed = static_cast<uint32_t>(speed);
    peer->handshake = static_cast<int>(handshake);
    return true;
}

bool apply_receiver(const std::string&, const std::string& value, Reading& r, std::string* error) {
    ReceiverOptions* receiver = &r.options->receiver;
    const std::vector<std::string> parts = split(value, ':');
    uint64_t speed = 0, handshake = 0;
    // HOLD, EVERY and MS come as a group, so 3 or 4 parts are refused; SEND and SEED can only
    // follow the whole group.
    bool good = (parts.size() == 2 || (parts.size() >= 5 && parts.size() <= 7)) &&
                whole_number(parts[0], 115200, &speed) && speed >= 2 &&
                whole_number(parts[1], 3, &handshake);
    if (good && parts.size() >= 5) {
        const std::string& hold = parts[2];
        // "both" sets both flags. If neither is set, the word must be "none", or the check below
        // fails.
        receiver->hold_cts = hold == "cts" || hold == "both";
        receiver->hold_xoff = hold == "xoff" || hold == "both";
        // MS is scaled to nanoseconds: "2.5" gives 2500000. EVERY must be above zero even with
        // "none", since the fields are placed by position.
        good = (hold == "none" || receiver->hold_cts || receiver->hold_xoff) &&
               whole_number(parts[3], MAX_PEER_COUNT, &receiver->every) && receiver->every != 0 &&
               decimal(parts[4], MAX_HOLD_EVERY_MS, 6, 1000000, &receiver->hold_ns) &&
               (parts.size() < 6 || whole_number(parts[5], MAX_PEER_COUNT, &receiver->send)) &&
               (parts.size() < 7 || whole_number(parts[6], MAX_SEED, &receiver->seed));
        // With "none", EVERY was only a placeholder: "9600:2:none:1:0:500" ends with `every` at 0
        // and 500 bytes to send.
        if (hold == "none") receiver->every = 0;
    }
    if (!good) {
        *error =
            "--receiver: give SPEED:HANDSHAKE[:HOLD:EVERY:MS[:SEND[:SEED]]], SPEED 2-115200, "
            "HANDSHAKE 0-3, HOLD none, cts, xoff or both, EVERY 1-100000000, MS at most "
            "1000000 with up to six decimals, SEND at most 100000000, SEED at most 18 digits";
        return false;
    }
    receiver->on = true;
    receiver->speed = static_cast<uint32_t>(speed);
    receiver->handshake = static_cast<int>(handshake);
    return true;
}

bool apply_latency(const std::string&, const std::string& value, Reading& r, std::string* error) {
    LatencyOptions* latency = &r.options->latency;
    const std::vector<std::string> parts = split(value, ':');
    // A third part can only be the word "random", and SEED is accepted only behind it. "500:10"
    // gives 500 microseconds every 10000000 ns. The zero test on the period follows the scaling,
    // so "0.000001", which is 1 ns, still passes.
    if (parts.size() < 2 || parts.size() > 4 ||
        !whole_number(parts[0], MAX_HOLD_US, &latency->hold_us) || latency->hold_us == 0 ||
        !decimal(parts[1], MAX_HOLD_EVERY_MS, 6, 1000000, &latency->every_ns) ||
        latency->every_ns == 0 || (parts.size() >= 3 && parts[2] != "random") ||
        (parts.size() == 4 && !whole_number(parts[3], MAX_SEED, &latency->seed))) {
        *error =
            "--latency: give US:MS or US:MS:random[:SEED], US 1-1000000, MS above 0 and at "
            "most 1000000 with up to six decimals, SEED at most 18 digits";
        return false;
    }
    latency->random = parts.size() >= 3;
    return true;
}

bool apply_time_limit(const std::string&, const std::string& value, Reading& r,
                      std::string* error) {
    uint64_t ns = 0;
    // "0.5" gives 500000000 ns. Zero is refused because time_limit_ns uses 0 for the default
    // limit.
    if (!decimal(value, MAX_TIME_LIMIT_S, 6, 1000000000, &ns) || ns == 0) {
        *error = "--time-limit: give seconds above 0 and at most 1000000000, up to six decimals";
        return false;
    }
    r.options->time_limit_ns = ns;
    return true;
}

bool apply_keys(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    const size_t colon = value.find(':');
    TypedKeys typed;
    // The largest time limit in milliseconds, 10^12; scaled by 10^6 it becomes 10^18 ns, which
    // still fits.
    const uint64_t max_ms = MAX_TIME_LIMIT_S * 1000;
    // Splits at the first colon, so TEXT may hold more of them; an empty TEXT is refused.
    if (colon == std::string::npos ||
        !decimal(value.substr(0, colon), max_ms, 6, 1000000, &typed.time_ns) ||
        colon + 1 == value.size()) {
        *error = name + ": give MS:TEXT, MS at most 1000000000000 with up to six decimals";
        return false;
    }
    if (!unescape_tail(value.substr(colon + 1), &typed.keys, error)) {
        error->replace(0, error->find(':'), name);  // the escape's message names --tail
        return false;
    }
    // Each use adds an entry in the order given; nothing here sorts them by time.
    r.options->keys.push_back(typed);
    return true;
}

// SPEED:HANDSHAKE:REST of --line-file and --line-text; REST may hold colons.
bool apply_line(const std::string& name, const std::string& value, Reading& r, std::string* error) {
    LineOptions* line = &r.options->line;
    const size_t first = value.find(':');
    // The second search runs only if the first found a colon: npos + 1 wraps to 0 and would find
    // nothing useful.
    const size_t second = first == std::string::npos ? first : value.find(':', first + 1);
    uint64_t speed = 0, handshake = 0;
    const bool text = name == "--line-text";
    if (second == std::string::npos || !whole_number(value.substr(0, first), 115200, &speed) ||
        speed < 2 || !whole_number(value.substr(first + 1, second - first - 1), 3, &handshake) ||
        second + 1 == value.size()) {
        *error = name + ": give SPEED:HANDSHAKE:" + (text ? "TEXT" : "FILE") +
                 ", SPEED 2-115200, HANDSHAKE 0-3";
        return false;
    }
    const std::string rest = value.substr(second + 1);
    if (text) {
        if (!unescape_tail(rest, &line->bytes, error)) {
            error->replace(0, error->find(':'), name);  // the escape's message names --tail
            return false;
        }
        // com1_device tells the two forms apart by whether `file` is empty, so the text form has
        // to clear it.
        line->file.clear();
    } else {
        line->file = rest;
        line->bytes.clear();
    }
    line->on = true;
    line->speed = static_cast<uint32_t>(speed);
    line->handshake = static_cast<int>(handshake);
    return true;
}

bool apply_ymodem_send(const std::string& name, const std::string& value, Reading& r,
                       std::string* error) {
    // Without a slash, npos + 1 wraps to 0 and the whole value is the name. "out/a.txt" gives
    // "a.txt", and a path that ends in a slash gives an empty name, which is refused.
    const std::string base = value.substr(value.find_last_of('/') + 1);
    if (base.empty()) {
        *error = name + ": give FILE, a file on the host";
        return false;
    }
    // Each use appends one file, so the batch keeps the command line's order; `data` stays empty
    // at this stage.
    r.options->ymodem.send.push_back(YmodemFile{value, base, {}});
    return true;
}

bool apply_ymodem_receive(const std::string& name, const std::string& value, Reading& r,
                          std::string* error) {
    // Three characters are the least that hold the letter, the colon and a folder name; the letter
    // must be upper case.
    if (value.size() < 3 || (value[0] != 'C' && value[0] != 'G') || value[1] != ':') {
        *error = name + ": give C:DIR or G:DIR, DIR a folder on the host";
        return false;
    }
    r.options->ymodem.receive = true;
    r.options->ymodem.request = value[0];
    r.options->ymodem.receive_dir = value.substr(2);
    return true;
}

bool apply_disk(const std::string&, const std::string& value, Reading& r, std::string*) {
    // Stored as it stands; whether the folder exists is not checked during parsing.
    r.options->disk = value;
    return true;
}

bool apply_capture(const std::string&, const std::string& value, Reading& r, std::string*) {
    r.options->capture = value;
    return true;
}

// Every option by its exact name; what follows the name is "=VALUE" or
// nothing.
const struct Option {
    const char* name;
    Takes takes;
    // Shown both in the usage text and in the messages about a missing value.
    const char* value;  // what the value is, for a message
    // Several names may share a function, which gets the name as typed; apply_line uses it to tell
    // its two options apart.
    Apply apply;
} OPTIONS[] = {
    {"--help", Takes::Nothing, "", apply_help},
    {"-h", Takes::Nothing, "", apply_help},
    {"--carrier", Takes::Nothing, "", apply_carrier},
    {"--trace", Takes::MaybeValue, "FILE", apply_trace},
    {"--tail", Takes::ValueOrNextArg, "TEXT", apply_tail},
    {"--program", Takes::Value, "NAME", apply_program},
    {"--uart", Takes::Value, "N:KIND", apply_uart},
    {"--ier", Takes::Value, "N:HH", apply_ier},
    {"--mcr", Takes::Value, "N:HH", apply_mcr},
    {"--lcr", Takes::Value, "N:HH", apply_lcr},
    {"--divisor", Takes::Value, "N:D", apply_divisor},
    {"--imr", Takes::Value, "HH", apply_imr},
    {"--fifo", Takes::Value, "N:LEVEL[:TEXT]", apply_fifo},
    {"--resident", Takes::Value, "N", apply_resident},
    {"--peer", Takes::Value, "SPEED:HANDSHAKE:COUNT[:SEED]", apply_peer},
    {"--receiver", Takes::Value, "SPEED:HANDSHAKE[:HOLD:EVERY:MS[:SEND[:SEED]]]", apply_receiver},
    {"--latency", Takes::Value, "US:MS[:random[:SEED]]", apply_latency},
    {"--time-limit", Takes::Value, "S", apply_time_limit},
    {"--keys", Takes::Value, "MS:TEXT", apply_keys},
    {"--line-file", Takes::Value, "SPEED:HANDSHAKE:FILE", apply_line},
    {"--line-text", Takes::Value, "SPEED:HANDSHAKE:TEXT", apply_line},
    {"--ymodem-send", Takes::Value, "FILE", apply_ymodem_send},
    {"--ymodem-receive", Takes::Value, "C:DIR or G:DIR", apply_ymodem_receive},
    {"--disk", Takes::Value, "DIR", apply_disk},
    {"--capture", Takes::Value, "FILE", apply_capture},
};

// Where every option is described, once.
constexpr char REFERENCE[] = "docs/KAVREL-SIM.md";

// No abbreviations and no other letter case are accepted. The result points into the static table,
// so it stays valid.
const Option* find_option(const std::string& name) {
    for (const Option& option : OPTIONS) {
        if (name == option.name) return &option;
    }
    return nullptr;
}

}  // namespace

std::string front_end_usage() {
    std::string usage =
        "usage: kavrel-sim [OPTION...] [--] [WORD...]\n"
        "       kavrel-sim --help\n"
        "Runs a program's code on a simulated PC, with a Hayes modem on COM1 unless\n"
        "a device replaces it; the WORDs are the program's command line.\n"
        "Programs (--program=NAME): " +
        program_names() + ".\nOptions:\n";
    // Walks the same table the parser searches, so a new entry shows up in the help by itself.
    for (const Option& option : OPTIONS) {
        usage += "  ";
        usage += option.name;
        // The spelling follows Takes: "--uart=N:KIND", "--trace[=FILE]" or "--tail TEXT".
        switch (option.takes) {
            case Takes::Nothing: break;
            case Takes::Value: usage += std::string("=") + option.value; break;
            case Takes::MaybeValue: usage += std::string("[=") + option.value + "]"; break;
            case Takes::ValueOrNextArg: usage += std::string(" ") + option.value; break;
        }
        usage += "\n";
    }
    return usage + "Every option, device, message and exit status: " + REFERENCE + "\n";
}

// parse_front_end refuses options with more than one device, so after a successful parse the order
// of these tests does not affect the answer.
const char* com1_device(const FrontEndOptions& options) {
    if (options.peer.on) return "--peer";
    if (options.receiver.on) return "--receiver";
    if (options.line.on) return options.line.file.empty() ? "--line-text" : "--line-file";
    if (!options.ymodem.send.empty()) return "--ymodem-send";
    if (options.ymodem.receive) return "--ymodem-receive";
    return nullptr;
}

// Also decodes the text of --fifo, --keys and --line-text. On failure *out keeps what was decoded
// up to the bad escape.
bool unescape_tail(const std::string& text, std::string* out, std::string* error) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        // Steps onto the character after the backslash, and catches a backslash that ends the text
        // before anything past it is read.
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
                // Each digit has its own bounds test, so a text that ends early counts as a bad
                // digit. Exactly two digits are taken: "\x412" gives the byte 0x41 and then the
                // character 2.
                const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    *error = "--tail: \\x needs two hex digits";
                    return false;
                }
                *out += static_cast<char>(high * 16 + low);
                // Moves to the second digit; the loop's own step then passes it.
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
    Reading reading{options};
    bool options_done = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Words and options may be mixed freely. An empty argument, a lone "-" and a negative
        // number are words even before "--", and after it everything is.
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-" || is_negative_number(arg)) {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        // Only the first "=" separates name and value, so a value may contain more of them.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const Option* option = find_option(name);
        if (!option) {
            *error = "unknown option '" + arg + "'";
            return false;
        }
        // Kept apart from value.empty(), because "--tail=" gives an empty text while "--tail"
        // takes the next argument.
        const bool has_value = equals != std::string::npos;
        std::string value = has_value ? arg.substr(equals + 1) : "";
        switch (option->takes) {
            case Takes::Nothing:
                if (has_value) {
                    *error = name + " takes no value";
                    return false;
                }
                break;
            case Takes::Value:
                if (!has_value) {
                    *error = name + " needs =" + option->value;
                    return false;
                }
                break;
            case Takes::MaybeValue:
                // An empty value would look the same to apply_trace as no value at all, so it is
                // refused here.
                if (has_value && value.empty()) {
                    *error = name + "=: no " + option->value;
                    return false;
                }
                break;
            case Takes::ValueOrNextArg:
                if (!has_value) {
                    if (i + 1 >= args.size()) {
                        *error = name + " needs " + option->value;
                        return false;
                    }
                    // Takes the next argument whatever it looks like, so "--tail --carrier" makes
                    // "--carrier" the text; the extra step keeps the loop from reading it again.
                    value = args[++i];
                }
                break;
        }
        // Applied at once and in order, so for options that hold a single value the last one given
        // wins.
        if (!option->apply(name, value, reading, error)) return false;
    }
    // Each bool counts as 0 or 1. Several --ymodem-send files are one batch and count as one
    // device.
    const int devices = options->peer.on + options->receiver.on + options->line.on +
                        !options->ymodem.send.empty() + options->ymodem.receive;
    if (devices > 1) {
        *error =
            "give one of --peer, --receiver, --line-file, --line-text, --ymodem-send and "
            "--ymodem-receive: each is a device on COM1";
        return false;
    }
    // Tests the flag rather than the text, so an empty --tail together with words is refused too.
    if (reading.have_tail && !words.empty()) {
        *error = "give either --tail or WORDs, not both";
        return false;
    }
    if (!reading.have_tail) {
        // Every word gets a space in front, the first included: "a" and "b" give " a b".
        // Backslashes in words are not decoded.
        for (const std::string& word : words) options->tail += " " + word;
    }
    // Comes after both ways of building the tail and counts decoded bytes, so "\x41" counts as
    // one.
    if (options->tail.size() > COMMAND_TAIL_SIZE) {
        *error = "the command tail is longer than " + std::to_string(COMMAND_TAIL_SIZE) + " bytes";
        return false;
    }
    return true;
}

}  // namespace kavrel_sim
