#include "tools/kavrel-modem/connection.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "sim/hayes_modem.h"
#include "tools/kavrel-modem/nullmodem_codec.h"

namespace modem {

namespace {

volatile sig_atomic_t g_signalled = 0;

void on_signal(int) { g_signalled = 1; }

int remaining_ms(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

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

void append(std::vector<uint8_t>* out, const Encoded& e) {
    out->insert(out->end(), e.bytes, e.bytes + e.size);
}

std::string byte_name(uint8_t b) {
    if (b == 0x0D) return "CR";
    if (b == 0x0A) return "LF";
    if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
    return ".";
}

// DOSBox's stream decoded into the modem, and the modem's answers sent back.
class Session {
public:
    Session(int fd, sim::HayesModem& modem, Timeline& timeline, Facts& facts)
        : fd_(fd), modem_(modem), timeline_(timeline), facts_(facts) {}

    End run(Clock::time_point deadline) {
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // CTS and DSR on: the computer may send.
        std::vector<uint8_t> lines;
        append(&lines, encode_lines({true, true}));
        send_all(fd_, lines);
        timeline_.line("line CTS=1 DSR=1 (to DOSBox)");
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
                Decoded d = decoder_.take(buf[i]);
                if (d.kind == Decoded::Kind::Data) data_byte(d.data);
                if (d.kind == Decoded::Kind::Lines) line_frame(d.lines);
                // Answers go out as soon as the modem has them.
                send_answers();
            }
        }
    }

private:
    void line_frame(const ComputerLines& lines) {
        char text[64];
        std::snprintf(text, sizeof text, "line DTR=%d RTS=%d BRK=%d", lines.dtr, lines.rts,
                      lines.brk);
        timeline_.line(text);
        ++facts_.line_frames;
        if (lines.dtr && !facts_.dtr && facts_.first_dtr_on_ms < 0)
            facts_.first_dtr_on_ms = timeline_.now_ms();
        facts_.dtr = lines.dtr;
        facts_.rts = lines.rts;
        modem_.set_dtr(lines.dtr);
    }

    void data_byte(uint8_t b) {
        long long t = timeline_.now_ms();
        char text[64];
        std::snprintf(text, sizeof text, "rx %02X %s", b, byte_name(b).c_str());
        std::string s = text;
        if (last_rx_ms_ >= 0) s += " gap=" + std::to_string(t - last_rx_ms_);
        timeline_.line(s);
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
            append(&out, encode_data(o));
            char hex[8];
            std::snprintf(hex, sizeof hex, " %02X", o);
            shown += hex;
        }
        if (!out.empty()) {
            timeline_.line(shown);
            send_all(fd_, out);
        }
    }

    int fd_;
    sim::HayesModem& modem_;
    Timeline& timeline_;
    Facts& facts_;
    NullmodemDecoder decoder_;
    long long last_rx_ms_ = -1;
};

}  // namespace

void catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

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

int wait_for_dosbox(int listener, Clock::time_point deadline, Timeline& timeline, Facts& facts,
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
                timeline.start();
                char ip[INET_ADDRSTRLEN] = "?";
                inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
                timeline.line(std::string("connect ") + ip + ":" +
                              std::to_string(ntohs(peer.sin_port)));
                facts.connected = true;
            }
        }
    }
    return fd;
}

End run_session(int fd, Clock::time_point deadline, sim::HayesModem& modem, Timeline& timeline,
                Facts& facts) {
    return Session(fd, modem, timeline, facts).run(deadline);
}

}  // namespace modem
