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
// answers go back to DOSBox.  The timeline starts with a line
// "# kavrel-modem timeline: milliseconds since DOSBox connected" and then
// has one line per event, the time T in milliseconds since DOSBox
// connected first (0 before that):
//     T connect 127.0.0.1:40312          DOSBox connected
//     T line CTS=1 DSR=1 (to DOSBox)     the modem's lines, raised at once
//     T line DTR=1 RTS=1 BRK=0           a control frame from DOSBox
//     T rx 41 A gap=N                    a data byte from the computer and the
//                                        ms since the one before (none for
//                                        the first); A is the byte as a
//                                        character, CR, LF, or '.'
//     T tx 0D 0A 4F 4B 0D 0A             bytes the modem sent to the computer
//     T modem off-hook                   the modem's own events
//                                        (sim/hayes_modem.h)
//     T cut the timeline holds 16777216 bytes: no more events
//                                        the timeline is full; only the lines
//                                        below still come
// then one line for how the run ended:
//     T closed                           DOSBox closed the connection
//     T timeout                          the time limit, DOSBox connected
//     T timeout no-connection            the time limit, DOSBox never came
//     T terminated                       SIGTERM or SIGINT
//     T dropped not-reading waiting=N    the computer had not taken the
//                                        modem's answers; N bytes waited
//     T failed                           an error ended the run (said on
//                                        standard error)
// and last the state at the end:
//     T final hook=off-hook DTR=1 RTS=0 rx=10
// followed by a summary in lines starting with '#', also printed on stdout.
// The timeline is handed to the file before every wait, so it is whole up
// to the last thing that happened.
//
// Whatever the computer sends, the memory stays bounded: the summary keeps
// counts and the first bytes, a command line is at most 255 characters,
// and the modem's answers wait in a queue of 64 KiB.  Once that is full no
// more is read until the computer has taken half of it; a computer that
// has not taken all of it 2 s after it filled does not read, and is
// dropped.
//
// The program ends by itself when DOSBox disconnects, after --timeout
// seconds (default 60) in any case, on SIGTERM or SIGINT, and when it drops
// the computer; the final line is written on every path.  Exit code: 0
// when DOSBox disconnected, 2 on the time limit, 3 on a signal, 4 when the
// computer was dropped, 1 on a usage, file or socket error (said on
// standard error: a timeline or port file that cannot be written, both
// options naming one file).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/hayes_modem.h"
#include "tools/kavrel-modem/connection.h"
#include "tools/kavrel-modem/options.h"
#include "tools/kavrel-modem/timeline.h"

namespace {

// Standard output takes the listening line and the summary; false, said on
// standard error, when it cannot.
bool stdout_written() {
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    std::fprintf(stderr, "kavrel-modem: cannot write on standard output: %s\n",
                 std::strerror(errno));
    return false;
}

}  // namespace

// The modem's life: options, listening, one session with DOSBox, the summary.
int main(int argc, char** argv) {
    modem::Options opt;
    in_addr addr{};
    if (!modem::parse_options(argc, argv, &opt)) {
        std::fputs(modem::USAGE, stderr);
        return 1;
    }
    if (opt.help) {
        std::fputs(modem::USAGE, stdout);
        return 0;
    }
    if (!modem::loopback_address(opt.host, &addr)) return 1;
    if (!opt.timeline.empty() && !opt.port_file.empty() &&
        modem::same_file(opt.timeline, opt.port_file)) {
        std::fprintf(stderr,
                     "kavrel-modem: --timeline and --port-file name the same file (%s): give "
                     "each its own\n",
                     opt.timeline.c_str());
        return 1;
    }
    modem::catch_signals();

    int port = -1;
    int listener = modem::open_listener(opt, addr, &port);
    if (listener < 0) return 1;
    modem::Timeline timeline;
    if (!opt.timeline.empty() && !timeline.open(opt.timeline)) return 1;
    if (!opt.port_file.empty() && !modem::write_port_file(opt.port_file, port)) return 1;
    std::printf("kavrel-modem: listening on %s:%d\n", opt.host.c_str(), port);
    if (!stdout_written()) return 1;

    const modem::Clock::time_point deadline =
        modem::Clock::now() + std::chrono::seconds(opt.timeout_s);
    modem::Facts facts;
    sim::HayesModem hayes;
    hayes.on_event = [&](const std::string& e) {
        timeline.event("modem " + e);
        if (e == "off-hook" && facts.off_hook_ms < 0) facts.off_hook_ms = timeline.now_ms();
    };
    modem::End end;
    int fd = modem::wait_for_dosbox(listener, deadline, timeline, facts, &end);
    ::close(listener);
    if (fd >= 0) {
        end = modem::run_session(fd, deadline, hayes, timeline, facts);
        ::close(fd);
    }

    modem::write_final_lines(end, hayes, facts, timeline);
    modem::write_summary(hayes, facts, timeline);
    int code = modem::exit_code(end);
    if (!timeline.flush()) code = 1;
    if (!stdout_written()) code = 1;
    return code;
}
