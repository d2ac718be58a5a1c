// kavrel-modem's side of the TCP connection: the signals that end a run,
// the loopback listener and its port file, waiting for DOSBox, and the
// session that feeds DOSBox's stream into the modem and sends its answers
// back.
#pragma once
#include <netinet/in.h>

#include <string>

#include "tools/kavrel-modem/options.h"
#include "tools/kavrel-modem/timeline.h"

namespace sim {
class HayesModem;
}

namespace modem {

// SIGTERM and SIGINT end the run at the next wait; SIGPIPE is ignored (a
// closed peer is a send error).
void catch_signals();

// A socket listening on ADDR and the option's port, and the port it got
// (port 0 asks for any free one); -1 with a message on standard error.
int open_listener(const Options& opt, const in_addr& addr, int* bound_port);

// Writes the port number to PATH; it appears whole (written aside, then
// renamed), so a reader polling for it never sees half a number.
bool write_port_file(const std::string& path, int port);

// Waits for DOSBox's one connection until the deadline or a signal.  Gives
// the connection, or -1 with *end saying why there is none.
int wait_for_dosbox(int listener, Clock::time_point deadline, Timeline& timeline, Facts& facts,
                    End* end);

// The session: until DOSBox closes, the deadline passes or a signal comes.
End run_session(int fd, Clock::time_point deadline, sim::HayesModem& modem, Timeline& timeline,
                Facts& facts);

}  // namespace modem
