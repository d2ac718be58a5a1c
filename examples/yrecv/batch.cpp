// YRECV's batch: each file from its block 0 to its EOT.
#include "examples/yrecv/receiver.h"

#include "hw/file_services.h"
#include "serial/serial.h"

namespace yrecv {

using namespace ymodem_common;

PROGRAM_DATA const char* batch_failure;

namespace {

// One file's reception so far.
struct Reception {
    File file;
    bool first;         // nothing has come from the sender yet
    bool header;        // block 0 not yet in
    bool data_started;  // a data block has been taken (numbers wrap)
    bool eot_seen;
    uint8_t expected;
    uint8_t errors;
    uint8_t answer;
    const char* failure;
};

// What a block taken leaves the reception with.
enum Step : uint8_t { GO_ON, LAST_FILE, STOP };

// Block 0 has come: the file it names is refused or opened.  STOP when it
// is refused or cannot be opened (r.failure or r.file.refusal says why),
// LAST_FILE for the empty block 0 that ends the batch.
Step open_file(Reception& r) {
    File& file = r.file;
    if (!read_header(file)) {
        send(ACK);
        return LAST_FILE;
    }
    r.header = false;
    r.expected = 1;
    // A file not taken is cancelled at once: a YMODEM sender has no way to
    // skip a file, and any answer but the final ACK ends its batch as
    // failed anyway.
    if (!file.refusal) file.refusal = refusal(file);
    if (file_disk_failed()) {
        file.refusal = nullptr;
        r.failure = DISK_TEXT;
        return STOP;
    }
    if (file.refusal) return STOP;
    file.handle = file_create_new(run.arriving);
    if (file.handle < 0) {
        r.failure = DISK_TEXT;
        return STOP;
    }
    file.created = true;
    send(ACK);
    r.answer = run.want;
    return GO_ON;
}

// A good block has come (run.number, run.data): block 0 opens the file, a
// data block is stored, a repeat is answered again.
Step take_block(Reception& r) {
    r.first = false;
    r.eot_seen = false;
    if (run.number == r.expected) {
        if (r.header) {
            r.errors = 0;
            return open_file(r);
        }
        const uint32_t before = r.file.written;
        if (!store(r.file)) {
            r.failure = DISK_TEXT;
            return STOP;
        }
        // A block wholly past the size block 0 gave brings nothing: it
        // counts as an error, as a repeat does, so that a sender sending
        // such blocks for ever cannot keep YRECV busy.
        if (r.file.written != before) {
            r.errors = 0;
        } else if (++r.errors >= MAX_ERRORS) {
            r.failure = LONGER_TEXT;
            return STOP;
        }
        ++r.expected;
        r.data_started = true;
        r.answer = streaming() ? NO_ANSWER : ACK;
        return GO_ON;
    }
    if (run.number == static_cast<uint8_t>(r.expected - 1) && !(r.data_started && streaming())) {
        // Our ACK was lost: the sender repeats the block.  A repeated block
        // 0 also wants the 'C' (or 'G') again.  A YMODEM-G sender never
        // repeats a data block: that one is out of order.  Repeats count
        // as errors, so that a sender repeating a block for ever cannot
        // keep YRECV busy.
        if (++r.errors >= MAX_ERRORS) {
            r.failure = REPEAT_TEXT;
            return STOP;
        }
        if (!r.data_started) send(ACK);
        r.answer = r.data_started ? ACK : run.want;
        return GO_ON;
    }
    r.failure = SEQUENCE_TEXT;
    return STOP;
}

}  // namespace

// Receives one file of the batch, from its block 0 to its EOT, and prints
// its line.  `first`: nothing has come from the sender yet.
FileResult receive_file(bool first) {
    Reception r{};
    r.first = first;
    r.header = true;
    r.answer = run.want;
    File& file = r.file;
    bool sender_gone = false;  // no CAN back: the sender has stopped

    for (;;) {
        if (r.answer != NO_ANSWER) send(r.answer);
        Outcome outcome = receive_block(r.header ? START_TICKS : BLOCK_TICKS);
        // Only block 0 opens a file.
        if (outcome == BLOCK && r.header && run.number != 0) outcome = BAD;
        if (outcome == BLOCK) {
            const Step step = take_block(r);
            if (step == LAST_FILE) return BATCH_END;
            if (step == STOP) break;
            continue;
        }
        if (outcome == END_OF_FILE && !r.header) {
            // The first EOT is answered with NAK, at once and without
            // emptying the ring: a damaged byte that looks like EOT is then
            // only a repeat, never the end of the file.
            if (!r.eot_seen) {
                r.eot_seen = true;
                r.answer = NAK;
                continue;
            }
            // The file is put under its name before the EOT is ACKed: the
            // ACK tells the sender the file was delivered, so when the file
            // cannot be kept the answer is CAN CAN instead.
            r.failure = keep(file);
            if (r.failure) break;
            send(ACK);
            print_file(file, nullptr);
            return FILE_ARRIVED;
        }
        if (outcome == SENDER_CANCELLED) {
            r.failure = SENDER_TEXT;
            sender_gone = true;
            break;
        }
        if (outcome == LOST || outcome == STOPPED) {
            r.failure = outcome == LOST ? CARRIER_TEXT : ESCAPE_TEXT;
            break;
        }
        // A damaged or missing block (or an EOT while block 0 is awaited:
        // the repeat of an EOT whose ACK was lost is answered, and counted).
        // A YMODEM-G sender streams on and cannot send a block again: once
        // block 0 is in, a damaged block, or silence once the data has
        // begun, ends the batch at once.  Silence before the first data
        // block only means our 'G' was lost: it is sent again.
        if (streaming() && !r.header && (outcome == BAD || outcome == CUT || r.data_started)) {
            r.failure = STREAM_TEXT;
            break;
        }
        if (++r.errors >= (r.first ? MAX_START_TRIES : MAX_ERRORS)) {
            r.failure = r.first ? "no sender" : ERRORS_TEXT;
            break;
        }
        // After a block cut short the line has been quiet for BYTE_TICKS
        // already: what is in the ring is all there is.
        if (outcome == BAD) {
            purge();
        } else {
            flush_receive();
        }
        if (outcome == END_OF_FILE) {
            r.answer = ACK;
        } else {
            // Before the first block of a phase, 'C' (or 'G') asks again.
            // Not after an EOT (an empty file's): there a sender takes a
            // 'C' for the next file's request, its EOT's ACK lost.
            r.answer = (outcome == SILENT && !r.data_started && !r.eot_seen) ? run.want : NAK;
        }
    }

    if (!sender_gone) cancel();
    discard(file);
    if (r.header) {
        batch_failure = r.failure;
    } else {
        print_file(file, r.failure);
    }
    return BATCH_FAILED;
}

}  // namespace yrecv
