// kavrel-sim's command line: the options it takes and their reading.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/uart_model.h"
#include "tools/kavrel-sim/programs.h"
#include "tools/kavrel-sim/receiver.h"

namespace kavrel_sim {

// The text of --help, with the programs of the registry.
std::string front_end_usage();

// --peer: a device on COM1 that streams `count` seeded bytes at `speed`
// bit/s as soon as the program raises DTR, honours flow control
// `handshake` (0 none, 1 XON/XOFF, 2 RTS/CTS, 3 both), and holds CTS, DSR
// and DCD on.  It replaces the modem.
struct PeerOptions {
    bool on = false;
    uint32_t speed = 0;
    int handshake = 0;
    uint64_t count = 0;
    uint64_t seed = 1;
};

// --latency: something else holds interrupts off for `hold_us` every
// `every_ns`, or at random points that far apart on average (Config's
// hold_off_*).
struct LatencyOptions {
    uint64_t hold_us = 0;
    uint64_t every_ns = 0;
    bool random = false;
    uint64_t seed = 1;
};

// --keys=MS:TEXT: the keys of TEXT wait on the keyboard (standard input, the
// console) from MS virtual milliseconds on.
struct TypedKeys {
    uint64_t time_ns = 0;
    std::string keys;
};

// --line-file=SPEED:HANDSHAKE:FILE or --line-text=SPEED:HANDSHAKE:TEXT: a
// device on COM1 that sends the bytes of FILE (read before the run) or of
// TEXT at `speed` bit/s once the program has raised DTR, honouring
// `handshake` as --peer does, and holds CTS, DSR and DCD on.  It replaces
// the modem.
struct LineOptions {
    bool on = false;
    uint32_t speed = 0;
    int handshake = 0;
    std::string file;   // --line-file: read into `bytes` by read_host_files
    std::string bytes;  // what the device sends
};

// --ymodem-send=FILE (again for each file) and --ymodem-receive=C:DIR or
// G:DIR: the YMODEM sender or receiver on COM1 (sim/ymodem_sender.h,
// sim/ymodem_receiver.h), each replacing the modem.
struct YmodemFile {
    std::string path;           // on the host
    std::string name;           // as block 0 gives it: the path's last part
    std::vector<uint8_t> data;  // read by read_host_files
};
struct YmodemOptions {
    std::vector<YmodemFile> send;  // the sender's batch, in order
    bool receive = false;
    char request = 'C';       // the receiver asks with C (YMODEM) or G (YMODEM-G)
    std::string receive_dir;  // where the files it received are written
};

struct FrontEndOptions {
    bool help = false;
    bool carrier = false;    // --carrier: the modem has a carrier
    bool trace = false;      // --trace or --trace=FILE
    std::string trace_file;  // empty: standard error
    std::string tail;        // the command tail, as DOS puts it at PSP 0x81 (no CR)
    // --uart, --ier, --mcr, --lcr, --divisor, --fifo: the controllers of COM1-COM4 and what an
    // earlier program left in them.
    sim::UartKind kinds[4] = {sim::UartKind::Uart16450, sim::UartKind::Uart16450,
                              sim::UartKind::Uart16450, sim::UartKind::Uart16450};
    sim::LeftState left[4];
    bool imr_given = false;  // --imr: the 8259's mask as the BIOS or a program left it
    uint8_t imr = 0;
    int resident_com = 0;            // --resident=N: a resident handler owns COM N's line
    std::string program = "kavrel";  // --program: a name of the registry (programs.h)
    PeerOptions peer;
    ReceiverOptions receiver;  // --receiver
    LatencyOptions latency;
    LineOptions line;             // --line-file, --line-text
    YmodemOptions ymodem;         // --ymodem-send, --ymodem-receive
    std::string disk;             // --disk=DIR: the program's current directory
    std::string capture;          // --capture=FILE: what the program sent on COM1
    uint64_t disk_bytes = 0;      // the --disk folder's files (read_host_files), for the time limit
    uint64_t time_limit_ns = 0;   // --time-limit, in virtual time; 0: the default
    std::vector<TypedKeys> keys;  // --keys, in the order given
};

// The device that replaces the modem on COM1, if any: "--peer",
// "--receiver", "--line-file" (or "--line-text"), "--ymodem-send",
// "--ymodem-receive"; nullptr for none.
const char* com1_device(const FrontEndOptions& options);

// Reads the arguments after the program name.  On a bad one, returns false
// with a message in *error.
bool parse_front_end(const std::vector<std::string>& args, FrontEndOptions* options,
                     std::string* error);

// Decodes the escapes \t \r \n \\ and \xHH of a --tail TEXT; false on a bad
// escape, with a message in *error.
bool unescape_tail(const std::string& text, std::string* out, std::string* error);

}  // namespace kavrel_sim
