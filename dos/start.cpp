// Process start-up of a DOS program, after crt0.S has set up the segment
// registers and the stack and zeroed the static data: checks the DOS version,
// takes over the break and critical-error interrupts and runs program_main().
// DOS gives both interrupts back from the program segment prefix when the
// process ends, so they need no restoring.
#include "dos/dos.h"
#include "hw/platform.h"

namespace {

constexpr uint8_t BREAK_VECTOR = 0x23;
constexpr uint8_t CRITICAL_ERROR_VECTOR = 0x24;

// Critical-error answers.
constexpr uint8_t IGNORE = 0;
constexpr uint8_t FAIL = 3;  // DOS 3.0 and later

// The command tail in the program segment prefix, and its size there.
const uint8_t* const COMMAND_TAIL = reinterpret_cast<const uint8_t*>(0x81);
constexpr uint16_t COMMAND_TAIL_BYTES = 127;

// INT 21h function 30h: AL = major version, AH = minor version.  DOS 1
// lacks the function and leaves AL 0; an emulator may answer 1.
uint16_t dos_version() {
    uint16_t ax = 0x3000;
    asm volatile("int $0x21" : "+a"(ax) : : "bx", "cx");
    return ax;
}

// Function 09h writes a text ended by '$' (and leaves '$' in AL).
void print_dollar_text(const char* text) {
    uint16_t ax = 0x0900;
    asm volatile("int $0x21" : "+a"(ax) : "d"(text) : "memory");
}

[[noreturn]] void terminate(uint8_t exit_code) {
    asm volatile("int $0x21" : : "a"(0x4C00 | exit_code));
    __builtin_unreachable();
}

// DOS 1 has no function 4Ch; INT 20h ends the process there (CS is the
// program segment prefix, as it is for every .COM).
[[noreturn]] void terminate_dos1() {
    asm volatile("int $0x20");
    __builtin_unreachable();
}

}  // namespace

extern "C" [[noreturn]] void dos_start() {
    const uint16_t version = dos_version();
    const uint8_t major = static_cast<uint8_t>(version);
    const uint8_t minor = static_cast<uint8_t>(version >> 8);
    if (major < 2) terminate_dos1();
    if (major == 2 && minor < 10) {
        print_dollar_text("\r\nRequires DOS 2.10 or later\r\n$");
        terminate(0);
    }

    dos_critical_answer = major >= 3 ? FAIL : IGNORE;
    set_vector(BREAK_VECTOR, entry_address(dos_break_entry));
    set_vector(CRITICAL_ERROR_VECTOR, entry_address(dos_critical_entry));

    terminate(program_main(COMMAND_TAIL, COMMAND_TAIL_BYTES));
}
