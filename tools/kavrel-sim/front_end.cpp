#include "tools/kavrel-sim/front_end.h"

#include <cstdio>
#include <memory>

#include "driver/driver.h"
#include "examples/rxtest/rxtest.h"
#include "sim/flow_peer.h"

namespace sim {

const char FRONT_END_USAGE[] =
    "usage: kavrel-sim [--program=NAME] [--carrier] [--trace[=FILE]] [--tail TEXT]\n"
    "                  [PORT OPTIONS] [--peer=...] [--latency=...] [WORD...]\n"
    "Runs KAVREL (or RXTEST) on a simulated PC with a Hayes modem on COM1.\n"
    "\n"
    "  WORD...         the command line: the tail is a blank followed by the\n"
    "                  words joined by single blanks (no words: empty tail)\n"
    "  --tail TEXT     the command tail verbatim instead of WORDs; \\t \\r \\n\n"
    "                  \\\\ and \\xHH stand for those bytes\n"
    "  --program=NAME  kavrel (default), or rxtest: RXTEST's receive test,\n"
    "                  'RXTEST port speed handshake count pause'\n"
    "  --carrier       a caller is connected: the modem has a carrier (DCD on)\n"
    "                  and the BBS holds DTR on\n"
    "  --trace[=FILE]  write the trace of the run to standard error or FILE\n"
    "  --help          show this text\n"
    "  --              the arguments after it are WORDs\n"
    "Port options, N is the COM port 1-4, HH a hex byte:\n"
    "  --uart=N:KIND   the controller: 8250 (no scratch), 16450 (default),\n"
    "                  16550a (FIFO), 16550 (FIFO not to be trusted),\n"
    "                  none (no controller: reads give ff)\n"
    "  --ier=N:HH      IER as an earlier program left it\n"
    "  --mcr=N:HH      MCR as an earlier program left it (10: loopback)\n"
    "  --fifo=N:LEVEL[:TEXT]  a 16550A whose FIFO was left on with trigger\n"
    "                  LEVEL (1, 4, 8, 14) and the bytes TEXT unread in it\n"
    "  --resident=N    a resident program owns COM N: its handler on the\n"
    "                  port's vector, its line unmasked, IER 01 and OUT2 on\n"
    "Line and machine:\n"
    "  --peer=SPEED:HANDSHAKE:COUNT[:SEED]  instead of the modem, a device on\n"
    "                  COM1 that sends COUNT seeded bytes at SPEED bit/s (8N1)\n"
    "                  once DTR is up, honours HANDSHAKE (0 none, 1 XON/XOFF,\n"
    "                  2 RTS/CTS, 3 both), holds CTS, DSR and DCD on, and then\n"
    "                  sends filler (55) until it hears DONE CR LF; standard\n"
    "                  error gets what it sent and what the controller lost\n"
    "  --latency=US:MS[:random[:SEED]]  something else holds interrupts off\n"
    "                  for US microseconds every MS milliseconds (decimals\n"
    "                  allowed), or at seeded random points MS apart on average\n"
    "  --time-limit=S  stop the program after S virtual seconds, decimals\n"
    "                  allowed (default: a minute, and four times what the\n"
    "                  peer's stream takes)\n"
    "\n"
    "Standard output gets the program's output unchanged; the exit status is\n"
    "its exit code, 3 when the time limit stopped it.  Bad options give exit\n"
    "status 2.\n";

namespace {

// FCR with the FIFO on and the trigger level of index 0-3 (1, 4, 8, 14).
unsigned uart_fcr_on(unsigned level_index) { return 0x01u | level_index << 6; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An argument that starts with '-' and is still a word: a negative number.
bool is_negative_number(const std::string& arg) {
    return arg.size() > 1 && arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

// "N:REST" with N 1-4: the index 0-3 and REST.
bool port_argument(const std::string& name, const std::string& value, int* index, std::string* rest,
                   std::string* error) {
    if (value.size() < 2 || value[0] < '1' || value[0] > '4' || value[1] != ':') {
        *error = name + ": give N:..., N a COM port 1-4";
        return false;
    }
    *index = value[0] - '1';
    *rest = value.substr(2);
    return true;
}

bool hex_byte(const std::string& name, const std::string& text, uint8_t* out, std::string* error) {
    const int high = text.size() == 2 ? hex_digit(text[0]) : -1;
    const int low = text.size() == 2 ? hex_digit(text[1]) : -1;
    if (high < 0 || low < 0) {
        *error = name + ": give a hex byte HH";
        return false;
    }
    *out = static_cast<uint8_t>(high * 16 + low);
    return true;
}

// One of the port options: false with a message on a bad value.
bool port_option(const std::string& arg, FrontEndOptions* options, std::string* error) {
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    int index = 0;
    std::string rest;
    if (name == "--resident") {
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if (value.size() != 1 || value[0] < '1' || value[0] > '4') {
            *error = "--resident: give a COM port 1-4";
            return false;
        }
        options->resident_com = value[0] - '0';
        return true;
    }
    if (equals == std::string::npos ||
        !port_argument(name, arg.substr(equals + 1), &index, &rest, error)) {
        if (equals == std::string::npos) *error = name + " needs =N:...";
        return false;
    }
    LeftState& left = options->left[index];
    if (name == "--uart") {
        static const struct {
            const char* name;
            UartKind kind;
        } kinds[] = {{"8250", UartKind::Uart8250},
                     {"16450", UartKind::Uart16450},
                     {"16550a", UartKind::Uart16550A},
                     {"16550", UartKind::Uart16550},
                     {"none", UartKind::Absent}};
        for (const auto& k : kinds) {
            if (rest == k.name) {
                options->kinds[index] = k.kind;
                return true;
            }
        }
        *error = "--uart: KIND is 8250, 16450, 16550a, 16550 or none";
        return false;
    }
    if (name == "--ier") return hex_byte(name, rest, &left.ier, error);
    if (name == "--mcr") return hex_byte(name, rest, &left.mcr, error);
    // --fifo
    const size_t colon = rest.find(':');
    const std::string level = rest.substr(0, colon);
    static const char* const levels[4] = {"1", "4", "8", "14"};
    for (uint8_t i = 0; i < 4; ++i) {
        if (level != levels[i]) continue;
        left.fcr = static_cast<uint8_t>(uart_fcr_on(i));
        options->kinds[index] = UartKind::Uart16550A;
        left.unread.clear();
        return colon == std::string::npos ||
               unescape_tail(rest.substr(colon + 1), &left.unread, error);
    }
    *error = "--fifo: LEVEL is 1, 4, 8 or 14";
    return false;
}

// A decimal number of at most 18 digits: false unless `text` is one.
bool whole_number(const std::string& text, uint64_t* out) {
    if (text.empty() || text.size() > 18) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

// Milliseconds with up to six decimals, in nanoseconds.
bool milliseconds(const std::string& text, uint64_t* ns) {
    const size_t point = text.find('.');
    uint64_t whole = 0, fraction = 0;
    const std::string decimals = point == std::string::npos ? "" : text.substr(point + 1);
    if (!whole_number(text.substr(0, point), &whole) || decimals.size() > 6 ||
        (point != std::string::npos && !whole_number(decimals, &fraction))) {
        return false;
    }
    for (size_t i = decimals.size(); i < 6; ++i) fraction *= 10;
    *ns = whole * 1000000 + fraction;
    return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

bool peer_option(const std::string& value, PeerOptions* peer, std::string* error) {
    const std::vector<std::string> parts = split(value, ':');
    uint64_t speed = 0, handshake = 0;
    if (parts.size() < 3 || parts.size() > 4 || !whole_number(parts[0], &speed) || speed < 2 ||
        speed > 115200 || !whole_number(parts[1], &handshake) || handshake > 3 ||
        !whole_number(parts[2], &peer->count) || peer->count == 0 ||
        (parts.size() == 4 && !whole_number(parts[3], &peer->seed))) {
        *error =
            "--peer: give SPEED:HANDSHAKE:COUNT[:SEED], SPEED 2-115200, HANDSHAKE 0-3, "
            "COUNT at least 1";
        return false;
    }
    peer->on = true;
    peer->speed = static_cast<uint32_t>(speed);
    peer->handshake = static_cast<int>(handshake);
    return true;
}

bool latency_option(const std::string& value, LatencyOptions* latency, std::string* error) {
    const std::vector<std::string> parts = split(value, ':');
    if (parts.size() < 2 || parts.size() > 4 || !whole_number(parts[0], &latency->hold_us) ||
        latency->hold_us == 0 || !milliseconds(parts[1], &latency->every_ns) ||
        latency->every_ns == 0 || (parts.size() >= 3 && parts[2] != "random") ||
        (parts.size() == 4 && !whole_number(parts[3], &latency->seed))) {
        *error = "--latency: give US:MS or US:MS:random[:SEED], US and MS above 0";
        return false;
    }
    latency->random = parts.size() >= 3;
    return true;
}

}  // namespace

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
                const int high = i + 1 < text.size() ? hex_digit(text[i + 1]) : -1;
                const int low = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
                if (high < 0 || low < 0) {
                    *error = "--tail: \\x needs two hex digits";
                    return false;
                }
                *out += static_cast<char>(high * 16 + low);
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

Config front_end_config(const FrontEndOptions& options) {
    Config config;
    config.carrier = options.carrier;
    for (int i = 0; i < 4; ++i) {
        config.kinds[i] = options.kinds[i];
        config.left[i] = options.left[i];
    }
    // A BBS holds DTR on during a call.
    if (options.carrier) config.left[config.modem_com - 1].mcr |= 0x01;
    if (options.peer.on) {
        // The peer replaces the modem; like a null-modem cable wired for a
        // carrier, it holds CTS, DSR and DCD on.
        config.modem_com = 0;
        config.lines[0] = LineInputs{true, true, false, true};
    }
    if (options.latency.hold_us != 0) {
        config.hold_off_ns = options.latency.hold_us * 1000;
        config.hold_off_every_ns = options.latency.every_ns;
        config.hold_off_random = options.latency.random;
        config.hold_off_seed = options.latency.seed;
    }
    config.time_limit_ns =
        options.time_limit_ns != 0 ? options.time_limit_ns : default_time_limit_ns(options);
    if (options.resident_com != 0) {
        const int line = options.resident_com % 2 == 1 ? 4 : 3;  // COM1, COM3: 4; COM2, COM4: 3
        LeftState& left = config.left[options.resident_com - 1];
        left.ier |= 0x01;
        left.mcr |= 0x08;
        config.resident_vector = static_cast<uint8_t>(8 + line);
        config.power_on_imr = static_cast<uint8_t>(config.power_on_imr & ~(1u << line));
    }
    return config;
}

bool parse_front_end(const std::vector<std::string>& args, FrontEndOptions* options,
                     std::string* error) {
    *options = FrontEndOptions{};
    bool have_tail = false;
    bool options_done = false;
    std::vector<std::string> words;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (options_done || arg.empty() || arg[0] != '-' || arg == "-" || is_negative_number(arg)) {
            words.push_back(arg);
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help" || arg == "-h") {
            options->help = true;
        } else if (arg == "--carrier") {
            options->carrier = true;
        } else if (arg == "--trace") {
            options->trace = true;
            options->trace_file.clear();
        } else if (arg.compare(0, 8, "--trace=") == 0) {
            options->trace = true;
            options->trace_file = arg.substr(8);
            if (options->trace_file.empty()) {
                *error = "--trace=: no file name";
                return false;
            }
        } else if (arg.compare(0, 7, "--uart=") == 0 || arg.compare(0, 6, "--ier=") == 0 ||
                   arg.compare(0, 6, "--mcr=") == 0 || arg.compare(0, 7, "--fifo=") == 0 ||
                   arg.compare(0, 10, "--resident") == 0) {
            if (!port_option(arg, options, error)) return false;
        } else if (arg.compare(0, 10, "--program=") == 0) {
            const std::string name = arg.substr(10);
            if (name == "kavrel") {
                options->program = Program::Kavrel;
            } else if (name == "rxtest") {
                options->program = Program::Rxtest;
            } else {
                *error = "--program: NAME is kavrel or rxtest";
                return false;
            }
        } else if (arg.compare(0, 7, "--peer=") == 0) {
            if (!peer_option(arg.substr(7), &options->peer, error)) return false;
        } else if (arg.compare(0, 10, "--latency=") == 0) {
            if (!latency_option(arg.substr(10), &options->latency, error)) return false;
        } else if (arg.compare(0, 13, "--time-limit=") == 0) {
            // Seconds read as milliseconds, then scaled: the same decimals.
            uint64_t scaled = 0;
            if (!milliseconds(arg.substr(13), &scaled) || scaled == 0) {
                *error = "--time-limit: give seconds above 0";
                return false;
            }
            options->time_limit_ns = scaled * 1000;
        } else if (arg == "--tail" || arg.compare(0, 7, "--tail=") == 0) {
            std::string text;
            if (arg == "--tail") {
                if (i + 1 >= args.size()) {
                    *error = "--tail needs TEXT";
                    return false;
                }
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
    if (options->tail.size() > 127) {
        *error = "the command tail is longer than 127 bytes";
        return false;
    }
    return true;
}

uint64_t default_time_limit_ns(const FrontEndOptions& options) {
    uint64_t limit = 60 * 1000000000ull;
    if (options.peer.on) {
        const uint64_t character = 10 * 1000000000ull / options.peer.speed;
        limit += 4 * (options.peer.count + FlowPeerOptions{}.pad_limit) * character;
    }
    return limit;
}

namespace {

uint32_t crc32(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : bytes) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

}  // namespace

FrontEndRun run_front_end(const FrontEndOptions& options) {
    power_on(front_end_config(options));
    std::unique_ptr<FlowPeer> peer;
    if (options.peer.on) {
        FlowPeerOptions p;
        p.xon_xoff = options.peer.handshake == 1 || options.peer.handshake == 3;
        p.rts_cts = options.peer.handshake >= 2;
        p.seed = options.peer.seed;
        p.total = options.peer.count;
        p.speed = options.peer.speed;
        p.wait_for_dtr = true;
        p.pad_until = "DONE\r\n";
        peer = std::make_unique<FlowPeer>(machine(), 1, p);
        peer->start();
    }
    const ProgramEntry entry = options.program == Program::Rxtest ? rxtest_main : kavrel_main;
    FrontEndRun run;
    try {
        run.exit_code = run_program(entry, options.tail);
    } catch (const TimeLimit&) {
        run.timed_out = true;
        run.exit_code = 3;
    }
    if (peer) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "peer: %llu bytes sent, CRC-32 %08X, %llu filler; COM1: %llu overruns; "
                      "interrupts held off %llu times",
                      static_cast<unsigned long long>(peer->stream().size()),
                      static_cast<unsigned>(crc32(peer->stream())),
                      static_cast<unsigned long long>(peer->padded()),
                      static_cast<unsigned long long>(machine().overruns()),
                      static_cast<unsigned long long>(machine().holds()));
        run.summary = line;
    }
    return run;
}

}  // namespace sim
