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
