// The platform's file services: create, write, close, rename and delete a
// file in the current directory.  The DOS target supplies them in
// dos/file_services.cpp (INT 21h); the simulated PC has an in-memory
// directory (sim/disk.h).
//
// Names are zero-terminated DOS names.  No service reports why it failed:
// a program only needs to know that it did, and whether the disk itself
// failed (file_disk_failed).
//
// A call during which DOS met a critical error (a drive not ready, a
// write-protected disk, a sector that cannot be read or written) fails,
// whatever the program's handler answered: on DOS 2 the only answer that
// lets the program go on is Ignore, after which DOS reports success
// although the work was not done.
#pragma once
#include <stdint.h>

// Creates the file `name`, or empties it when it exists (INT 21h 3Ch,
// normal attribute), and opens it for writing.  Returns its handle, or -1
// when the file cannot be created.
int16_t file_create(const char* name);

// Writes `count` bytes.  Returns false unless all of them were written
// (a full disk writes fewer).
bool file_write(int16_t handle, const uint8_t* bytes, uint16_t count);

// Closes the handle; false when DOS reports an error.
bool file_close(int16_t handle);

// Renames `from` to `to` in the same directory; false when `to` exists
// or `from` does not.
bool file_rename(const char* from, const char* to);

// Deletes the file; false when it does not exist or cannot be deleted.
bool file_delete(const char* name);

// True once a call above has met a critical error: the disk failed, not
// the request (a name that exists, a file that does not).
bool file_disk_failed();

// --- Reading files (YSEND) -----------------------------------------------------

// Opens the file `name` (it may have a drive and a path) for reading
// (INT 21h 3Dh, access code 0).  Returns its handle, or -1.
int16_t file_open_read(const char* name);

// Reads up to `count` bytes (at most 32767).  Returns how many were read
// (fewer only at the end of the file, 0 there), or -1 on an error.
int16_t file_read(int16_t handle, uint8_t* bytes, uint16_t count);

// The size of an open file, read by moving its position to the end
// (INT 21h 42h); the position is then set back to the start.  False on an
// error.
bool file_size(int16_t handle, uint32_t& size);

// A file that find_first or find_next found: its name as the directory
// holds it (8.3, upper case, zero-terminated, without the path) and its
// size.
struct FoundFile {
    char name[13];
    uint32_t size;
};

// The first plain file (not hidden, system, a volume label or a directory)
// that `pattern` matches (INT 21h 4Eh): a name with DOS wildcards (? for
// one character, * for the rest of the base name or the extension), with
// a drive and a path if wanted.  False when none matches.  find_next gives
// the next match of the last find_first (INT 21h 4Fh), false when there
// is none.  The search keeps its state in a disk transfer area of the file
// services' own, never in the program segment prefix's (which holds the
// command tail).
bool find_first(const char* pattern, FoundFile& found);
bool find_next(FoundFile& found);

// --- Files that must not be taken over -------------------------------------
// What a receiver needs so that it never replaces or deletes a file it did
// not create: whether a name is taken, a create that fails when it is, and
// whether a name is one of the files the program itself has open.

// True when a file (or a directory) of that name exists, and when DOS
// cannot tell (a file another program holds in a way that refuses the
// test): a name is taken unless DOS says it is not found.
bool file_exists(const char* name);

// Creates the file `name` and opens it for writing, only when no file of
// that name exists: never empties an existing one.  Returns its handle, or
// -1 when the name exists or the file cannot be created.  On DOS 3.0 and
// later INT 21h 5Bh does both in one call; DOS 2 lacks it, and there the
// name is tested first and then created (3Ch): nothing can come between,
// since DOS 2 runs one program and has no network.
int16_t file_create_new(const char* name);

// Creates an empty file under a name that no file in the current directory
// has, and opens it for writing: a name unique to this run, which nodes
// sharing a folder on a network cannot both get.  On DOS 3.0 and later
// INT 21h 5Ah makes the name up; DOS 2 lacks it, and there names made from
// the timer tick are tried with file_create_new.  The name (8 characters,
// no extension, zero-terminated) goes to `name`.  Returns the handle, or
// -1 when no such file can be created.
int16_t file_create_unique(char name[13]);

// True when `name` may be a file the program has open: one of its
// standard handles (0 to 4) redirected to a file.  DOS keeps no name with
// a handle, so a file whose size and first 64 bytes equal those of such a
// handle counts as it (a false alarm only refuses a file).
bool file_in_use(const char* name);

// True when the file has the read-only attribute (INT 21h 4300h), which
// asks that it not be changed, and when its attributes cannot be read (a
// file that is not there).
bool file_read_only(const char* name);
