// Refers only to a symbol that the linker script defines: must pass.
extern "C" char __bss_start[];

char* first_zeroed_byte() { return __bss_start; }
