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

}  // namespace sim::disk
