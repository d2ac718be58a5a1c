// kavrel-modem: a Hayes modem on the far end of DOSBox's nullmodem serial
// port, with a timeline of everything that crossed the line.
//
//   kavrel-modem --port N [--host 127.0.0.1] [--timeline FILE]
//                [--port-file FILE] [--timeout SECONDS]
//   kavrel-modem --help
//
// Listens on a loopback address (port 0: any free port; the chosen port is
// printed and written to --port-file), accepts one connection from DOSBox
// configured with
//     serial1=nullmodem server:127.0.0.1 port:N transparent:0
// and speaks that protocol: from DOSBox come data bytes (0xFF doubled) and
// control frames FF xx (bit 0 RTS, bit 1 DTR, bit 2 break); towards DOSBox
// go data bytes (0xFF doubled) and FF xx frames (bit 0 CTS, bit 1 DSR).
// CTS and DSR are raised as soon as DOSBox connects.
//
// Data bytes feed a sim::HayesModem, DTR changes go to its set_dtr, and its
// answers go back to DOSBox.  The timeline has one line per event, the time
// in milliseconds since DOSBox connected first:
//     T connect 127.0.0.1:40312
//     T line DTR=1 RTS=1 BRK=0
//     T rx 41 A [gap=N]         a data byte from the computer
//     T tx 0D 0A 4F 4B 0D 0A    bytes the modem sent to the computer
//     T modem off-hook          the modem's own events
//     T closed | T timeout | T terminated
//     T final hook=off-hook DTR=1 RTS=0 rx=10
// followed by a summary in lines starting with '#', also printed on stdout.
//
// The program ends by itself when DOSBox disconnects, after --timeout
// seconds (default 60) in any case, and on SIGTERM or SIGINT; the final
// line is written on every path.  Exit code: 0 when DOSBox disconnected,
// 2 on the time limit, 3 on a signal, 1 on a usage or socket error.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/hayes_modem.h"

namespace {

volatile sig_atomic_t g_signalled = 0;

void on_signal(int) { g_signalled = 1; }

using Clock = std::chrono::steady_clock;

struct Options {
    std::string host = "127.0.0.1";
    int port = -1;
    std::string timeline;
    std::string port_file;
    int timeout_s = 60;
    bool help = false;
};

const char USAGE[] =
    "usage: kavrel-modem --port N [--host 127.0.0.1] [--timeline FILE]\n"
    "                    [--port-file FILE] [--timeout SECONDS]\n"
    "       kavrel-modem --help\n"
    "A Hayes modem behind DOSBox's nullmodem serial port (serial1=nullmodem\n"
    "server:HOST port:N transparent:0).\n"
    "  --port N          0-65535; 0 picks a free port (printed, and written to\n"
    "                    --port-file)\n"
    "  --host HOST       a loopback address (127.x.y.z); default 127.0.0.1\n"
    "  --timeline FILE   every event on the line, one line each\n"
    "  --timeout SECONDS 1-3600, default 60: the longest run\n"
    "Exit code: 0 when DOSBox disconnected, 2 on the time limit, 3 on SIGTERM\n"
    "or SIGINT, 1 on a usage or socket error.\n";

bool parse_int(const char* s, int lo, int hi, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help") {
            o->help = true;
            return true;
        }
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--host") {
            o->host = v;
        } else if (a == "--port") {
            if (!parse_int(v, 0, 65535, &o->port)) return false;
        } else if (a == "--timeline") {
            o->timeline = v;
        } else if (a == "--port-file") {
            o->port_file = v;
        } else if (a == "--timeout") {
            if (!parse_int(v, 1, 3600, &o->timeout_s)) return false;
        } else {
            return false;
        }
    }
    return o->port >= 0;
}

std::string byte_name(uint8_t b) {
    if (b == 0x0D) return "CR";
    if (b == 0x0A) return "LF";
    if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
    return ".";
}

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

class Recorder {
public:
    explicit Recorder(const std::string& path) : wanted_(!path.empty()) {
        if (!path.empty()) file_ = std::fopen(path.c_str(), "w");
        if (!path.empty() && !file_) std::perror(path.c_str());
        if (file_)
            std::fputs("# kavrel-modem timeline: milliseconds since DOSBox connected\n", file_);
    }
    ~Recorder() {
        if (file_) std::fclose(file_);
    }
    bool ok() const { return file_ != nullptr || !wanted_; }
    void start() {
        t0_ = Clock::now();
        started_ = true;
    }
    long long now_ms() const {
        if (!started_) return 0;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count();
    }
    void line(const std::string& text) {
        if (!file_) return;
        std::fprintf(file_, "%lld %s\n", now_ms(), text.c_str());
        std::fflush(file_);
    }
    void comment(const std::string& text) {
        if (file_) std::fprintf(file_, "# %s\n", text.c_str());
        std::printf("%s\n", text.c_str());
    }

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

bool send_all(int fd, const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// How the run ended; it decides the last timeline lines and the exit code.
enum class End { Closed, Timeout, Signal };

// Options: the listening address must be a loopback one.
bool loopback_address(const std::string& host, in_addr* addr) {
    if (inet_pton(AF_INET, host.c_str(), addr) != 1 || (ntohl(addr->s_addr) >> 24) != 127) {
        std::fprintf(
            stderr, "kavrel-modem: refusing to listen on %s: only loopback addresses (127.x.x.x)\n",
            host.c_str());
        return false;
    }
    return true;
}

// SIGTERM and SIGINT end the run at the next poll; a closed peer is a
// send error, not a signal.
void catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// Listening: a socket bound to ADDR and the option's port. Gives the socket
// and the port it got (port 0 asks for any free one), or -1.
int open_listener(const Options& opt, const in_addr& addr, int* bound_port) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        std::perror("socket");
        return -1;
    }
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr = addr;
    sin.sin_port = htons(static_cast<uint16_t>(opt.port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&sin), sizeof sin) < 0 ||
        ::listen(listener, 1) < 0) {
        std::fprintf(stderr, "kavrel-modem: cannot listen on %s:%d: %s\n", opt.host.c_str(),
                     opt.port, std::strerror(errno));
        ::close(listener);
        return -1;
    }
    socklen_t len = sizeof sin;
    getsockname(listener, reinterpret_cast<sockaddr*>(&sin), &len);
    *bound_port = ntohs(sin.sin_port);
    return listener;
}

// The port file appears whole (written aside, then renamed), so a reader
// polling for it never sees half a number.
bool write_port_file(const std::string& path, int port) {
    std::string tmp = path + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f || std::fprintf(f, "%d\n", port) < 0 || std::fclose(f) != 0 ||
        std::rename(tmp.c_str(), path.c_str()) != 0) {
        std::perror(path.c_str());
        return false;
    }
    return true;
}

int remaining_ms(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Listening: waits for DOSBox's one connection until the deadline or a
// signal. Gives the connection, or -1 with *end saying why there is none.
int wait_for_dosbox(int listener, Clock::time_point deadline, Recorder& rec, Facts& facts,
                    End* end) {
    int fd = -1;
    while (fd < 0) {
        if (g_signalled) {
            *end = End::Signal;
            break;
        }
        int left = remaining_ms(deadline);
        if (left == 0) break;
        pollfd p{listener, POLLIN, 0};
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno != EINTR) {
            std::perror("poll");
            break;
        }
        if (r > 0) {
            sockaddr_in peer{};
            socklen_t plen = sizeof peer;
            fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &plen);
            if (fd >= 0) {
                rec.start();
                char ip[INET_ADDRSTRLEN] = "?";
                inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
                rec.line(std::string("connect ") + ip + ":" + std::to_string(ntohs(peer.sin_port)));
                facts.connected = true;
            }
        }
    }
    return fd;
}

// The session: DOSBox's byte stream decoded (data bytes, 0xFF doubled, and
// FF xx line frames) into the modem, and the modem's answers sent back.
class Session {
public:
    Session(int fd, sim::HayesModem& modem, Recorder& rec, Facts& facts)
        : fd_(fd), modem_(modem), rec_(rec), facts_(facts) {}

    // Runs until DOSBox closes, the deadline passes or a signal comes.
    End run(Clock::time_point deadline) {
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // CTS and DSR on: the computer may send.
        send_all(fd_, {0xFF, 0x03});
        rec_.line("line CTS=1 DSR=1 (to DOSBox)");
        uint8_t buf[4096];
        for (;;) {
            if (g_signalled) return End::Signal;
            int left = remaining_ms(deadline);
            if (left == 0) return End::Timeout;
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, left);
            if (r < 0) {
                if (errno == EINTR) continue;
                std::perror("poll");
                return End::Closed;
            }
            if (r == 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return End::Closed;
            for (ssize_t i = 0; i < n; ++i) {
                take(buf[i]);
                // Answers go out as soon as the modem has them.
                send_answers();
            }
        }
    }

private:
    void take(uint8_t b) {
        if (escape_) {
            escape_ = false;
            if (b == 0xFF)
                data_byte(b);
            else
                line_frame(b);
        } else if (b == 0xFF) {
            escape_ = true;
        } else {
            data_byte(b);
        }
    }

    void line_frame(uint8_t b) {
        bool rts = b & 0x01, dtr = b & 0x02, brk = b & 0x04;
        char text[64];
        std::snprintf(text, sizeof text, "line DTR=%d RTS=%d BRK=%d", dtr, rts, brk);
        rec_.line(text);
        ++facts_.line_frames;
        if (dtr && !facts_.dtr && facts_.first_dtr_on_ms < 0)
            facts_.first_dtr_on_ms = rec_.now_ms();
        facts_.dtr = dtr;
        facts_.rts = rts;
        modem_.set_dtr(dtr);
    }

    void data_byte(uint8_t b) {
        long long t = rec_.now_ms();
        char text[64];
        std::snprintf(text, sizeof text, "rx %02X %s", b, byte_name(b).c_str());
        std::string s = text;
        if (last_rx_ms_ >= 0) s += " gap=" + std::to_string(t - last_rx_ms_);
        rec_.line(s);
        last_rx_ms_ = t;
        facts_.rx.push_back(b);
        facts_.rx_ms.push_back(t);
        modem_.receive_from_dte(b);
    }

    void send_answers() {
        std::vector<uint8_t> out;
        std::string shown = "tx";
        uint8_t o;
        while (modem_.pop_to_dte(&o)) {
            out.push_back(o);
            if (o == 0xFF) out.push_back(0xFF);
            char hex[8];
            std::snprintf(hex, sizeof hex, " %02X", o);
            shown += hex;
        }
        if (!out.empty()) {
            rec_.line(shown);
            send_all(fd_, out);
        }
    }

    int fd_;
    sim::HayesModem& modem_;
    Recorder& rec_;
    Facts& facts_;
    bool escape_ = false;
    long long last_rx_ms_ = -1;
};

// The timeline's last two lines: how the run ended and the final state.
void write_final_lines(End end, const sim::HayesModem& modem, const Facts& facts, Recorder& rec) {
    switch (end) {
        case End::Closed: rec.line("closed"); break;
        case End::Timeout: rec.line(facts.connected ? "timeout" : "timeout no-connection"); break;
        case End::Signal: rec.line("terminated"); break;
    }
    char text[128];
    std::snprintf(text, sizeof text, "final hook=%s DTR=%d RTS=%d rx=%zu",
                  modem.off_hook() ? "off-hook" : "on-hook", facts.dtr, facts.rts, facts.rx.size());
    rec.line(text);
}

// The summary: what crossed the line, the pauses, DTR and the hook.
void write_summary(const sim::HayesModem& modem, const Facts& facts, Recorder& rec) {
    rec.comment("---- what the modem saw ----");
    if (!facts.connected) {
        rec.comment("DOSBox never connected.");
    } else {
        rec.comment("received " + std::to_string(facts.rx.size()) + " bytes: " + visible(facts.rx));
        if (facts.rx_ms.size() >= 2) {
            long long lo = 0, hi = 0;
            for (size_t i = 1; i < facts.rx_ms.size(); ++i) {
                long long g = facts.rx_ms[i] - facts.rx_ms[i - 1];
                if (i == 1 || g < lo) lo = g;
                if (i == 1 || g > hi) hi = g;
            }
            rec.comment("pauses between bytes: " + std::to_string(lo) + " to " +
                        std::to_string(hi) + " ms");
        }
        rec.comment(facts.first_dtr_on_ms >= 0
                        ? "DTR first raised at " + std::to_string(facts.first_dtr_on_ms) + " ms"
                        : "DTR never raised");
        if (facts.off_hook_ms >= 0)
            rec.comment("modem went off-hook at " + std::to_string(facts.off_hook_ms) + " ms");
    }
    rec.comment(std::string("at the end: modem ") +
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

}  // namespace

// The modem's life: options, listening, one session with DOSBox, the summary.
int main(int argc, char** argv) {
    Options opt;
    in_addr addr{};
    if (!parse_options(argc, argv, &opt)) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    if (opt.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (!loopback_address(opt.host, &addr)) return 1;
    catch_signals();

    int port = -1;
    int listener = open_listener(opt, addr, &port);
    if (listener < 0) return 1;
    Recorder rec(opt.timeline);
    if (!opt.timeline.empty() && !rec.ok()) return 1;
    if (!opt.port_file.empty() && !write_port_file(opt.port_file, port)) return 1;
    std::printf("kavrel-modem: listening on %s:%d\n", opt.host.c_str(), port);
    std::fflush(stdout);

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(opt.timeout_s);
    Facts facts;
    sim::HayesModem modem;
    modem.on_event = [&](const std::string& e) {
        rec.line("modem " + e);
        if (e == "off-hook" && facts.off_hook_ms < 0) facts.off_hook_ms = rec.now_ms();
    };
    End end = End::Timeout;
    int fd = wait_for_dosbox(listener, deadline, rec, facts, &end);
    ::close(listener);
    if (fd >= 0) {
        end = Session(fd, modem, rec, facts).run(deadline);
        ::close(fd);
    }

    write_final_lines(end, modem, facts, rec);
    write_summary(modem, facts, rec);
    return exit_code(end);
}
