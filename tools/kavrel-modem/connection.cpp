#include "tools/kavrel-modem/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/hayes_modem.h"
#include "tools/kavrel-modem/nullmodem_codec.h"

namespace modem {

namespace {

volatile sig_atomic_t g_signalled = 0;
sigset_t g_wait_mask;  // the mask during a wait: SIGTERM and SIGINT let through

void on_signal(int) { g_signalled = 1; }

using Duration = Clock::duration;

Duration until(Clock::time_point t) {
    const Duration left = t - Clock::now();
    return left < Duration::zero() ? Duration::zero() : left;
}

// One wait on FD for EVENTS, at most LEFT.  Gives the events that came (0
// when the time ran out or a signal came); -1 on an error, said on stderr.
int wait_for(int fd, short events, Duration left) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p{fd, events, 0};
    const int r = ::ppoll(&p, 1, &ts, &g_wait_mask);
    if (r < 0 && errno != EINTR) {
        std::perror("kavrel-modem: ppoll");
        return -1;
    }
    return r > 0 ? p.revents : 0;
}

const char* byte_name(uint8_t b, char* one) {
    if (b == 0x0D) return "CR";
    if (b == 0x0A) return "LF";
    if (b <= 0x20 || b >= 0x7F) return ".";
    one[0] = static_cast<char>(b);
    one[1] = '\0';
    return one;
}

// The bytes for the computer, in order, until the connection takes them.
class SendQueue {
public:
    SendQueue() { bytes_.reserve(2 * QUEUE_LIMIT); }

    size_t size() const { return bytes_.size() - head_; }
    bool empty() const { return size() == 0; }
    void add(const Encoded& e) { bytes_.insert(bytes_.end(), e.bytes, e.bytes + e.size); }

    // Sends what the connection takes now.  Gives the bytes sent, or -1
    // when the connection is gone.
    long send_some(int fd) {
        long sent = 0;
        while (!empty()) {
            const ssize_t n =
                ::send(fd, bytes_.data() + head_, size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) break;
                return -1;
            }
            head_ += static_cast<size_t>(n);
            sent += n;
        }
        if (empty()) {
            bytes_.clear();
            head_ = 0;
        } else if (head_ >= QUEUE_LIMIT) {
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<long>(head_));
            head_ = 0;
        }
        return sent;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;
};

// DOSBox's stream decoded into the modem, and the modem's answers queued
// for it.
class Session {
public:
    Session(int fd, sim::HayesModem& modem, Timeline& timeline, Facts& facts)
        : fd_(fd), modem_(modem), timeline_(timeline), facts_(facts) {}

    End run(Clock::time_point deadline) {
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The system's send buffer is part of the bound: left to itself it
        // grows to megabytes for a computer that reads nothing.
        int send_buffer = static_cast<int>(QUEUE_LIMIT);
        setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &send_buffer, sizeof send_buffer);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        // CTS and DSR on: the computer may send.
        queue_.add(encode_lines({true, true}));
        timeline_.event("line CTS=1 DSR=1 (to DOSBox)");
        End end = loop(deadline);
        facts_.waiting = queue_.size();
        return end;
    }

private:
    End loop(Clock::time_point deadline) {
        for (;;) {
            if (g_signalled) return End::Signal;
            if (queue_.send_some(fd_) < 0) return End::Closed;
            if (held_ && queue_.size() <= QUEUE_LIMIT / 2) held_ = false;
            if (queue_.empty()) filled_ = false;
            take_pending();
            // Written as it goes: the timeline is whole up to every wait.
            if (!timeline_.flush()) return End::Failed;
            Duration left = until(deadline);
            if (left == Duration::zero()) return End::Timeout;
            if (filled_) {
                const Duration stall = until(filled_at_ + STALL_LIMIT);
                if (stall == Duration::zero()) return End::Dropped;
                if (stall < left) left = stall;
            }
            const short events =
                static_cast<short>((held_ ? 0 : POLLIN) | (queue_.empty() ? 0 : POLLOUT));
            const int revents = wait_for(fd_, events, left);
            if (revents < 0) return End::Failed;
            if (revents & POLLIN) {
                if (!receive()) return End::Closed;
            } else if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return End::Closed;
            }
        }
    }

    // Reads what DOSBox sent; false once it has closed the connection.
    bool receive() {
        const ssize_t n = ::recv(fd_, buf_, sizeof buf_, 0);
        if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
        if (n == 0) return false;
        pos_ = 0;
        len_ = static_cast<size_t>(n);
        return true;
    }

    bool pending_empty() const { return pos_ == len_; }

    // Feeds the bytes read into the modem until the queue is full.
    void take_pending() {
        while (!held_ && !pending_empty()) {
            const Decoded d = decoder_.take(buf_[pos_++]);
            if (d.kind == Decoded::Kind::Data) data_byte(d.data);
            if (d.kind == Decoded::Kind::Lines) line_frame(d.lines);
            queue_answers();
            if (queue_.size() >= QUEUE_LIMIT) {
                held_ = true;
                if (!filled_) filled_at_ = Clock::now();
                filled_ = true;
            }
        }
    }

    void line_frame(const ComputerLines& lines) {
        char text[64];
        std::snprintf(text, sizeof text, "line DTR=%d RTS=%d BRK=%d", lines.dtr, lines.rts,
                      lines.brk);
        timeline_.event(text);
        if (lines.dtr && !facts_.dtr && facts_.first_dtr_on_ms < 0)
            facts_.first_dtr_on_ms = timeline_.now_ms();
        facts_.dtr = lines.dtr;
        facts_.rts = lines.rts;
        modem_.set_dtr(lines.dtr);
    }

    // The rx line comes before the modem's events that the byte causes.
    void data_byte(uint8_t b) {
        const long long gap = facts_.note_rx(b, timeline_.now_ms());
        if (timeline_.takes_events()) {
            char one[2];
            char text[64];
            if (gap >= 0) {
                std::snprintf(text, sizeof text, "rx %02X %s gap=%lld", b, byte_name(b, one), gap);
            } else {
                std::snprintf(text, sizeof text, "rx %02X %s", b, byte_name(b, one));
            }
            timeline_.event(text);
        }
        modem_.receive_from_dte(b);
    }

    // What the modem has for the computer: into the queue, and one `tx`
    // line.
    void queue_answers() {
        shown_.clear();
        uint8_t o;
        while (modem_.pop_to_dte(&o)) {
            queue_.add(encode_data(o));
            char hex[4];
            std::snprintf(hex, sizeof hex, " %02X", o);
            shown_ += hex;
        }
        if (!shown_.empty()) {
            shown_.insert(0, "tx");
            timeline_.event(shown_);
        }
    }

    int fd_;
    sim::HayesModem& modem_;
    Timeline& timeline_;
    Facts& facts_;
    NullmodemDecoder decoder_;
    SendQueue queue_;
    bool held_ = false;    // the queue was full: DOSBox's stream waits
    bool filled_ = false;  // the queue was full and has not been empty since
    Clock::time_point filled_at_{};
    uint8_t buf_[4096];
    size_t pos_ = 0, len_ = 0;  // bytes of buf_ not yet taken
    std::string shown_;
};

}  // namespace

void catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTERM);
    sigaddset(&both, SIGINT);
    sigprocmask(SIG_BLOCK, &both, &g_wait_mask);
    sigdelset(&g_wait_mask, SIGTERM);
    sigdelset(&g_wait_mask, SIGINT);
}

int open_listener(const Options& opt, const in_addr& addr, int* bound_port) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        std::perror("kavrel-modem: socket");
        return -1;
    }
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // What the system holds of DOSBox's stream is bounded too (the
    // connection takes this size from the listener).
    int receive_buffer = static_cast<int>(QUEUE_LIMIT);
    setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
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
    // A name of its own (mkstemp creates it new), so that no other file
    // is ever written over on the way.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(&tmp[0]);
    bool ok = fd >= 0;
    if (ok) {
        char text[16];
        const int n = std::snprintf(text, sizeof text, "%d\n", port);
        ok = ::write(fd, text, static_cast<size_t>(n)) == n;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::chmod(tmp.c_str(), 0644) == 0 && std::rename(tmp.c_str(), path.c_str()) == 0;
        if (!ok) {
            const int error = errno;
            ::unlink(tmp.c_str());
            errno = error;
        }
    }
    if (!ok) {
        std::fprintf(stderr, "kavrel-modem: cannot write the port file %s: %s\n", path.c_str(),
                     std::strerror(errno));
    }
    return ok;
}

int wait_for_dosbox(int listener, Clock::time_point deadline, Timeline& timeline, Facts& facts,
                    End* end) {
    for (;;) {
        if (g_signalled) {
            *end = End::Signal;
            return -1;
        }
        const Duration left = until(deadline);
        if (left == Duration::zero()) {
            *end = End::Timeout;
            return -1;
        }
        const int revents = wait_for(listener, POLLIN, left);
        if (revents < 0) {
            *end = End::Failed;
            return -1;
        }
        if (!(revents & POLLIN)) continue;
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        const int fd = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (fd < 0) continue;
        timeline.start();
        char ip[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        timeline.event(std::string("connect ") + ip + ":" + std::to_string(ntohs(peer.sin_port)));
        facts.connected = true;
        return fd;
    }
}

End run_session(int fd, Clock::time_point deadline, sim::HayesModem& modem, Timeline& timeline,
                Facts& facts) {
    return Session(fd, modem, timeline, facts).run(deadline);
}

}  // namespace modem
