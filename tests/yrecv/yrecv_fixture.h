// What YRECV's host tests share: the simulated PC with COM1 on a line, a
// run of YRECV on it, and checks of the simulated disk afterwards.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "sim/machine.h"
#include "sim/ymodem_sender.h"

namespace yrecv_test {

using ymodem_peer::MS;
using ymodem_peer::Sender;
using ymodem_peer::SentFile;

inline sim::Machine& m() { return sim::machine(); }

// The BIOS tick: 65536 every hour.
constexpr uint64_t TICK_NS = 3600'000'000'000 / 65536;

// COM1 with a line (no modem): CTS, DSR and DCD on.  The trace is emptied
// every 50 ms of virtual time: YRECV polls the line, and long waits would
// otherwise fill memory.  A tick read costs 50 us (a slow BIOS) so that the
// waits of many seconds take fewer polls; YRECV reads the clock only when
// no byte is waiting, so it still keeps up with 115200 bit/s.
void power_on(bool keep_disk = false);

uint8_t run_yrecv(const std::string& arguments);

std::vector<uint8_t> random_bytes(size_t count, uint64_t seed);

std::string file_text(const std::vector<uint8_t>& bytes);

// Files of 0, 1, 127, 128, 129, 1023, 1024, 1025 and 5000 bytes.
std::vector<SentFile> standard_batch();

// FIRST.BIN (1500 bytes) and SECOND.BIN (5000).
std::vector<SentFile> two_files();

// The name as YRECV writes it: upper case.
std::string dos_name(const std::string& name);

// Every file of `files` arrived exactly, and nothing else is in the directory.
void expect_all_arrived(const std::vector<SentFile>& files);

// The files before `broken` arrived; `broken` and later ones are nowhere,
// and no temporary file is left.
void expect_arrived_before(const std::vector<SentFile>& files, size_t broken);

// The simulated disk's directory as a whole, for comparing it.
using Directory = std::map<std::string, std::vector<uint8_t>>;

// What a file already on the disk before YRECV runs holds.
inline const std::vector<uint8_t> OLD_BYTES = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

// YRECV's own files in the first run on a fresh disk: the name the
// simulated disk makes up first, and the work files after it.
constexpr char OWN[] = "00000001";
constexpr char ARRIVING[] = "00000001.YR$";
constexpr char OLD[] = "00000001.YRO";
constexpr char JOURNAL[] = "00000001.YRJ";

// None of YRECV's own files is left on the disk, and no file is open.
void expect_no_own_file();

// YRECV gave up `ticks` timer ticks (give or take one) after the line went
// silent: its CAN CAN came that long after the sender's last byte.
void expect_gave_up_after(const Sender& sender, uint64_t ticks);

}  // namespace yrecv_test
