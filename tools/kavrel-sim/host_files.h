// What kavrel-sim reads and writes on the host around a run: the files its
// devices send, the folder that is the program's current directory
// (--disk), and the files the YMODEM receiver took.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tools/kavrel-sim/options.h"

namespace kavrel_sim {

// Before anything runs: reads the files the options name (--line-file's,
// --ymodem-send's) into them, and checks that the folders of --disk and
// --ymodem-receive are folders kavrel-sim can write in.  False with a
// one-line message in *error.
bool read_host_files(FrontEndOptions* options, std::string* error);

// `name` as DOS has it in a folder: upper case, 8.3 (a name of one to
// eight characters, a dot and one to three more, or none), characters DOS
// takes in a name, not a device; false for any other name.
bool dos_name(const std::string& name, std::string* dos);

// The --disk folder while a program runs on it.
class DiskFolder {
public:
    // Puts the folder's plain files whose names are 8.3 names into the
    // simulated disk (which is emptied first), each under its DOS name; the
    // folder's other entries are left alone.  False with a message when the
    // folder cannot be read or two of its names are one DOS name.
    bool load(const std::string& folder, std::string* error);
    // The folder as the program left the simulated disk: its new files
    // made, its changed ones written, the ones it removed removed (the
    // files it did not change are not touched).  Names on the simulated
    // disk that are no 8.3 names, or whose place in the folder holds
    // something other than a plain file (a link, a folder), are not
    // written, and listed in *skipped.
    // False with a message when the folder could not be written.
    bool save(std::vector<std::string>* skipped, std::string* error) const;
    // The bytes of the files loaded.
    uint64_t bytes() const { return bytes_; }

private:
    std::string folder_;
    std::map<std::string, std::string> host_names_;  // DOS name -> name in the folder
    std::map<std::string, std::vector<uint8_t>> loaded_;
    uint64_t bytes_ = 0;
};

// Writes `files` (name -> contents, names as a YMODEM sender gave them)
// into `folder`; a name that is not a plain file name there (empty, ".",
// "..", with a slash, or the name of a link or folder there) is not
// written but listed in *skipped.  False with a
// message when a file could not be written.
bool write_files(const std::string& folder,
                 const std::map<std::string, std::vector<uint8_t>>& files,
                 std::vector<std::string>* skipped, std::string* error);

}  // namespace kavrel_sim
