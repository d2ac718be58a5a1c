/* Modem lines for QEMU's COM1 on a pty, preloaded into QEMU.
 *
 * QEMU's `-chardev serial,path=PTY` reads the modem lines with TIOCMGET
 * and sets DTR and RTS with TIOCMSET; a Linux pty refuses both (ENOTTY)
 * and QEMU then sees every line off.  This library answers the two calls
 * for that pty (KAVREL_QEMU_PTY, its path) from a page the test shares
 * (KAVREL_QEMU_LINES, a file of at least 2 bytes):
 *   byte 0, written by the test with one store: bit 0 DCD, bit 1 CTS,
 *           bit 2 DSR, bit 3 RI
 *   byte 1, written here: bit 0 DTR, bit 1 RTS, as QEMU last set them
 * and appends every change of DTR or RTS to KAVREL_QEMU_LINES_LOG as a
 * line "SECONDS DTR RTS" (CLOCK_MONOTONIC, the clock of Python's
 * time.monotonic()).  Every other call goes to the C library.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { IN_DCD = 1, IN_CTS = 2, IN_DSR = 4, IN_RI = 8, OUT_DTR = 1, OUT_RTS = 2 };

typedef int (*ioctl_function)(int, unsigned long, ...);

static volatile uint8_t* lines;
static int log_fd = -1;
static dev_t pty_device;
static int ready;

static void set_up(void) {
    if (ready) return;
    ready = -1;
    const char* pty = getenv("KAVREL_QEMU_PTY");
    const char* page = getenv("KAVREL_QEMU_LINES");
    const char* log = getenv("KAVREL_QEMU_LINES_LOG");
    struct stat s;
    if (!pty || !page || !log || stat(pty, &s) != 0) return;
    int fd = open(page, O_RDWR);
    if (fd < 0) return;
    void* map = mmap(NULL, 2, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return;
    log_fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log_fd < 0) return;
    lines = map;
    pty_device = s.st_rdev;
    ready = 1;
}

static int is_the_pty(int fd) {
    struct stat s;
    return fstat(fd, &s) == 0 && S_ISCHR(s.st_mode) && s.st_rdev == pty_device;
}

static void note_output(int bits) {
    uint8_t out = (uint8_t)(((bits & TIOCM_DTR) ? OUT_DTR : 0) | ((bits & TIOCM_RTS) ? OUT_RTS : 0));
    if (out == lines[1]) return;
    lines[1] = out;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[64];
    int n = snprintf(text, sizeof text, "%lld.%09ld %d %d\n", (long long)now.tv_sec, now.tv_nsec,
                     out & OUT_DTR ? 1 : 0, out & OUT_RTS ? 1 : 0);
    if (write(log_fd, text, (size_t)n) != n) abort();
}

int ioctl(int fd, unsigned long request, ...) {
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    static ioctl_function next;
    if (!next) next = (ioctl_function)dlsym(RTLD_NEXT, "ioctl");
    if (request == TIOCMGET || request == TIOCMSET) {
        set_up();
        if (ready > 0 && is_the_pty(fd)) {
            int* bits = argument;
            if (request == TIOCMSET) {
                note_output(*bits);
                return 0;
            }
            uint8_t in = lines[0];
            *bits = ((in & IN_DCD) ? TIOCM_CAR : 0) | ((in & IN_CTS) ? TIOCM_CTS : 0) |
                    ((in & IN_DSR) ? TIOCM_DSR : 0) | ((in & IN_RI) ? TIOCM_RI : 0) |
                    ((lines[1] & OUT_DTR) ? TIOCM_DTR : 0) | ((lines[1] & OUT_RTS) ? TIOCM_RTS : 0);
            return 0;
        }
    }
    return next(fd, request, argument);
}
