// kavrel-modem's command line.
#pragma once
#include <netinet/in.h>

#include <string>

namespace modem {

extern const char USAGE[];

struct Options {
    std::string host = "127.0.0.1";
    int port = -1;  // required: -1 until given
    std::string timeline;
    std::string port_file;
    int timeout_s = 60;
    bool help = false;
};

// Reads the options into *o.  False on an unknown option, a missing or
// wrong value, or no --port: the caller shows USAGE.
bool parse_options(int argc, char** argv, Options* o);

// The listening address, which must be a loopback one (127.x.y.z); false,
// with a message on standard error, for any other.
bool loopback_address(const std::string& host, in_addr* addr);

// Whether two paths name one file: the same text, one file on the disk
// (links included), or the same name in one folder.
bool same_file(const std::string& a, const std::string& b);

}  // namespace modem
