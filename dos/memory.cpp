// The memory routines the compiler may call on its own for copies and
// clearing of structures.  There is no C library in a DOS program.
#include <stddef.h>

extern "C" void* memset(void* destination, int value, size_t count) {
    void* d = destination;
    asm volatile("rep stosb %%al, %%es:(%%edi)" : "+D"(d), "+c"(count) : "a"(value) : "memory");
    return destination;
}

extern "C" void* memcpy(void* destination, const void* source, size_t count) {
    void* d = destination;
    asm volatile("rep movsb %%ds:(%%esi), %%es:(%%edi)"
                 : "+D"(d), "+S"(source), "+c"(count)
                 :
                 : "memory");
    return destination;
}
