// YSEND: sends a YMODEM batch through the serial port layer.
//
// The YMODEM exchange is described in examples/ymodem/ymodem.h.  YSEND
// streams YMODEM-G only when its command line allows it (G).
//
// While it sends, YSEND takes what the receiver sends meanwhile: CAN CAN
// ends the batch at once, anything else is dropped.
#include "examples/ysend/ysend.h"

#include "console/console.h"
#include "hw/file_services.h"
#include "hw/platform.h"
#include "serial/carrier_event.h"
#include "serial/serial.h"

namespace {

using namespace ysend;
using namespace ymodem_common;

// What a wait for the receiver's answer can end with besides a byte.
constexpr int16_t SILENT = -1;  // no answer within the limit
constexpr int16_t FAILED = -2;  // the batch has ended: run.failure says why

constexpr CountedText USAGE = counted_text(
    "Usage: YSEND port speed handshake [G] file...  (port 1-4, handshake 0 none or 2 RTS/CTS;"
    " YMODEM is binary, so XON/XOFF cannot be used; G: YMODEM-G when the receiver asks for it,"
    " handshake 2 only; wildcards * and ? allowed)\r\n");

// Why a file was not sent, or why the batch ended early.
const char* const CANCELLED_TEXT = "cancelled by the receiver";
const char* const CARRIER_TEXT = "carrier lost";
const char* const NO_RECEIVER_TEXT = "no receiver";
const char* const SILENT_TEXT = "receiver silent";
const char* const HELD_TEXT = "receiver holds CTS off";
const char* const ERRORS_TEXT = "too many errors";
const char* const STREAM_TEXT = "receiver asks for YMODEM-G (give G)";
const char* const READ_TEXT = "read error";
const char* const OPEN_TEXT = "cannot open";
const char* const MISSING_TEXT = "no such file";
const char* const ENDED_TEXT = "batch ended";

// The run's state, zeroed at the program's start.
struct Run {
    int16_t rts_cts;
    bool stream_allowed;  // G given
    bool first_request;   // nothing has come from the receiver yet
    uint8_t request_in;   // a request that came as the answer to an EOT, or 0
    uint8_t streams;      // 'G's heard in a row without G given
    uint8_t cans;         // CANs heard in a row
    volatile int16_t carrier_lost;
    const char* failure;  // set once the batch has ended early
    bool failure_shown;   // a file's line has said it
    uint16_t crc;
    uint8_t data[1024];
};
PROGRAM_DATA Run run;

void on_carrier_lost() { run.carrier_lost = 1; }

// Ends the batch early (the first reason stays).
int16_t fail(const char* why) {
    if (!run.failure) run.failure = why;
    return FAILED;
}

// One byte from the receiver if one waits: the byte, SILENT when none
// waits, FAILED on CAN CAN or a lost carrier.
int16_t take_byte() {
    carrier_event_check();
    if (run.carrier_lost) return fail(CARRIER_TEXT);
    if (!data_waiting()) {
        carrier_event_check();
        return run.carrier_lost ? fail(CARRIER_TEXT) : SILENT;
    }
    const uint8_t byte = static_cast<uint8_t>(read_byte());
    if (byte != CAN) {
        run.cans = 0;
        return byte;
    }
    return ++run.cans >= 2 ? fail(CANCELLED_TEXT) : SILENT;
}

// What the receiver sent meanwhile is taken: false once the batch has
// ended.
bool still_going() { return take_byte() != FAILED; }

// Sends one byte: with RTS/CTS it waits for CTS itself, at most
// ANSWER_TICKS (the layer's transmit_byte would wait as long as the
// carrier is there, and a receiver that has gone away on a null-modem
// link leaves CTS off and the carrier on).  Meanwhile, and before the
// byte, it takes what the receiver sends (take_byte).  False once the
// batch has ended.
bool send_byte(uint8_t byte) {
    if (take_byte() == FAILED) return false;
    if (run.rts_cts && !wait_for_cts(ANSWER_TICKS, still_going)) {
        fail(HELD_TEXT);  // unless the batch had ended meanwhile
        return false;
    }
    if (!transmit_byte(byte)) {
        fail(CARRIER_TEXT);
        return false;
    }
    return true;
}

// Ends the batch from our side: the receiver, which may still be waiting
// for a block (its answers lost on the way, say), hears CAN CAN and need
// not wait out its limits.
int16_t cancel(const char* why) {
    if (send_byte(CAN)) send_byte(CAN);
    return fail(why);
}

// Esc pressed: the batch ends, and the receiver hears CAN CAN.  Looked at
// only between frames, where the receiver takes a CAN CAN as one, not as
// bytes of a block.
bool escaped() {
    if (!escape_pressed()) return false;
    cancel(ESCAPE_TEXT);
    return true;
}

// Sends a block of `length` (128 or 1024) bytes of run.data.
bool send_block(uint8_t number, uint16_t length) {
    if (escaped()) return false;
    if (!send_byte(length == 128 ? SOH : STX) || !send_byte(number) ||
        !send_byte(static_cast<uint8_t>(~number))) {
        return false;
    }
    uint16_t crc = 0;
    for (uint16_t i = 0; i < length; ++i) {
        const uint8_t byte = run.data[i];
        if (!send_byte(byte)) return false;
        crc = crc16_update(crc, byte);
    }
    return send_byte(static_cast<uint8_t>(crc >> 8)) && send_byte(static_cast<uint8_t>(crc));
}

// The receiver's next answer among `wanted` (a zero-terminated list of
// bytes), within `ticks`; other bytes do not count and do not make the
// wait longer.  SILENT or FAILED otherwise.
int16_t wait_for_answer(const char* wanted, uint16_t ticks) {
    TickLimit limit(ticks);
    for (;;) {
        const int16_t byte = take_byte();
        if (byte == FAILED) return FAILED;
        if (byte >= 0) {
            for (const char* w = wanted; *w; ++w) {
                if (byte == static_cast<uint8_t>(*w)) {
                    run.first_request = false;
                    return byte;
                }
            }
        }
        if (escaped()) return FAILED;
        if (limit.passed()) return SILENT;
    }
}

// Waits for the receiver's request for block 0 or, with `data`, for a
// file's data: 'C', or 'G' (YMODEM-G) when G was given.  Returns it, or
// FAILED.  A receiver that has block 0 but not our data may also ask with
// NAK, as lrzsz's rb does after it ACKed a block 0 that came twice (its
// first ACK lost): that asks for the data in CRC mode, as 'C' does.
// Without G a 'G' is taken for a damaged 'C' (one bit apart) until
// STREAM_REQUESTS of them come in a row: then the receiver surely wants
// YMODEM-G, and hears CAN CAN.
int16_t wait_for_request(bool data) {
    if (run.request_in != 0) {
        const uint8_t byte = run.request_in;
        run.request_in = 0;
        if (byte == WANT_CRC || run.stream_allowed) return byte;
    }
    const uint16_t ticks = run.first_request ? FIRST_TICKS : 2 * ANSWER_TICKS;
    const char* const silent = run.first_request ? NO_RECEIVER_TEXT : SILENT_TEXT;
    TickLimit limit(ticks);
    for (;;) {
        const int16_t byte = wait_for_answer(data ? "CG\x15" : "CG", ticks);
        if (byte == FAILED) return FAILED;
        if (byte == SILENT || limit.passed()) return cancel(silent);
        if (byte != WANT_STREAM) {
            run.streams = 0;
            return byte == NAK ? WANT_CRC : byte;
        }
        if (run.stream_allowed) return byte;
        if (++run.streams >= STREAM_REQUESTS) return cancel(STREAM_TEXT);
    }
}

// The frames deliver() sends: block 0 (also the empty one that ends the
// batch), a data block, the first data block of a file, EOT.  They differ
// in what the receiver answers when it wants one again.
enum Frame : uint8_t { HEADER, DATA, FIRST_DATA, END };

// Sends a frame until the receiver ACKs it: again after a NAK (or for
// `frame` HEADER or FIRST_DATA, after the receiver's request, which means
// it did not get it), again after ANSWER_TICKS without an answer, and at
// most MAX_ERRORS times again in a row.  With `acked` false (a data block
// streamed with YMODEM-G), it is only sent.  False once the batch has
// ended.
bool deliver(Frame frame, uint8_t number, uint16_t length, bool acked = true) {
    // The request for the next file after an EOT also tells that the EOT
    // arrived (its ACK was lost).
    const char* const wanted = frame == DATA ? "\x06\x15"
                                             : "\x06\x15"
                                               "CG";
    uint8_t errors = 0;
    bool silent_before = false;
    for (;;) {
        // Requests repeated while the frame was being prepared are no
        // answer to it.
        if (frame == HEADER) flush_receive();
        const bool sent = frame == END ? send_byte(EOT) : send_block(number, length);
        if (!sent) return false;
        if (!acked) return true;
        const int16_t byte = wait_for_answer(wanted, ANSWER_TICKS);
        if (byte == ACK) return true;
        if (frame == END && (byte == WANT_CRC || byte == WANT_STREAM)) {
            run.request_in = static_cast<uint8_t>(byte);
            return true;
        }
        if (byte == FAILED) return false;
        if (byte == SILENT) {
            if (silent_before) {
                cancel(SILENT_TEXT);
                return false;
            }
            silent_before = true;
        } else {
            silent_before = false;
        }
        // Every answer but an ACK counts, also the NAK that YRECV gives
        // every first EOT by design: it leaves nine for errors.
        if (++errors > MAX_ERRORS) {
            cancel(ERRORS_TEXT);
            return false;
        }
    }
}

// --- Output ------------------------------------------------------------------

void print_not_sent(const char* name, const char* why) {
    Line line{};
    line.add(name);
    line.add(" not sent: ");
    line.add(why);
    line.print();
}

// --- Files -------------------------------------------------------------------

// Block 0 of `name` (a DOS name, sent in lower case as the protocol asks
// of systems whose names have no case) with `size`; the empty block 0 for
// a null name.
void make_header(const char* name, uint32_t size) {
    for (uint16_t i = 0; i < 128; ++i) run.data[i] = 0;
    if (!name) return;
    uint8_t at = 0;
    for (; name[at]; ++at) {
        const char c = name[at];
        run.data[at] = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    char digits[10];
    uint8_t n = decimal_digits(size, digits);
    ++at;  // the NUL after the name
    while (n != 0) run.data[at++] = static_cast<uint8_t>(digits[--n]);
}

// Sends the open file `handle` of `size` bytes under `name`.  False when the
// batch has ended (run.failure says why).
bool send_file(int16_t handle, const char* name, uint32_t size) {
    if (wait_for_request(false) == FAILED) return false;
    make_header(name, size);
    if (!deliver(HEADER, 0, 128)) return false;
    const int16_t want = wait_for_request(true);
    if (want == FAILED) return false;
    const bool stream = want == WANT_STREAM;

    uint32_t left = size;
    uint8_t number = 1;
    while (left != 0) {
        const uint16_t count = left < 1024 ? static_cast<uint16_t>(left) : 1024;
        if (file_read(handle, run.data, count) != static_cast<int16_t>(count)) {
            fail(READ_TEXT);
            // The receiver holds part of the file: only CAN CAN tells it
            // that no more comes.
            cancel(READ_TEXT);
            return false;
        }
        const uint16_t length = count <= 128 ? 128 : 1024;
        for (uint16_t i = count; i < length; ++i) run.data[i] = PAD;
        if (!deliver(number == 1 && size == left ? FIRST_DATA : DATA, number, length, !stream)) {
            return false;
        }
        left -= count;
        ++number;
    }
    return deliver(END, 0, 0);
}

// --- Command line ------------------------------------------------------------

constexpr uint8_t MAX_FILES = 64;

struct Arguments {
    uint32_t number[WORDS];
    bool ymodem_g;
    uint8_t files;
    uint8_t file[MAX_FILES];            // where each file word starts in `words`
    char words[COMMAND_TAIL_SIZE + 1];  // the tail, each word ended by a zero
};
PROGRAM_DATA Arguments arguments;

// The command tail: port, speed and handshake as unsigned decimal numbers,
// optionally G (or g) for YMODEM-G, then one or more file names.  False for
// any other tail.
bool read_arguments(const uint8_t* tail, uint16_t size) {
    Arguments& a = arguments;
    uint8_t words = 0;
    if (size > COMMAND_TAIL_SIZE) size = COMMAND_TAIL_SIZE;
    Words scan{tail, size, 0};
    uint16_t start, length;
    while (scan.next(start, length)) {
        for (uint16_t i = 0; i < length; ++i)
            a.words[start + i] = static_cast<char>(tail[start + i]);
        a.words[start + length] = 0;
        if (words < WORDS) {
            if (!read_decimal(tail + start, length, a.number[words])) return false;
        } else if (words == WORDS && length == 1 && (tail[start] | 0x20) == 'g') {
            a.ymodem_g = true;
        } else {
            if (a.files == MAX_FILES) return false;
            a.file[a.files++] = static_cast<uint8_t>(start);
        }
        ++words;
    }
    return a.files != 0;
}

// The path of a file found for `pattern`: the pattern's drive and folder
// (everything up to its last \, / or :) and `name`.
void found_path(const char* pattern, const char* name, char path[COMMAND_TAIL_SIZE + 13]) {
    uint8_t folder = 0;
    for (uint8_t i = 0; pattern[i]; ++i) {
        if (pattern[i] == '\\' || pattern[i] == '/' || pattern[i] == ':') folder = i + 1;
    }
    uint8_t at = 0;
    for (; at < folder; ++at) path[at] = pattern[at];
    for (uint8_t i = 0; i < 13; ++i) path[at++] = name[i];
}

// Sends (or, once the batch has ended, lists) one file found.  False when
// it was not sent.
bool send_found_file(const char* pattern, const FoundFile& found) {
    if (run.failure) {
        print_not_sent(found.name, ENDED_TEXT);
        return false;
    }
    char path[COMMAND_TAIL_SIZE + 13];
    found_path(pattern, found.name, path);
    uint32_t size = 0;
    const int16_t handle = file_open_read(path);
    // A file that cannot be opened, or whose size cannot be read, is left
    // out before anything of it has gone: the batch goes on.
    if (handle < 0 || !file_size(handle, size)) {
        if (handle >= 0) file_close(handle);
        print_not_sent(found.name, handle < 0 ? OPEN_TEXT : READ_TEXT);
        return false;
    }
    const bool sent = send_file(handle, found.name, size);
    file_close(handle);
    if (!sent) {
        print_not_sent(found.name, run.failure);
        run.failure_shown = true;
        return false;
    }
    Line line{};
    line.add(found.name);
    line.add(" ");
    line.add_number(size);
    line.add(" sent");
    line.print();
    return true;
}

}  // namespace

uint8_t ysend_main(const uint8_t* tail, uint16_t size) {
    const Arguments& a = arguments;
    if (!read_arguments(tail, size) || !settings_valid(a.number, a.ymodem_g)) {
        console_write(USAGE);
        return 1;
    }
    crc16_init();
    run.rts_cts = a.number[HANDSHAKE] == HANDSHAKE_RTS_CTS;
    run.stream_allowed = a.ymodem_g;
    run.first_request = true;

    // A request that came while the line came up is kept: the ring holds
    // nothing older (a new process starts with it empty).
    if (!open_line(a.number)) return 1;
    watch_carrier(on_carrier_lost);

    bool all = true;
    for (uint8_t f = 0; f < a.files; ++f) {
        const char* pattern = a.words + a.file[f];
        FoundFile found;
        if (!find_first(pattern, found)) {
            print_not_sent(pattern, MISSING_TEXT);
            all = false;
            continue;
        }
        do {
            if (!send_found_file(pattern, found)) all = false;
        } while (find_next(found));
    }
    // The empty block 0 ends the batch.
    if (!run.failure && wait_for_request(false) != FAILED) {
        make_header(nullptr, 0);
        deliver(HEADER, 0, 128);
    }
    // A batch that ended early after its last file, where no file's line
    // said why.
    if (run.failure && !run.failure_shown) print_batch_not_finished(run.failure);
    if (run.failure) all = false;

    close_line(END_TICKS);
    return all ? 0 : 1;
}
