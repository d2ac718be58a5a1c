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
