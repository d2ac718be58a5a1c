// YRECV's DOS names: the name a sender gives made a plain DOS file name
// in the current directory, or refused.
#include "examples/yrecv/receiver.h"

namespace yrecv {

namespace {

bool same_letters(const char* name, uint8_t length, const char* device) {
    for (uint8_t i = 0; i < length; ++i) {
        if (name[i] != device[i]) return false;
    }
    return device[length] == 0;
}

// A base name that DOS takes as a device, whatever the extension.
bool device_name(const char* base, uint8_t length) {
    static const char* const DEVICES[] = {"CON", "AUX", "NUL", "PRN", "CLOCK$"};
    for (const char* device : DEVICES) {
        if (same_letters(base, length, device)) return true;
    }
    return length == 4 && base[3] >= '1' && base[3] <= '9' &&
           (same_letters(base, 3, "COM") || same_letters(base, 3, "LPT"));
}

// Characters DOS takes in a file name, besides letters and digits.
bool name_character(uint8_t c) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return true;
    for (const char* p = "!#$%&'()-@^_`{}~"; *p; ++p) {
        if (c == static_cast<uint8_t>(*p)) return true;
    }
    return false;
}

}  // namespace

// A name of YRECV's own files: one of their extensions.
bool own_file(const char* name) {
    while (*name != 0 && *name != '.') ++name;
    if (*name == 0) return false;
    static const char* const OWN[] = {ARRIVING_EXTENSION, OLD_EXTENSION, JOURNAL_EXTENSION};
    for (const char* own : OWN) {
        if (same_name(name + 1, own)) return true;
    }
    return false;
}

bool dos_file_name(const uint8_t* name, uint16_t length, char dos_name[13]) {
    uint8_t out = 0;
    uint8_t base = 0;       // characters before the dot
    uint8_t extension = 0;  // characters after it
    bool dot = false;
    for (uint16_t i = 0; i < length; ++i) {
        uint8_t c = name[i];
        if (c >= 'a' && c <= 'z') c = static_cast<uint8_t>(c - 'a' + 'A');
        if (c == '.') {
            if (dot || base == 0) return false;
            dot = true;
        } else {
            if (!name_character(c)) return false;
            if (dot ? ++extension > 3 : ++base > 8) return false;
        }
        dos_name[out++] = static_cast<char>(c);
    }
    if (base == 0 || (dot && extension == 0)) return false;
    dos_name[out] = 0;
    return !device_name(dos_name, base) && !own_file(dos_name);
}

bool same_name(const char* a, const char* b) {
    uint8_t i = 0;
    while (a[i] != 0 && a[i] == b[i]) ++i;
    return a[i] == b[i];
}

}  // namespace yrecv
