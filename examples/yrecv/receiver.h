// What YRECV's files share (yrecv.h has what the tests see too): the
// run's state, the block just received, the file in reception, and the
// steps of block reception, files and batch.
#pragma once
#include <stdint.h>

#include "examples/yrecv/yrecv.h"

namespace yrecv {

constexpr uint8_t NO_ANSWER = 0;

// The run's state.  Everything is set again by yrecv_main, so that the host
// tests can run the program many times in one process.
struct Run {
    int16_t rts_cts;
    uint8_t want;  // what asks for block 0 and the data: WANT_STREAM for YMODEM-G
    volatile int16_t carrier_lost;
    // The block just received.
    uint8_t number;
    uint16_t length;
    uint8_t data[1024];
    // Files.
    bool replace;                             // /R: a file may replace one of the same name
    char own[13];                             // the run's unique name (an empty file)
    char arriving[13], old[13], journal[13];  // its work files, named after it
    uint8_t names;                            // of the batch so far
    char name[MAX_BATCH_NAMES][13];
};
extern Run run;

bool same_name(const char* a, const char* b);
// A name with the extension of one of YRECV's own files.
bool own_file(const char* name);

// --- Block reception (blocks.cpp) --------------------------------------------

constexpr int16_t TIMED_OUT = -1;
constexpr int16_t CARRIER_GONE = -2;
constexpr int16_t ESCAPED = -3;  // Esc pressed (escape_pressed)

void on_carrier_lost();
bool streaming();

// BAD: a block damaged (or a byte that starts none); CUT: a block that
// stopped for BYTE_TICKS before its end; LOST: the carrier; STOPPED: Esc.
enum Outcome : uint8_t { BLOCK, END_OF_FILE, SENDER_CANCELLED, BAD, CUT, SILENT, LOST, STOPPED };

// Sends one answer (with RTS/CTS only once CTS is on, within BYTE_TICKS:
// a peer gone away may leave CTS off and the carrier on).
void send(uint8_t byte);
// Ends the exchange from our side: CAN CAN.
void cancel();
// Takes bytes until the line has been silent for PURGE_TICKS, then
// empties the ring.
void purge();
// Receives one block into `run`, waiting at most `wait_ticks` for its first
// byte and BYTE_TICKS for each of the others.
Outcome receive_block(uint16_t wait_ticks);

// --- Files (files.cpp) -------------------------------------------------------

// Why a file did not arrive, or why the batch ended early.
inline constexpr char ERRORS_TEXT[] = "line lost (too many errors)";
inline constexpr char CARRIER_TEXT[] = "carrier lost";
inline constexpr char SENDER_TEXT[] = "cancelled by the sender";
inline constexpr char DISK_TEXT[] = "disk error";
inline constexpr char SEQUENCE_TEXT[] = "block out of sequence";
inline constexpr char STREAM_TEXT[] = "line error (YMODEM-G cannot resend)";
inline constexpr char REPEAT_TEXT[] = "no progress (a block repeated)";
inline constexpr char LONGER_TEXT[] = "longer than its size";

struct File {
    char shown[41];  // the name as printed
    char dos_name[13];
    const char* refusal;  // why the file is not taken at all, or nullptr
    bool replacing;       // with /R: a file of that name is there
    bool sized;           // block 0 gave the size
    uint32_t size;
    uint32_t written;
    int16_t handle;  // of run.arriving; -1 when not open
    bool created;    // run.arriving is this file's
};

// Reads block 0 into `file`.  Returns false for the empty block 0 that
// ends the batch.
bool read_header(File& file);
// The data of a block that follows the ones before it.  False on a disk
// error.
bool store(File& file);
// Why a file of this name is not taken at all, or nullptr.
const char* refusal(File& file);
// Closes and deletes the arriving file of a file that did not arrive.
void discard(File& file);
// Puts a complete file under its own name.  Returns nullptr when it is
// there, else why not.
const char* keep(File& file);
void print_file(const File& file, const char* failure);
// Makes the run's unique name (run.own, an empty file in the folder) and
// its work files' names after it.  False when none can be made.
bool make_work_names();
// Deletes the run's empty file: its name is free again.
void free_unique_name();
// Puts right what runs that DOS ended while they replaced a file left in
// the folder (their journals).  False when the disk fails.
bool clean_up();

// --- The batch (batch.cpp) ---------------------------------------------------

enum FileResult : uint8_t { FILE_ARRIVED, BATCH_END, BATCH_FAILED };

// Why the batch failed with no file in progress, or nullptr.
extern const char* batch_failure;

// Receives one file of the batch, from its block 0 to its EOT, and prints
// its line.  `first`: nothing has come from the sender yet.
FileResult receive_file(bool first);

}  // namespace yrecv
