// The simulated PC's disk: an in-memory current directory behind the file
// services of hw/file_services.h.
#include "sim/disk.h"

#include <set>

#include "hw/file_services.h"
#include "sim/machine.h"

namespace sim::disk {
namespace {

struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<int16_t, std::string> handles;
    std::set<std::string> read_only;
    int16_t next_handle = 5;
    uint64_t written = 0;
    uint64_t write_limit = ~uint64_t{0};
    uint64_t write_ns = 0;

    // The critical error to come, and the calls counted for it.
    bool critical = false;
    FileCall critical_call = FileCall::Create;
    std::string critical_name;
    unsigned critical_nth = 0;
    Answer answer = Answer::Ignore;
    unsigned calls = 0;
    bool disk_failed = false;  // a call has met a critical error

    // Files that must not be taken over.
    std::set<std::string> redirected;         // standard output goes there
    std::map<int16_t, size_t> read_position;  // handles open for reading
};

State& state() {
    static State s;
    return s;
}

}  // namespace

std::map<std::string, std::vector<uint8_t>>& directory() { return state().files; }

void reset() { state() = State{}; }

void fail_writes_after(uint64_t bytes) { state().write_limit = bytes; }

void set_write_time(uint64_t ns) { state().write_ns = ns; }

void make_read_only(const std::string& name) { state().read_only.insert(name); }

size_t open_handles() { return state().handles.size(); }

void new_process() {
    state().disk_failed = false;
    state().handles.clear();  // DOS closes a process's files when it ends
    state().read_position.clear();
}

void redirect_output(const std::string& name) {
    state().redirected.insert(name);
    state().files[name];
}

void critical_error(FileCall call, const std::string& name, unsigned nth, Answer answer) {
    State& s = state();
    s.critical = true;
    s.critical_call = call;
    s.critical_name = name;
    s.critical_nth = nth;
    s.answer = answer;
    s.calls = 0;
}

namespace {

// Whether this call of `call` on `name` meets the critical error.  When it
// does, DOS ends the process (Abort) or reports success (Ignore) or failure
// (Fail); either way the platform saw its handler run during the call, so
// the call fails and file_disk_failed() will tell.
bool critical(FileCall call, const std::string& name) {
    State& s = state();
    if (!s.critical || s.critical_call != call || s.critical_name != name) return false;
    if (++s.calls != s.critical_nth) return false;
    s.critical = false;
    if (s.answer == Answer::Abort) throw ProcessEnded{};
    s.disk_failed = true;
    return true;
}

std::string handle_name(int16_t handle) {
    auto open = state().handles.find(handle);
    return open == state().handles.end() ? std::string() : open->second;
}

}  // namespace

}  // namespace sim::disk

using sim::disk::FileCall;
using sim::disk::state;

int16_t file_create(const char* name) {
    if (sim::disk::critical(FileCall::Create, name)) return -1;
    if (state().read_only.count(name)) return -1;
    state().files[name].clear();
    const int16_t handle = state().next_handle++;
    state().handles[handle] = name;
    return handle;
}

bool file_write(int16_t handle, const uint8_t* bytes, uint16_t count) {
    if (state().write_ns != 0) sim::machine().run_for(state().write_ns);
    if (sim::disk::critical(FileCall::Write, sim::disk::handle_name(handle))) return false;
    auto open = state().handles.find(handle);
    if (open == state().handles.end() || state().read_position.count(handle)) return false;
    if (state().written + count > state().write_limit) return false;
    state().written += count;
    std::vector<uint8_t>& file = state().files[open->second];
    file.insert(file.end(), bytes, bytes + count);
    return true;
}

bool file_close(int16_t handle) {
    state().read_position.erase(handle);
    if (sim::disk::critical(FileCall::Close, sim::disk::handle_name(handle))) {
        state().handles.erase(handle);
        return false;
    }
    return state().handles.erase(handle) == 1;
}

bool file_rename(const char* from, const char* to) {
    if (sim::disk::critical(FileCall::Rename, to)) return false;
    auto source = state().files.find(from);
    if (source == state().files.end() || state().files.count(to)) return false;
    std::vector<uint8_t> contents = std::move(source->second);
    state().files.erase(source);
    state().files[to] = std::move(contents);
    return true;
}

bool file_delete(const char* name) {
    if (sim::disk::critical(FileCall::Delete, name)) return false;
    if (state().read_only.count(name)) return false;
    return state().files.erase(name) == 1;
}

bool file_disk_failed() { return state().disk_failed; }

// --- Files that must not be taken over -------------------------------------

bool file_exists(const char* name) {
    if (sim::disk::critical(FileCall::Exists, name)) return true;
    return state().files.count(name) != 0;
}

int16_t file_create_new(const char* name) {
    if (sim::disk::critical(FileCall::CreateNew, name)) return -1;
    if (state().files.count(name)) return -1;
    state().files[name];
    const int16_t handle = state().next_handle++;
    state().handles[handle] = name;
    return handle;
}

bool file_in_use(const char* name) {
    if (sim::disk::critical(FileCall::InUse, name)) return true;
    if (state().redirected.count(name)) return true;
    for (const auto& [handle, open] : state().handles) {
        if (open == name) return true;
    }
    return false;
}

int16_t file_open_read(const char* name) {
    if (sim::disk::critical(FileCall::OpenRead, name)) return -1;
    if (!state().files.count(name)) return -1;
    const int16_t handle = state().next_handle++;
    state().handles[handle] = name;
    state().read_position[handle] = 0;
    return handle;
}

uint16_t file_read(int16_t handle, uint8_t* bytes, uint16_t count) {
    if (sim::disk::critical(FileCall::Read, sim::disk::handle_name(handle))) return 0;
    auto position = state().read_position.find(handle);
    if (position == state().read_position.end()) return 0;
    const std::vector<uint8_t>& file = state().files[state().handles[handle]];
    size_t n = 0;
    while (n < count && position->second < file.size()) bytes[n++] = file[position->second++];
    return static_cast<uint16_t>(n);
}

bool file_read_only(const char* name) {
    if (sim::disk::critical(FileCall::Exists, name)) return true;
    return state().read_only.count(name) != 0;
}
