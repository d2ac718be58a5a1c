// The simulated PC's disk: an in-memory current directory behind the file
// services of hw/file_services.h.
#include "sim/disk.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "hw/file_services.h"
#include "sim/machine.h"

namespace sim::disk {
namespace {

// Answers the program's file calls from memory: a map of names to bytes stands for the disk, and a
// handle maps to a name, so each read or write finds its file again by that name. This record
// holds files, handles and arranged faults; a second one, for the reading half, adds read
// positions and the search in progress. The sim::disk functions set faults up beforehand, and the
// services that can meet a critical error ask critical() before they change the directory. With
// Answer::Abort that call throws ProcessEnded through the service.
struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<int16_t, std::string> handles;
    std::set<std::string> read_only;
    // DOS gives a process handles 0 to 4 for its standard devices. The number only rises until
    // reset(), so a closed handle's stale read position is not picked up by a later file.
    int16_t next_handle = 5;
    unsigned unique = 0;  // the last name file_create_unique made
    uint64_t written = 0;
    // All bits set means no limit.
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

    // Files that must not be taken over: standard output goes there.
    std::set<std::string> redirected;
};

State& state() {
    static State s;
    return s;
}

void reset_reading();  // the reading half's state (below)

}  // namespace

std::map<std::string, std::vector<uint8_t>>& directory() { return state().files; }

// Both halves go together: handle numbers start at 5 again, and a read position left over from
// before would make a newly created handle 5 look readable.
void reset() {
    state() = State{};
    reset_reading();
}

// The limit is on the total written to all files since reset(), not since this call: with 100
// bytes already written, a limit of 150 leaves 50.
void fail_writes_after(uint64_t bytes) { state().write_limit = bytes; }

void set_write_time(uint64_t ns) { state().write_ns = ns; }

void make_read_only(const std::string& name) { state().read_only.insert(name); }

size_t open_handles() { return state().handles.size(); }

// Changes nothing, so a caller can learn beforehand which name file_create_unique will make, for
// instance to arm a critical error on it. Names already in the directory are skipped.
std::string next_unique_name() {
    for (unsigned n = state().unique + 1;; ++n) {
        char name[13];
        std::snprintf(name, sizeof name, "%08X", n);
        if (!state().files.count(name)) return name;
    }
}

// Files, read-only marks and an armed critical error outlive the process. Read positions stay too,
// but count for nothing without their handle.
void new_process() {
    state().disk_failed = false;
    state().handles.clear();  // DOS closes a process's files when it ends
}

void redirect_output(const std::string& name) {
    state().redirected.insert(name);
    // Makes an empty file when the name is new and leaves existing contents alone.
    state().files[name];
}

// Arms one error, replacing an earlier one, and counts from here: nth 1 is the next matching call.
// The name must match exactly, case included; for a rename it is the new name, for a search the
// pattern as given.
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
    // Disarmed before the throw, so file calls made while the process ends do not meet the same
    // error again.
    s.critical = false;
    if (s.answer == Answer::Abort) throw ProcessEnded{};
    s.disk_failed = true;
    return true;
}

// Uses find, since indexing the map would create an entry and so make an unknown handle look open.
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
    // The time passes before any check, so a write that fails costs it too, and the simulated
    // machine runs on meanwhile.
    if (state().write_ns != 0) sim::machine().run_for(state().write_ns);
    if (sim::disk::critical(FileCall::Write, sim::disk::handle_name(handle))) return false;
    auto open = state().handles.find(handle);
    if (open == state().handles.end()) return false;
    // All or nothing: at 90 written with a limit of 100, a write of 20 stores nothing and leaves
    // the total at 90, so a later write of 10 still succeeds.
    if (state().written + count > state().write_limit) return false;
    state().written += count;
    std::vector<uint8_t>& file = state().files[open->second];
    file.insert(file.end(), bytes, bytes + count);
    return true;
}

bool file_close(int16_t handle) {
    if (sim::disk::critical(FileCall::Close, sim::disk::handle_name(handle))) {
        // The handle is gone even though the close reports failure.
        state().handles.erase(handle);
        return false;
    }
    return state().handles.erase(handle) == 1;
}

bool file_rename(const char* from, const char* to) {
    if (sim::disk::critical(FileCall::Rename, to)) return false;
    auto source = state().files.find(from);
    // An existing target is refused, never replaced; this also refuses renaming a file to its own
    // name.
    if (source == state().files.end() || state().files.count(to)) return false;
    // The contents are taken out first, because the erase destroys the entry that holds them.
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

// --- Reading files -------------------------------------------------------------

namespace sim::disk {
namespace {

struct ReadState {
    // Only file_open_read adds entries, so file_read and file_size refuse a handle that came from
    // a create call.
    std::map<int16_t, size_t> positions;  // handle -> next byte (stale once closed)
    std::set<std::string> denied;
    std::map<std::string, uint64_t> readable;  // name -> bytes that read before a failure
    uint64_t read_calls = 0;
    // The search: the pattern's folder part, its last part as 11 characters
    // (base and extension, blanks after each, * expanded to ?), and the
    // name last found.
    bool searching = false;
    std::string folder;
    std::string pattern;
    std::string last;
};

ReadState& reading() {
    static ReadState r;
    return r;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A name's last part as DOS's directory entry holds it: 8 characters of
// base, 3 of extension, blanks after each; with `wild`, a * fills the rest
// of its part with ?.
std::string directory_entry_name(const std::string& name, bool wild) {
    // With wild, "a*.t" becomes A, seven ?, T and two blanks. A lone * fills the base only, so it
    // finds just names without an extension, while *.* gives eleven ?.
    std::string out(11, ' ');
    size_t at = 0;
    size_t end = 8;
    for (char c : name) {
        if (c == '.') {
            at = 8;
            end = 11;
        } else if (wild && c == '*') {
            while (at < end) out[at++] = '?';
        } else if (at < end) {
            // Characters beyond a part's width are dropped: LONGFILENAME.TXT becomes LONGFILETXT.
            out[at++] = upper(c);
        }
    }
    return out;
}

size_t folder_length(const std::string& name) {
    // The separator counts as part of the folder: C:\A\B.TXT gives 5, a bare name 0.
    const size_t last = name.find_last_of("\\/:");
    return last == std::string::npos ? 0 : last + 1;
}

bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool matches(const std::string& name) {
    const ReadState& r = reading();
    const size_t folder = folder_length(name);
    if (!same_text(name.substr(0, folder), r.folder)) return false;
    const std::string part = name.substr(folder);
    // 12 is the longest DOS name: 8, the dot and 3.
    if (part.empty() || part.size() > 12) return false;
    const std::string entry = directory_entry_name(part, false);
    for (size_t i = 0; i < 11; ++i) {
        if (r.pattern[i] != '?' && r.pattern[i] != entry[i]) return false;
    }
    return true;
}

// The next match after r.last (from the start when r.last is empty).
bool next_match(FoundFile& found) {
    ReadState& r = reading();
    if (!r.searching) return false;
    auto& files = state().files;
    // Resumes by name instead of keeping an iterator, so the program may delete the file just
    // found, or create others, between two searches.
    for (auto it = r.last.empty() ? files.begin() : files.upper_bound(r.last); it != files.end();
         ++it) {
        if (!matches(it->first)) continue;
        r.last = it->first;
        const std::string part = it->first.substr(folder_length(it->first));
        std::string shown;
        for (char c : part) shown += upper(c);
        std::snprintf(found.name, sizeof found.name, "%s", shown.c_str());
        found.size = static_cast<uint32_t>(it->second.size());
        return true;
    }
    r.searching = false;
    return false;
}

void reset_reading() { reading() = ReadState{}; }

}  // namespace

void deny_open(const std::string& name) { reading().denied.insert(name); }

void fail_reads_after(const std::string& name, uint64_t bytes) { reading().readable[name] = bytes; }

size_t read_handles() {
    size_t open = 0;
    // Closing leaves the position behind, so only entries whose handle is still open are counted.
    for (const auto& [handle, position] : reading().positions)
        open += state().handles.count(handle);
    return open;
}

uint64_t read_calls() { return reading().read_calls; }

}  // namespace sim::disk

using sim::disk::reading;

int16_t file_open_read(const char* name) {
    if (sim::disk::critical(FileCall::OpenRead, name)) return -1;
    if (reading().denied.count(name) || !state().files.count(name)) return -1;
    const int16_t handle = state().next_handle++;
    state().handles[handle] = name;
    reading().positions[handle] = 0;
    return handle;
}

int16_t file_read(int16_t handle, uint8_t* bytes, uint16_t count) {
    ++reading().read_calls;
    const std::string name = sim::disk::handle_name(handle);
    if (sim::disk::critical(FileCall::Read, name)) return -1;
    auto position = reading().positions.find(handle);
    if (position == reading().positions.end() || !state().handles.count(handle)) return -1;
    const std::vector<uint8_t>& file = state().files[name];
    size_t& at = position->second;
    // The inner min keeps the unsigned subtraction from wrapping when the file was emptied behind
    // this handle. In a 10-byte file at position 8, a request for 5 gives 2, and the next gives 0,
    // the end of the file.
    const size_t n = std::min<size_t>(count, file.size() - std::min(at, file.size()));
    auto limit = reading().readable.find(name);
    // The bound is an offset in the file. A read that would cross it copies nothing and leaves the
    // position where it was.
    if (limit != reading().readable.end() && at + n > limit->second) return -1;
    std::copy(file.begin() + static_cast<std::ptrdiff_t>(at),
              file.begin() + static_cast<std::ptrdiff_t>(at + n), bytes);
    at += n;
    return static_cast<int16_t>(n);
}

bool file_size(int16_t handle, uint32_t& size) {
    auto position = reading().positions.find(handle);
    if (position == reading().positions.end() || !state().handles.count(handle)) return false;
    size = static_cast<uint32_t>(state().files[state().handles[handle]].size());
    // Asking for the size also rewinds: the next read starts at the first byte.
    position->second = 0;
    return true;
}

bool find_first(const char* pattern, FoundFile& found) {
    sim::disk::ReadState& r = reading();
    // Ends the previous search first, so after a critical error here find_next finds nothing
    // instead of continuing the old one.
    r.searching = false;
    if (sim::disk::critical(FileCall::Find, pattern)) return false;
    const std::string text = pattern;
    const size_t folder = sim::disk::folder_length(text);
    r.folder = text.substr(0, folder);
    r.pattern = sim::disk::directory_entry_name(text.substr(folder), true);
    r.last.clear();
    r.searching = true;
    return sim::disk::next_match(found);
}

bool find_next(FoundFile& found) { return sim::disk::next_match(found); }

// --- Files that must not be taken over -------------------------------------

bool file_exists(const char* name) {
    // On a critical error the answer is the cautious one, that the name is taken; file_in_use and
    // file_read_only likewise answer true.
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

int16_t file_create_unique(char name[13]) {
    const std::string made = sim::disk::next_unique_name();
    // Stored before the critical error is tested, so a failed call still uses up its name and the
    // next one tries a later number.
    state().unique = static_cast<unsigned>(std::stoul(made, nullptr, 16));
    if (sim::disk::critical(FileCall::CreateUnique, made)) return -1;
    std::snprintf(name, 13, "%s", made.c_str());
    state().files[made];
    const int16_t handle = state().next_handle++;
    state().handles[handle] = made;
    return handle;
}

bool file_in_use(const char* name) {
    if (sim::disk::critical(FileCall::InUse, name)) return true;
    return state().redirected.count(name) != 0;
}

bool file_read_only(const char* name) {
    if (sim::disk::critical(FileCall::ReadOnly, name)) return true;
    // A name that is not in the directory counts as read-only too.
    return state().read_only.count(name) != 0 || state().files.count(name) == 0;
}
