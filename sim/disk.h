// The simulated PC's disk: an in-memory current directory behind the file
// services of hw/file_services.h, which tests can fill, read and make fail.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace sim::disk {

// The directory: name -> contents.  Names are stored as given.
std::map<std::string, std::vector<uint8_t>>& directory();

// Empties the directory and clears every failure below.
void reset();

// From now on, a write fails (writes nothing) once `bytes` bytes in all
// have been written since reset(): a disk that fills up.
void fail_writes_after(uint64_t bytes);

// From now on, every write takes `ns` of virtual time, as DOS writing to a
// slow disk: the machine idles meanwhile and serves interrupts.
void set_write_time(uint64_t ns);

// File names that are read-only: delete and rename onto them fail.
void make_read_only(const std::string& name);

// Handles still open.
size_t open_handles();

// The names file_create_unique makes: 8 hexadecimal digits, counted from 1
// since reset(), those taken skipped (as DOS makes a name up that no file
// has).  What the next one will be.
std::string next_unique_name();

// A new program runs on the same disk: what the file services noted for the
// last one (file_disk_failed) is forgotten, as a new process starts with
// its static data zeroed, and the files it left open are closed, as DOS
// closes them when a process ends.  Machine::power_on does it.
void new_process();

// The file services, as critical_error() names them.
enum class FileCall {
    Create,
    Write,
    Close,
    Rename,
    Delete,
    OpenRead,
    Read,
    Find,
    // Files that must not be taken over (their own block of the services).
    Exists,
    CreateNew,
    CreateUnique,  // counted for the name it makes
    InUse,
    ReadOnly,
};

// What the program's critical-error handler answers, and so what DOS does
// with the call.
enum class Answer {
    Ignore,  // DOS 2 (it has no Fail), or DOS 3 and later when Fail is not
             // allowed: DOS reports success
    Fail,    // DOS 3 and later: DOS reports that the call failed
    Abort,   // DOS 3 and later, neither Fail nor Ignore allowed: DOS ends
             // the process, here by throwing ProcessEnded
};

struct ProcessEnded {};

// The `nth` call (from 1, counted since reset()) of `call` on the file
// `name` (the one created, written, closed or deleted; the new name of a
// rename) meets a critical error, a drive not ready or a sector that
// cannot be written, which the program's handler answers with `answer`.
// The call's work is not done: nothing is created, written, renamed or
// deleted; a handle being closed is freed all the same.  Unless DOS ends
// the process, the call fails, whatever DOS reported, and
// file_disk_failed() then says so, as the DOS target's file services do.
void critical_error(FileCall call, const std::string& name, unsigned nth, Answer answer);

// --- Reading files (YSEND) -------------------------------------------------------
//
// file_open_read, file_read, file_size, find_first and find_next work on the
// same directory.  A name may carry a folder ("SUB\\A.BIN" is a file of
// that whole name); a search pattern's folder part selects the names that
// begin with it, and its last part is matched as DOS matches 8.3 names (?
// any one character or none at the end of a part, * the rest of the part),
// without regard to case.  Matches come in the directory's (sorted) order.
// A critical error of OpenRead and Read names the file, one of Find the
// pattern (FileCall::Find counts find_first calls only).

// Opening `name` for reading fails, as DOS refuses a file that another
// program has locked, without a critical error.
void deny_open(const std::string& name);

// Reading `name` fails once `bytes` of it have been read (a sector that
// cannot be read, given up by DOS without a critical error).
void fail_reads_after(const std::string& name, uint64_t bytes);

// Handles open for reading, and how many file_read calls were made.
size_t read_handles();
uint64_t read_calls();

// --- Files that must not be taken over -------------------------------------

// The program's standard output is redirected to `name` (created empty
// when it is not there), as COMMAND.COM does for `> name`:
// file_in_use(name) is then true.  Only such files are in use, as for DOS:
// the handles a program opens itself are not.
void redirect_output(const std::string& name);

}  // namespace sim::disk
