// The file services of hw/file_services.h for real-mode DOS
// (INT 21h, DOS 2.0 and later; names are zero-terminated, in DS).  DOS
// reports a failure with the carry flag.  A critical error (a disk not
// ready, a write-protected disk) goes to the start-up's handler, which
// answers Fail where DOS allows it and Ignore otherwise (DOS 2 has no
// Fail); after Ignore DOS reports success.  So every call notes whether
// the handler ran during it (dos_critical_error) and then fails.
#include "hw/file_services.h"

#include "dos/dos.h"
#include "hw/platform.h"

namespace {

bool disk_failure;  // a call has met a critical error

// INT 21h with AX, BX, CX, DX and DI as given; returns AX, or -1 when DOS
// set the carry flag or met a critical error during the call.
int32_t dos_call(uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx, uint16_t di = 0) {
    uint16_t failed;  // 0xFFFF when the carry flag was set
    dos_critical_error = 0;
    asm volatile(
        "int $0x21\n\t"
        "sbbw %w1, %w1"
        : "+a"(ax), "=r"(failed), "+b"(bx), "+c"(cx), "+d"(dx), "+D"(di)
        :
        : "memory", "cc");
    if (dos_critical_error) {
        disk_failure = true;
        return -1;
    }
    return failed ? -1 : ax;
}

uint16_t address(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// Function 3Ch: create (or truncate) with attribute CX = 0, DS:DX = name.
int16_t file_create(const char* name) {
    const int32_t handle = dos_call(0x3C00, 0, 0, address(name));
    return handle < 0 ? -1 : static_cast<int16_t>(handle);
}

// Function 40h: write CX bytes from DS:DX to handle BX; AX = bytes written.
bool file_write(int16_t handle, const uint8_t* bytes, uint16_t count) {
    return dos_call(0x4000, static_cast<uint16_t>(handle), count, address(bytes)) == count;
}

// Function 3Eh: close handle BX.
bool file_close(int16_t handle) {
    return dos_call(0x3E00, static_cast<uint16_t>(handle), 0, 0) >= 0;
}

// Function 56h: rename DS:DX to ES:DI (ES = DS in this program).
bool file_rename(const char* from, const char* to) {
    return dos_call(0x5600, 0, 0, address(from), address(to)) >= 0;
}

// Function 41h: delete DS:DX.
bool file_delete(const char* name) { return dos_call(0x4100, 0, 0, address(name)) >= 0; }

bool file_disk_failed() { return disk_failure; }

// --- Reading files -------------------------------------------------------------

namespace {

// The disk transfer area of find_first and find_next: DOS keeps the
// search's state in its first 21 bytes and puts what it found after them.
// The program segment prefix's own area, DOS's default, is the command
// tail, which the program is still reading.
uint8_t transfer_area[43];
constexpr uint8_t FOUND_SIZE = 0x1A;  // 32-bit size
constexpr uint8_t FOUND_NAME = 0x1E;  // zero-terminated name, 13 bytes

// Function 4Eh (CX = attribute 0: plain files, DS:DX = pattern) or 4Fh,
// with the transfer area set first (function 1Ah, DS:DX).
bool find(uint16_t ax, const char* pattern, FoundFile& found) {
    dos_call(0x1A00, 0, 0, address(transfer_area));
    if (dos_call(ax, 0, 0, address(pattern)) < 0) return false;
    for (uint8_t i = 0; i < 13; ++i)
        found.name[i] = static_cast<char>(transfer_area[FOUND_NAME + i]);
    found.name[12] = 0;
    const uint8_t* size = transfer_area + FOUND_SIZE;
    found.size = size[0] | static_cast<uint32_t>(size[1]) << 8 |
                 static_cast<uint32_t>(size[2]) << 16 | static_cast<uint32_t>(size[3]) << 24;
    return true;
}

// Function 42h: moves the position of handle BX to CX:DX from the start
// (AL 0) or the end (AL 2); the new position comes back in DX:AX.
bool seek(int16_t handle, uint8_t from, uint32_t& position) {
    uint16_t ax = static_cast<uint16_t>(0x4200 | from);
    uint16_t dx = 0;
    uint16_t failed;
    dos_critical_error = 0;
    asm volatile(
        "int $0x21\n\t"
        "sbbw %w1, %w1"
        : "+a"(ax), "=r"(failed), "+d"(dx)
        : "b"(handle), "c"(0)
        : "memory", "cc");
    if (dos_critical_error) disk_failure = true;
    if (dos_critical_error || failed) return false;
    position = ax | static_cast<uint32_t>(dx) << 16;
    return true;
}

}  // namespace

// Function 3Dh, access code 0 (read): DS:DX = name; AX = handle.
int16_t file_open_read(const char* name) {
    const int32_t handle = dos_call(0x3D00, 0, 0, address(name));
    return handle < 0 ? -1 : static_cast<int16_t>(handle);
}

// Function 3Fh: read CX bytes from handle BX to DS:DX; AX = bytes read.
int16_t file_read(int16_t handle, uint8_t* bytes, uint16_t count) {
    return static_cast<int16_t>(
        dos_call(0x3F00, static_cast<uint16_t>(handle), count, address(bytes)));
}

bool file_size(int16_t handle, uint32_t& size) {
    uint32_t start;
    return seek(handle, 2, size) && seek(handle, 0, start);
}

bool find_first(const char* pattern, FoundFile& found) { return find(0x4E00, pattern, found); }

bool find_next(FoundFile& found) { return find(0x4F00, nullptr, found); }

// --- Files that must not be taken over -------------------------------------

namespace {

// The registers of one INT 21h call, given and returned.
struct Registers {
    uint16_t ax, bx, cx, dx;
};

// INT 21h with the registers given; they come back as DOS left them.
// False when DOS set the carry flag or met a critical error.
bool dos_registers(Registers& r) {
    uint16_t failed;
    dos_critical_error = 0;
    asm volatile(
        "int $0x21\n\t"
        "sbbw %w1, %w1"
        : "+a"(r.ax), "=r"(failed), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx)
        :
        : "memory", "cc");
    if (dos_critical_error) {
        disk_failure = true;
        return false;
    }
    return !failed;
}

// DOS error codes that say a name is free: file not found, path not found.
bool not_found(uint16_t error) { return error == 2 || error == 3; }

// What identifies an open file well enough: its size and its first bytes.
constexpr uint16_t HEAD = 64;
struct Stamp {
    uint32_t size;
    uint16_t length;  // of head: the size, or HEAD when larger
    uint8_t head[HEAD];
};

// The stamp of a handle open for reading (functions 42h and 3Fh); the file
// position is put back.
bool stamp(uint16_t handle, Stamp& out) {
    Registers here{0x4201, handle, 0, 0};
    Registers end{0x4202, handle, 0, 0};
    Registers start{0x4200, handle, 0, 0};
    if (!dos_registers(here) || !dos_registers(end) || !dos_registers(start)) return false;
    out.size = static_cast<uint32_t>(end.dx) << 16 | end.ax;
    out.length = out.size < HEAD ? static_cast<uint16_t>(out.size) : HEAD;
    Registers read{0x3F00, handle, out.length, address(out.head)};
    const bool all = dos_registers(read) && read.ax == out.length;
    Registers back{0x4200, handle, here.dx, here.ax};  // whatever the read did
    return dos_registers(back) && all;
}

bool same_stamp(const Stamp& a, const Stamp& b) {
    if (a.size != b.size) return false;
    for (uint16_t i = 0; i < a.length; ++i) {
        if (a.head[i] != b.head[i]) return false;
    }
    return true;
}

}  // namespace

// Function 3Dh (open for reading): a name is taken unless DOS says it is
// not found.
bool file_exists(const char* name) {
    Registers r{0x3D00, 0, 0, address(name)};
    if (dos_registers(r)) {
        file_close(static_cast<int16_t>(r.ax));
        return true;
    }
    return dos_critical_error || !not_found(r.ax);
}

// Function 5Bh (DOS 3.0 and later), else a test and function 3Ch.
int16_t file_create_new(const char* name) {
    Registers version{0x3000, 0, 0, 0};
    dos_registers(version);
    if ((version.ax & 0xFF) < 3) {
        if (file_exists(name)) return -1;
        return file_create(name);
    }
    const int32_t handle = dos_call(0x5B00, 0, 0, address(name));
    return handle < 0 ? -1 : static_cast<int16_t>(handle);
}

// Function 5Ah (DOS 3.0 and later): CX = attribute 0, DS:DX = a path that
// ends in a backslash, with room after it for the name DOS appends (the
// current directory: ".\\").  DOS 2: names YR and four hexadecimal digits of
// the tick count, each tried with file_create_new, which on DOS 2 cannot
// race with anything (one program, no network).
int16_t file_create_unique(char name[13]) {
    Registers version{0x3000, 0, 0, 0};
    dos_registers(version);
    if ((version.ax & 0xFF) >= 3) {
        char path[2 + 13] = {'.', '\\'};
        const int32_t handle = dos_call(0x5A00, 0, 0, address(path));
        if (handle < 0) return -1;
        uint8_t start = 0;
        for (uint8_t i = 0; path[i] != 0; ++i) {
            if (path[i] == '\\' || path[i] == ':') start = static_cast<uint8_t>(i + 1);
        }
        uint8_t at = 0;
        while (path[start + at] != 0 && at < 12) {
            name[at] = path[start + at];
            ++at;
        }
        name[at] = 0;
        return static_cast<int16_t>(handle);
    }
    uint16_t seed = tick_count_low();
    for (uint8_t tries = 0; tries < 16; ++tries, ++seed) {
        name[0] = 'Y';
        name[1] = 'R';
        for (uint8_t i = 0; i < 6; ++i) {
            const uint8_t digit = i < 2 ? 0 : static_cast<uint8_t>(seed >> (4 * (5 - i)) & 15);
            name[2 + i] = static_cast<char>(digit < 10 ? '0' + digit : 'A' + digit - 10);
        }
        name[8] = 0;
        const int16_t handle = file_create_new(name);
        if (handle >= 0 || disk_failure) return handle;
    }
    return -1;
}

// Each of handles 0 to 4 that is a file, not a device (function 4400h, bit
// 7 of DX), is first brought up to date on the disk: committed (68h, DOS
// 3.3 and later; DOS 2 ignores a function it lacks) and a duplicate of it
// (45h) closed, which DOS 2 and later do as for the handle itself.  Only
// then is `name` opened, and its stamp compared with the handle's.  A
// redirection's handle can be read: COMMAND.COM opens it for reading and
// writing.
bool file_in_use(const char* name) {
    for (uint16_t h = 0; h <= 4; ++h) {
        Registers info{0x4400, h, 0, 0};
        if (!dos_registers(info) || (info.dx & 0x80) != 0) continue;
        Registers commit{0x6800, h, 0, 0};
        dos_registers(commit);
        Registers duplicate{0x4500, h, 0, 0};
        if (dos_registers(duplicate)) file_close(static_cast<int16_t>(duplicate.ax));
        Stamp open{};
        const bool readable = stamp(h, open);
        if (dos_critical_error) return true;
        const int16_t file = file_open_read(name);
        if (file < 0) return dos_critical_error || file_exists(name);
        Stamp candidate;
        const bool known = stamp(static_cast<uint16_t>(file), candidate);
        file_close(file);
        // A handle that cannot be read (opened for writing only) is
        // compared by its size alone.
        if (!known || (readable ? same_stamp(open, candidate) : open.size == candidate.size)) {
            return true;
        }
    }
    return false;
}

// Function 4300h: the attributes of DS:DX in CX; bit 0 is read-only.  A
// file whose attributes cannot be read counts as read-only.
bool file_read_only(const char* name) {
    Registers r{0x4300, 0, 0, address(name)};
    return !dos_registers(r) || (r.cx & 1) != 0;
}
