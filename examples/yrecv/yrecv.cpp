// YRECV: receives a YMODEM batch through the serial port layer.
//
// The exchange, per file: the receiver sends 'C'; the sender answers with
// block 0 (name, NUL, size in decimal, ...), which the receiver ACKs and
// follows with another 'C'; then come the data blocks 1, 2, ... (the number
// wraps at 256), each ACKed or NAKed; then EOT, which the receiver NAKs once
// and ACKs when it comes again.  An empty block 0 ends the batch.  A block
// is SOH (128 bytes) or STX (1024 bytes), its number, the number's
// complement, the data and the CRC-16 of the data, high byte first.
//
// YMODEM-G is the same exchange with 'G' for 'C', except that the sender
// streams the data blocks without waiting for an ACK: the receiver sends
// none, and since nothing can be sent again, the first damaged, missing or
// out-of-order block ends the batch.  It needs an error-free line, and
// RTS/CTS so that the receiver can hold the stream while DOS writes.
//
// Each file is written to a file of YRECV's own (ARRIVING_NAME, created only
// if no file has that name) and renamed to its own name only when all of it
// has arrived and is closed, before the last EOT is ACKed; on any failure
// that file is deleted, so a file under its own name is always complete.
// YRECV never replaces or deletes a file it did not create, unless the
// command line says /R; a file it refuses or cannot keep is answered with
// CAN CAN, never with the ACK that tells a sender it was delivered.
#include "examples/yrecv/yrecv.h"

#include "console/console.h"
#include "hw/file_services.h"
#include "hw/platform.h"
#include "serial/carrier_event.h"
#include "serial/serial.h"

namespace yrecv {

namespace {

bool same_letters(const char* name, uint8_t length, const char* device) {
    for (uint8_t i = 0; i < length; ++i) {
        if (name[i] != device[i]) return false;
    }
    return device[length] == 0;
}

// A base name that DOS takes as a device, whatever the extension.
bool device_name(const char* base, uint8_t length) {
    static const char* const DEVICES[] = {"CON", "AUX", "NUL", "PRN", "CLOCK$"};
    for (const char* device : DEVICES) {
        if (same_letters(base, length, device)) return true;
    }
    return length == 4 && base[3] >= '1' && base[3] <= '9' &&
           (same_letters(base, 3, "COM") || same_letters(base, 3, "LPT"));
}

// Characters DOS takes in a file name, besides letters and digits.
bool name_character(uint8_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return true;
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p) {
        if (c == static_cast<uint8_t>(*p)) return true;
    }
    return false;
}

// One of YRECV's own files, for any port.
bool own_file(const char* name) {
    static const char* const OWN[] = {ARRIVING_NAME, OLD_NAME, JOURNAL_NAME};
    for (const char* own : OWN) {
        uint8_t i = 0;
        while (own[i] != 0 &&
               (i == PORT_DIGIT ? name[i] >= '1' && name[i] <= '4' : name[i] == own[i])) {
            ++i;
        }
        if (own[i] == 0 && name[i] == 0) return true;
    }
    return false;
}

}  // namespace

bool dos_file_name(const uint8_t* name, uint16_t length, char dos_name[13]) {
    uint8_t out = 0;
    uint8_t base = 0;       // characters before the dot
    uint8_t extension = 0;  // characters after it
    bool dot = false;
    for (uint16_t i = 0; i < length; ++i) {
        uint8_t c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c == '.') {
            if (dot || base == 0) return false;
            dot = true;
        } else {
            if (!name_character(c)) return false;
            if (dot ? ++extension > 3 : ++base > 8) return false;
        }
        dos_name[out++] = static_cast<char>(c);
    }
    if (base == 0 || (dot && extension == 0)) return false;
    dos_name[out] = 0;
    return !device_name(dos_name, base) && !own_file(dos_name);
}

bool same_name(const char* a, const char* b) {
    uint8_t i = 0;
    while (a[i] != 0 && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

}  // namespace yrecv

namespace {

using namespace yrecv;
using namespace ymodem_common;

constexpr uint8_t NO_ANSWER = 0;

constexpr int16_t TIMED_OUT = -1;
constexpr int16_t LINE_LOST = -2;

constexpr CountedText USAGE = counted_text(
    "Usage: YRECV port speed handshake [G] [/R]  (port 1-4, handshake 0 none or 2 RTS/CTS;"
    " YMODEM is binary, so XON/XOFF cannot be used; G: YMODEM-G, handshake 2 only;"
    " /R: replace files of the same name)\r\n");
constexpr CountedText CANCEL = counted_text("\x18\x18");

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
    char arriving[13], old[13], journal[13];  // this port's own files
    uint8_t names;                            // of the batch so far
    char name[MAX_BATCH_NAMES][13];
};
PROGRAM_DATA Run run;

void on_carrier_lost() { run.carrier_lost = 1; }

bool streaming() { return run.want == WANT_STREAM; }

// The next received byte, or TIMED_OUT when none comes within `limit`, or
// LINE_LOST once the carrier-lost event has been handled.
int16_t receive_byte(TickLimit& limit) {
    for (;;) {
        if (data_waiting()) return read_byte();
        carrier_event_check();
        if (run.carrier_lost) return LINE_LOST;
        if (limit.passed()) return TIMED_OUT;
    }
}

int16_t receive_byte(uint16_t ticks) {
    TickLimit limit(ticks);
    return receive_byte(limit);
}

// With RTS/CTS, transmit_byte waits for CTS as long as the carrier is there;
// a peer that has gone away leaves CTS off and the carrier on (a null-modem
// cable, a modem that keeps DCD up), so YRECV waits for CTS itself, within
// a limit, and sends nothing when it stays off.
bool clear_to_send() {
    if (!run.rts_cts) return true;
    TickLimit limit(BYTE_TICKS);
    while (!cts_on()) {
        if (limit.passed()) return false;
    }
    return true;
}

void send(uint8_t byte) {
    if (clear_to_send()) transmit_byte(byte);
}

// Ends the exchange from our side: CAN CAN.
void cancel() {
    if (clear_to_send()) transmit_text(CANCEL);
}

// Takes bytes until the line has been silent for PURGE_TICKS (at most for
// about ten seconds), then empties the ring: what follows a damaged block
// must not be taken as the start of the next one.  The bytes are read, not
// only flushed, so that a peer held by RTS is released as the ring drains.
void purge() {
    TickLimit total(10 * PURGE_TICKS);
    while (receive_byte(PURGE_TICKS) >= 0 && !total.passed()) {
    }
    flush_receive();
}

enum Outcome : uint8_t { BLOCK, END_OF_FILE, SENDER_CANCELLED, BAD, SILENT, LOST };

// Receives one block into `run`, waiting at most `wait_ticks` for its first
// byte and BYTE_TICKS for each of the others.
Outcome receive_block(uint16_t wait_ticks) {
    TickLimit limit(wait_ticks);
    int16_t c = receive_byte(limit);
    if (c == LINE_LOST) return LOST;
    if (c == TIMED_OUT) return SILENT;
    if (c == EOT) return END_OF_FILE;
    if (c == CAN) {
        c = receive_byte(BYTE_TICKS);
        if (c == CAN) return SENDER_CANCELLED;
        return c == LINE_LOST ? LOST : BAD;
    }
    if (c != SOH && c != STX) return BAD;
    run.length = c == SOH ? 128 : 1024;

    uint8_t number[2];
    uint16_t crc = 0;
    // Block number, its complement, the data, the CRC: the CRC-16 over the
    // data followed by its own CRC is 0.
    for (uint16_t i = 0; i < run.length + 4; ++i) {
        c = receive_byte(BYTE_TICKS);
        if (c == LINE_LOST) return LOST;
        if (c < 0) return BAD;
        const uint8_t byte = static_cast<uint8_t>(c);
        if (i < 2) {
            number[i] = byte;
        } else {
            if (i < run.length + 2) run.data[i - 2] = byte;
            crc = crc16_update(crc, byte);
        }
    }
    if (static_cast<uint8_t>(number[0] + number[1]) != 0xFF || crc != 0) return BAD;
    run.number = number[0];
    return BLOCK;
}

// --- Files -------------------------------------------------------------------

// Why a file did not arrive, or why the batch ended early.
const char* const LINE_LOST_TEXT = "line lost (too many errors)";
const char* const CARRIER_TEXT = "carrier lost";
const char* const SENDER_TEXT = "cancelled by the sender";
const char* const DISK_TEXT = "disk error";
const char* const SEQUENCE_TEXT = "block out of sequence";
const char* const STREAM_TEXT = "line error (YMODEM-G cannot resend)";
const char* const REPEAT_TEXT = "no progress (a block repeated)";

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
bool read_header(File& file) {
    const uint8_t* data = run.data;
    uint16_t name_length = 0;
    while (name_length < run.length && data[name_length] != 0) ++name_length;
    if (name_length == 0) return false;
    uint8_t shown = 0;
    for (uint16_t i = 0; i < name_length && shown < 40; ++i) {
        const uint8_t c = data[i];
        file.shown[shown++] = c > ' ' && c < 0x7F ? static_cast<char>(c) : '?';
    }
    file.shown[shown] = 0;
    file.refusal =
        dos_file_name(data, name_length, file.dos_name) ? nullptr : "not a DOS file name";
    if (!file.refusal) {
        for (uint8_t i = 0; i < 13; ++i) file.shown[i] = file.dos_name[i];
    }
    uint16_t i = static_cast<uint16_t>(name_length + 1);
    uint32_t size = 0;
    file.sized = i < run.length && data[i] >= '0' && data[i] <= '9';
    for (; i < run.length && data[i] >= '0' && data[i] <= '9'; ++i) {
        const uint8_t digit = static_cast<uint8_t>(data[i] - '0');
        if (size > (0xFFFFFFFFu - digit) / 10) {
            file.sized = false;  // larger than any DOS file: taken as unknown
            break;
        }
        size = size * 10 + digit;
    }
    file.size = file.sized ? size : 0;
    file.written = 0;
    file.handle = -1;
    return true;
}

// The data of a block that follows the ones before it.  False on a disk
// error.
bool store(File& file) {
    uint16_t count = run.length;
    if (file.sized) {
        const uint32_t left = file.size - file.written;
        if (left < count) count = static_cast<uint16_t>(left);
    }
    if (count == 0) return true;
    if (!file_write(file.handle, run.data, count)) return false;
    file.written += count;
    return true;
}

// Why a file of this name is not taken at all, or nullptr.  With /R a file
// of that name may be replaced (file.replacing), unless it is YRECV's own
// program, a file YRECV has open, read-only, or one this batch has brought.
const char* refusal(File& file) {
    const char* name = file.dos_name;
    if (same_name(name, PROGRAM_NAME) || file_in_use(name)) return "in use";
    for (uint8_t i = 0; i < run.names; ++i) {
        if (same_name(run.name[i], name)) return "twice in the batch";
    }
    if (run.replace && run.names == MAX_BATCH_NAMES) return "too many files in the batch";
    if (file_exists(name)) {
        if (!run.replace) return "exists";
        if (file_read_only(name)) return "read-only";
        file.replacing = true;
    }
    return nullptr;
}

// Closes and deletes the arriving file of a file that did not arrive.
void discard(File& file) {
    if (file.handle >= 0) file_close(file.handle);
    file.handle = -1;
    if (file.created) file_delete(run.arriving);
    file.created = false;
}

// Why a failed rename or create failed: the disk, or else `otherwise`.
const char* why(const char* otherwise) { return file_disk_failed() ? DISK_TEXT : otherwise; }

// The old file back under `name`, when a replacement took it away.
void put_back(const char* name) {
    if (!file_exists(name) && file_exists(run.old)) file_rename(run.old, name);
}

// Notes `name` in this port's journal before a replacement takes it away.
bool note_name(const char* name) {
    const int16_t handle = file_create_new(run.journal);
    if (handle < 0) return false;
    uint8_t length = 0;
    while (name[length] != 0) ++length;
    const bool written = file_write(handle, reinterpret_cast<const uint8_t*>(name),
                                    static_cast<uint16_t>(length + 1));
    return file_close(handle) && written;
}

// Puts the arrived file under the name of an existing one, which stays
// under its name until the new one is complete and closed: the old one
// goes to run.old, the new one to its name, then the old one is deleted.
// The name is noted in the journal first, for the next start on this port
// should DOS end YRECV between the two renames.  On any failure the old
// file is put back.
const char* replace_file(const char* name) {
    const char* failure = nullptr;
    if (!note_name(name)) {
        failure = DISK_TEXT;
    } else if (!file_rename(name, run.old) || !file_rename(run.arriving, name)) {
        failure = why("cannot replace the file of that name");
        put_back(name);
    } else {
        file_delete(run.old);  // if this fails, the next start deletes it
    }
    file_delete(run.journal);
    return failure;
}

// Puts a complete file under its own name.  Returns 0 when it is there,
// else why not.
const char* keep(File& file) {
    const bool closed = file_close(file.handle);
    file.handle = -1;
    if (!closed) return DISK_TEXT;
    if (file.sized && file.written != file.size) return "shorter than its size";
    const char* failure = nullptr;
    if (file.replacing) {
        failure = replace_file(file.dos_name);
    } else if (!file_rename(run.arriving, file.dos_name)) {
        // Another program may have made a file of that name meanwhile.
        failure = why(file_exists(file.dos_name) ? "exists" : DISK_TEXT);
    }
    if (failure) return failure;
    file.created = false;
    if (run.names < MAX_BATCH_NAMES) {
        for (uint8_t i = 0; i < 13; ++i) run.name[run.names][i] = file.dos_name[i];
        ++run.names;
    }
    return nullptr;
}

void print_file(const File& file, const char* failure) {
    Line line{};
    line.add(file.shown);
    line.add(" ");
    line.add_number(file.sized ? file.size : file.written);
    if (file.refusal) {
        line.add(" refused: ");
        line.add(file.refusal);
    } else if (failure) {
        line.add(" not received: ");
        line.add(failure);
    } else {
        line.add(" received");
    }
    line.print();
}

// --- The batch ---------------------------------------------------------------

enum FileResult : uint8_t { FILE_ARRIVED, BATCH_END, BATCH_FAILED };

PROGRAM_DATA const char* batch_failure;

// Receives one file of the batch, from its block 0 to its EOT, and prints
// its line.  `first`: nothing has come from the sender yet.
FileResult receive_file(bool first) {
    File file{};
    bool header = true;         // block 0 not yet in
    bool data_started = false;  // a data block has been taken (numbers wrap)
    bool eot_seen = false;
    uint8_t expected = 0;
    uint8_t errors = 0;
    uint8_t answer = run.want;
    const char* failure = nullptr;
    bool sender_gone = false;  // no CAN back: the sender has stopped

    for (;;) {
        if (answer != NO_ANSWER) send(answer);
        Outcome outcome = receive_block(header ? START_TICKS : BLOCK_TICKS);
        // Only block 0 opens a file.
        if (outcome == BLOCK && header && run.number != 0) outcome = BAD;
        if (outcome == BLOCK) {
            first = false;
            eot_seen = false;
            if (run.number == expected) {
                errors = 0;
                if (header) {
                    if (!read_header(file)) {
                        send(ACK);
                        return BATCH_END;
                    }
                    header = false;
                    expected = 1;
                    // A file not taken is cancelled at once: a YMODEM sender
                    // has no way to skip a file, and any answer but the
                    // final ACK ends its batch as failed anyway.
                    if (!file.refusal) file.refusal = refusal(file);
                    if (file_disk_failed()) {
                        file.refusal = nullptr;
                        failure = DISK_TEXT;
                        break;
                    }
                    if (file.refusal) break;
                    file.handle = file_create_new(run.arriving);
                    if (file.handle < 0) {
                        failure = DISK_TEXT;
                        break;
                    }
                    file.created = true;
                    send(ACK);
                    answer = run.want;
                    continue;
                }
                if (!store(file)) {
                    failure = DISK_TEXT;
                    break;
                }
                ++expected;
                data_started = true;
                answer = streaming() ? NO_ANSWER : ACK;
            } else if (run.number == static_cast<uint8_t>(expected - 1) &&
                       !(data_started && streaming())) {
                // Our ACK was lost: the sender repeats the block.  A repeated
                // block 0 also wants the 'C' (or 'G') again.  A YMODEM-G
                // sender never repeats a data block: that one is out of order.
                // Repeats count as errors, so that a sender repeating a
                // block for ever cannot keep YRECV busy.
                if (++errors >= MAX_ERRORS) {
                    failure = REPEAT_TEXT;
                    break;
                }
                if (!data_started) send(ACK);
                answer = data_started ? ACK : run.want;
            } else {
                failure = SEQUENCE_TEXT;
                break;
            }
            continue;
        }
        if (outcome == END_OF_FILE && !header) {
            // The first EOT is answered with NAK, at once and without
            // emptying the ring: a damaged byte that looks like EOT is then
            // only a repeat, never the end of the file.
            if (!eot_seen) {
                eot_seen = true;
                answer = NAK;
                continue;
            }
            // The file is put under its name before the EOT is ACKed: the
            // ACK tells the sender the file was delivered, so when the file
            // cannot be kept the answer is CAN CAN instead.
            failure = keep(file);
            if (failure) break;
            send(ACK);
            print_file(file, nullptr);
            return FILE_ARRIVED;
        }
        if (outcome == SENDER_CANCELLED) {
            failure = SENDER_TEXT;
            sender_gone = true;
            break;
        }
        if (outcome == LOST) {
            failure = CARRIER_TEXT;
            break;
        }
        // A damaged or missing block (or an EOT while block 0 is awaited:
        // the repeat of an EOT whose ACK was lost is answered, and counted).
        // A YMODEM-G sender streams on and cannot send a block again: once
        // block 0 is in, a damaged block, or silence once the data has
        // begun, ends the batch at once.  Silence before the first data
        // block only means our 'G' was lost: it is sent again.
        if (streaming() && !header && (outcome == BAD || data_started)) {
            failure = STREAM_TEXT;
            break;
        }
        if (++errors >= (first ? MAX_START_TRIES : MAX_ERRORS)) {
            failure = first ? "no sender" : LINE_LOST_TEXT;
            break;
        }
        if (outcome == BAD) {
            purge();
        } else {
            flush_receive();
        }
        if (outcome == END_OF_FILE) {
            answer = ACK;
        } else {
            // Before the first block of a phase, 'C' (or 'G') asks again.
            answer = (outcome == SILENT && !data_started) ? run.want : NAK;
        }
    }

    if (!sender_gone) cancel();
    discard(file);
    if (header) {
        batch_failure = failure;
    } else {
        print_file(file, failure);
    }
    return BATCH_FAILED;
}

// --- This port's own files --------------------------------------------------

void own_names(char digit) {
    for (uint8_t i = 0; i < sizeof ARRIVING_NAME; ++i) {
        run.arriving[i] = ARRIVING_NAME[i];
        run.old[i] = OLD_NAME[i];
        run.journal[i] = JOURNAL_NAME[i];
    }
    run.arriving[PORT_DIGIT] = run.old[PORT_DIGIT] = run.journal[PORT_DIGIT] = digit;
}

// Removes what an earlier YRECV on this port left behind when it ended
// without cleaning up (DOS ended it on a critical error, or the machine
// stopped): the files named for this port are surely such leftovers,
// since a port serves one program at a time and only a YRECV on this port
// uses those names.  If the journal names a file that a replacement took
// away, the old file goes back under its name first.  False when the disk
// fails.
bool clean_up() {
    const int16_t journal = file_open_read(run.journal);
    if (journal >= 0) {
        uint8_t noted[14];
        const int16_t length = file_read(journal, noted, sizeof noted);
        file_close(journal);
        char name[13];
        if (length >= 2 && noted[length - 1] == 0 &&
            dos_file_name(noted, static_cast<uint16_t>(length - 1), name)) {
            put_back(name);
        }
    }
    file_delete(run.arriving);
    file_delete(run.old);
    file_delete(run.journal);
    return !file_disk_failed();
}

// --- Command line ------------------------------------------------------------

// The command tail: port, speed and handshake as unsigned decimal numbers,
// then optionally G (or g) for YMODEM-G; the switch /R (or /r) may stand
// anywhere, once.  False for any other tail.
bool read_arguments(const uint8_t* tail, uint16_t size, uint32_t value[WORDS], bool& ymodem_g,
                    bool& replace) {
    uint8_t words = 0;
    uint16_t i = 0;
    ymodem_g = false;
    replace = false;
    for (;;) {
        while (i < size && (tail[i] == ' ' || tail[i] == '\t')) ++i;
        if (i == size || tail[i] == '\r' || tail[i] == 0) break;
        if (tail[i] == '/') {
            if (replace || i + 1 == size || (tail[i + 1] | 0x20) != 'r') return false;
            replace = true;
            i = static_cast<uint16_t>(i + 2);
        } else if (words == WORDS) {
            if (ymodem_g || (tail[i] | 0x20) != 'g') return false;
            ymodem_g = true;
            ++i;
        } else {
            const uint16_t start = i;
            while (i < size && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '\r' &&
                   tail[i] != 0) {
                ++i;
            }
            if (!read_decimal(tail + start, static_cast<uint16_t>(i - start), value[words++])) {
                return false;
            }
        }
        if (i < size && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '\r' && tail[i] != 0) {
            return false;
        }
    }
    return words == WORDS;
}

}  // namespace

uint8_t yrecv_main(const uint8_t* tail, uint16_t size) {
    uint32_t argument[WORDS];
    bool ymodem_g;
    bool replace;
    if (!read_arguments(tail, size, argument, ymodem_g, replace) ||
        !settings_valid(argument, ymodem_g)) {
        console_write(USAGE);
        return 1;
    }
    crc16_init();
    run.rts_cts = argument[HANDSHAKE] == HANDSHAKE_RTS_CTS;
    run.want = ymodem_g ? WANT_STREAM : WANT_CRC;
    run.carrier_lost = 0;
    run.replace = replace;
    run.names = 0;
    own_names(static_cast<char>('0' + argument[PORT]));
    batch_failure = nullptr;

    // A disk that fails already here ends the run before the port is
    // touched.
    bool all = clean_up();
    if (!all) {
        batch_failure = DISK_TEXT;
    } else {
        // The moment open_line gives a link that comes up on DTR keeps the
        // first 'C' from being lost, which would cost a whole START_TICKS.
        if (!open_line(argument)) return 1;
        flush_receive();
        watch_carrier(on_carrier_lost);

        bool first = true;
        for (;;) {
            const FileResult result = receive_file(first);
            first = false;
            if (result == BATCH_END) break;
            if (result != FILE_ARRIVED) all = false;
            if (result == BATCH_FAILED) break;
        }

        // Let the last answer leave the line before close_port changes MCR.
        close_line(2);
    }
    // Failed with no file in progress: before the first file, between
    // two, or before the port was opened.
    if (batch_failure) {
        Line line{};
        line.add("Batch not finished: ");
        line.add(batch_failure);
        line.print();
    }
    return all ? 0 : 1;
}
