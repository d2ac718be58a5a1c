// YRECV's files: block 0 read, the data stored in YRECV's own file, a
// complete file put under its name (replacing an old one with the journal
// that lets the next start put it back), the leftovers of an earlier run
// cleaned up, and each file's line.
#include "examples/yrecv/receiver.h"

#include "hw/file_services.h"

namespace yrecv {

using namespace ymodem_common;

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
// program, the run's unique name (deleted at the end), a file YRECV has
// open, read-only, or one this batch has brought.
const char* refusal(File& file) {
    const char* name = file.dos_name;
    if (same_name(name, PROGRAM_NAME) || same_name(name, run.own) || file_in_use(name)) {
        return "in use";
    }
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

namespace {

// Why a failed rename or create failed: the disk, or else `otherwise`.
const char* disk_or(const char* otherwise) { return file_disk_failed() ? DISK_TEXT : otherwise; }

// The old file back under `name`, when a replacement took it away.
void put_back(const char* name) {
    if (!file_exists(name) && file_exists(run.old)) file_rename(run.old, name);
}

// Notes `name` in the run's journal before a replacement takes it away.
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
// The name is noted in the journal first, for the next start of any YRECV
// in this folder should DOS end this one between the two renames.  On any
// failure the old file is put back.  The journal stays while the old file
// does (a delete that failed), for that start to finish the work.
const char* replace_file(const char* name) {
    const char* failure = nullptr;
    if (!note_name(name)) {
        failure = DISK_TEXT;
    } else if (!file_rename(name, run.old) || !file_rename(run.arriving, name)) {
        failure = disk_or("cannot replace the file of that name");
        put_back(name);
    } else {
        file_delete(run.old);
    }
    if (!file_exists(run.old)) file_delete(run.journal);
    return failure;
}

}  // namespace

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
        failure = disk_or(file_exists(file.dos_name) ? "exists" : DISK_TEXT);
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

// --- The run's own files ----------------------------------------------------

namespace {

// `base` (up to its dot) with `extension` into `out`.
void with_extension(const char* base, const char* extension, char out[13]) {
    uint8_t at = 0;
    for (; base[at] != 0 && base[at] != '.' && at < 8; ++at) out[at] = base[at];
    out[at++] = '.';
    for (uint8_t i = 0; extension[i] != 0; ++i) out[at++] = extension[i];
    out[at] = 0;
}

// The journal `journal` (found by clean_up) of a run that may have ended
// while it replaced a file: the old file goes back under its name when
// the new one never got there, or is deleted when it did; then the journal
// goes.  A journal that names no file (DOS ended the run before it was
// written) goes when there is no old file; with one, both stay.
void put_right(const char* journal) {
    const int16_t handle = file_open_read(journal);
    if (handle < 0) return;
    uint8_t noted[14];
    const int16_t length = file_read(handle, noted, sizeof noted);
    file_close(handle);
    char old[13];
    with_extension(journal, OLD_EXTENSION, old);
    char name[13];
    if (length < 2 || noted[length - 1] != 0 ||
        !dos_file_name(noted, static_cast<uint16_t>(length - 1), name)) {
        if (!file_exists(old)) file_delete(journal);
        return;
    }
    if (file_exists(old)) {
        if (file_exists(name)) {
            file_delete(old);
        } else {
            file_rename(old, name);
        }
    }
    if (!file_exists(old)) file_delete(journal);
}

}  // namespace

bool make_work_names() {
    for (uint8_t tries = 0; tries < OWN_NAME_TRIES; ++tries) {
        const int16_t handle = file_create_unique(run.own);
        if (handle < 0) break;
        file_close(handle);
        with_extension(run.own, ARRIVING_EXTENSION, run.arriving);
        with_extension(run.own, OLD_EXTENSION, run.old);
        with_extension(run.own, JOURNAL_EXTENSION, run.journal);
        // Work files under that name are another run's (a DOS that made
        // the same name up for two nodes): that name is left to it.
        if (!file_exists(run.arriving) && !file_exists(run.old) && !file_exists(run.journal)) {
            return !file_disk_failed();
        }
        file_delete(run.own);
        if (file_disk_failed()) break;
    }
    run.own[0] = 0;
    return false;
}

void free_unique_name() {
    if (run.own[0] != 0) file_delete(run.own);
    run.own[0] = 0;
}

bool clean_up() {
    char pattern[6] = {'*'};
    with_extension(pattern, JOURNAL_EXTENSION, pattern);
    FoundFile found;
    for (bool more = find_first(pattern, found); more; more = find_next(found)) {
        put_right(found.name);
    }
    // What is left is another node's, running, or a run's that DOS ended:
    // without file sharing DOS cannot tell which, so it stays, and is said.
    with_extension(pattern, OWN_EXTENSIONS, pattern);
    for (bool more = find_first(pattern, found); more; more = find_next(found)) {
        if (!own_file(found.name)) continue;  // YR? matches YR too
        Line line{};
        line.add(LEFT_ALONE_TEXT);
        line.add(found.name);
        line.print();
    }
    return !file_disk_failed();
}

}  // namespace yrecv
