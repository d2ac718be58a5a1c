/*
 * Turns the command line into an Options and checks what must hold before a socket or file is
 * opened. main calls parse_options first, then loopback_address on the host it gave, and same_file
 * only when both output files are named. A false from parse_options comes without a message, so
 * the caller prints USAGE; loopback_address reports its own refusal.
 */
#include "tools/kavrel-modem/options.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace modem {

const char USAGE[] =
    "usage: kavrel-modem --port N [--host 127.0.0.1] [--timeline FILE]\n"
    "                    [--port-file FILE] [--timeout SECONDS]\n"
    "       kavrel-modem --help\n"
    "A Hayes modem behind DOSBox's nullmodem serial port (serial1=nullmodem\n"
    "server:HOST port:N transparent:0).\n"
    "  --port N          required: the TCP port to listen on, 0-65535; 0 picks a\n"
    "                    free one (printed, and written to --port-file)\n"
    "  --host HOST       an IPv4 loopback address (127.x.y.z); default 127.0.0.1\n"
    "  --timeline FILE   every event on the line, one line each (events up to\n"
    "                    16 MiB; the lines that end it always come)\n"
    "  --port-file FILE  the port number, written once it listens; the file\n"
    "                    appears whole, so a reader may poll for it (not the\n"
    "                    --timeline file)\n"
    "  --timeout SECONDS 1-3600, default 60: the longest run\n"
    "Exit code: 0 when DOSBox disconnected, 2 on the time limit, 3 on SIGTERM\n"
    "or SIGINT, 4 when the computer left the modem's answers (64 KiB of them)\n"
    "untaken for 2 s and was dropped, 1 on a usage, file or socket error.\n";

namespace {

bool parse_int(const char* s, int lo, int hi, int* out) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    // errno catches a number too big for long, end == s a text without digits, and *end a tail as
    // in "80x". On failure *out keeps its old value.
    if (errno != 0 || end == s || *end != '\0' || v < lo || v > hi) return false;
    *out = static_cast<int>(v);
    return true;
}

// The folder of PATH as the system resolves it, and the name in it; false
// when the folder does not exist.
bool resolved(const std::string& path, std::string* folder, std::string* name) {
    const size_t slash = path.rfind('/');
    // The slash stays on the folder so that "/t.log" gives "/" and not an empty path.
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    *name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Given a null buffer, realpath allocates the result with malloc, hence free as the deleter.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(dir.c_str(), nullptr), &std::free);
    if (!real) return false;
    *folder = real.get();
    return true;
}

}  // namespace

bool same_file(const std::string& a, const std::string& b) {
    if (a == b) return true;
    struct stat sa {
    }, sb{};
    // When both exist, device and inode decide, so two links to one file count as the same.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // With at least one file not there yet, "t.log" and "./t.log" still match by resolved folder
    // and name.
    std::string folder_a, name_a, folder_b, name_b;
    return resolved(a, &folder_a, &name_a) && resolved(b, &folder_b, &name_b) &&
           folder_a == folder_b && name_a == name_b;
}

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Tested before a value is demanded, and ends the parse at once, so --help needs no
        // --port.
        if (a == "--help") {
            o->help = true;
            return true;
        }
        if (i + 1 >= argc) return false;
        const char* v = argv[++i];
        if (a == "--host") {
            o->host = v;
        } else if (a == "--port") {
            if (!parse_int(v, 0, 65535, &o->port)) return false;
        } else if (a == "--timeline") {
            o->timeline = v;
        } else if (a == "--port-file") {
            o->port_file = v;
        } else if (a == "--timeout") {
            if (!parse_int(v, 1, 3600, &o->timeout_s)) return false;
        } else {
            return false;
        }
    }
    // Port 0 is a valid request, so only a negative value, which parse_int never lets through,
    // means that --port was missing.
    return o->port >= 0;
}

bool loopback_address(const std::string& host, in_addr* addr) {
    if (inet_pton(AF_INET, host.c_str(), addr) != 1 || (ntohl(addr->s_addr) >> 24) != 127) {
        std::fprintf(
            stderr,
            "kavrel-modem: refusing to listen on %s: only IPv4 loopback addresses (127.x.x.x)\n",
            host.c_str());
        return false;
    }
    return true;
}

}  // namespace modem
