// kavrel-modem's side of the TCP connection: the signals that end a run,
// the loopback listener and its port file, waiting for DOSBox, and the
// session that feeds DOSBox's stream into the modem and sends its answers
// back.
//
// Nothing here blocks: every wait is one ppoll that SIGTERM and SIGINT
// interrupt (they are blocked everywhere else, so none is missed) and that
// ends at the deadline.  Answers wait in a queue of QUEUE_LIMIT bytes for
// the connection to take them; while it is full, no more is read from
// DOSBox, and once the computer has taken nothing of it for STALL_LIMIT it
// is dropped.
#pragma once
#include <netinet/in.h>

#include <string>

#include "tools/kavrel-modem/options.h"
#include "tools/kavrel-modem/timeline.h"

namespace sim {
class HayesModem;
}

namespace modem {

constexpr size_t QUEUE_LIMIT = 64u << 10;
constexpr auto STALL_LIMIT = std::chrono::seconds(2);

// SIGTERM and SIGINT end the run at the next wait; SIGPIPE is ignored (a
// closed peer is a send error).
void catch_signals();

// A socket listening on ADDR and the option's port, and the port it got
// (port 0 asks for any free one); -1 with a message on standard error.
int open_listener(const Options& opt, const in_addr& addr, int* bound_port);

// Writes the port number to PATH; it appears whole (written to a new file
// of its own beside it, then renamed), so a reader polling for it never
// sees half a number.  False with a message on standard error.
bool write_port_file(const std::string& path, int port);

// Waits for DOSBox's one connection until the deadline or a signal.  Gives
// the connection, or -1 with *end saying why there is none.
int wait_for_dosbox(int listener, Clock::time_point deadline, Timeline& timeline, Facts& facts,
                    End* end);

// The session: until DOSBox closes, the deadline passes, a signal comes,
// the computer stops reading or the timeline cannot be written.
End run_session(int fd, Clock::time_point deadline, sim::HayesModem& modem, Timeline& timeline,
                Facts& facts);

}  // namespace modem
