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
#include <unistd.h>

#include <cstdio>

#include "sim/hayes_modem.h"
#include "tools/kavrel-modem/connection.h"
#include "tools/kavrel-modem/options.h"
#include "tools/kavrel-modem/timeline.h"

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
    modem::catch_signals();

    int port = -1;
    int listener = modem::open_listener(opt, addr, &port);
    if (listener < 0) return 1;
    modem::Timeline timeline(opt.timeline);
    if (!opt.timeline.empty() && !timeline.ok()) return 1;
    if (!opt.port_file.empty() && !modem::write_port_file(opt.port_file, port)) return 1;
    std::printf("kavrel-modem: listening on %s:%d\n", opt.host.c_str(), port);
    std::fflush(stdout);

    const modem::Clock::time_point deadline =
        modem::Clock::now() + std::chrono::seconds(opt.timeout_s);
    modem::Facts facts;
    sim::HayesModem hayes;
    hayes.on_event = [&](const std::string& e) {
        timeline.line("modem " + e);
        if (e == "off-hook" && facts.off_hook_ms < 0) facts.off_hook_ms = timeline.now_ms();
    };
    modem::End end = modem::End::Timeout;
    int fd = modem::wait_for_dosbox(listener, deadline, timeline, facts, &end);
    ::close(listener);
    if (fd >= 0) {
        end = modem::run_session(fd, deadline, hayes, timeline, facts);
        ::close(fd);
    }

    modem::write_final_lines(end, hayes, facts, timeline);
    modem::write_summary(hayes, facts, timeline);
    return modem::exit_code(end);
}
