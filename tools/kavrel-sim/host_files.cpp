/*
 * Moves files between the host and the simulated PC on either side of a run. read_host_files()
 * fills the options beforehand; DiskFolder copies a folder onto the simulated disk, keeps the
 * original contents and afterwards writes back only the differences; write_files() stores what
 * came by YMODEM. Names from the simulated side are checked before they become host paths.
 * Failures come back as false with a message, while unusable names are listed and the work goes
 * on.
 */
#include "tools/kavrel-sim/host_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/disk.h"

namespace kavrel_sim {

namespace {

std::string system_error(const std::string& what) { return what + ": " + std::strerror(errno); }

bool read_file(const std::string& path, std::vector<uint8_t>* data, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = system_error("cannot read " + path);
        return false;
    }
    data->clear();
    uint8_t buffer[65536];
    // fread() gives 0 both at the end and on an error, and ferror() then tells which. A file of
    // 70000 bytes arrives as 65536 and then 4464.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        data->insert(data->end(), buffer, buffer + n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    if (!ok) *error = "cannot read " + path;
    return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& data, std::string* error) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        *error = system_error("cannot write " + path);
        return false;
    }
    const bool written = std::fwrite(data.data(), 1, data.size(), file) == data.size();
    // fclose() writes out what is still buffered, so a full disk may show only here. Being tested
    // first, it also runs after a short write.
    if (std::fclose(file) != 0 || !written) {
        *error = system_error("cannot write " + path);
        return false;
    }
    return true;
}

// A folder kavrel-sim can make files in.
bool writable_folder(const std::string& option, const std::string& folder, std::string* error) {
    struct stat info;
    if (stat(folder.c_str(), &info) != 0) {
        *error = system_error(option + ": " + folder);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = option + ": " + folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        *error = system_error(option + ": cannot write in " + folder);
        return false;
    }
    return true;
}

// lstat() looks at the link itself, so a link to a plain file does not count as one.
bool regular_file(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A place a file may be written: nothing there yet, or a plain file (not a
// link, which could lead out of the folder, nor a folder).
bool writable_place(const std::string& path) {
    // Only ENOENT means that nothing is there; on any other failure of lstat() the place is
    // refused.
    struct stat info;
    return lstat(path.c_str(), &info) != 0 ? errno == ENOENT : S_ISREG(info.st_mode);
}

}  // namespace

bool read_host_files(FrontEndOptions* options, std::string* error) {
    LineOptions& line = options->line;
    if (line.on && !line.file.empty()) {
        std::vector<uint8_t> data;
        if (!read_file(line.file, &data, error)) {
            *error = "--line-file: " + *error;
            return false;
        }
        line.bytes.assign(data.begin(), data.end());
    }
    for (YmodemFile& file : options->ymodem.send) {
        if (!read_file(file.path, &file.data, error)) {
            *error = "--ymodem-send: " + *error;
            return false;
        }
    }
    if (options->ymodem.receive &&
        !writable_folder("--ymodem-receive", options->ymodem.receive_dir, error)) {
        return false;
    }
    if (options->disk.empty()) return true;
    if (!writable_folder("--disk", options->disk, error)) return false;
    // A trial load: it adds up the sizes for the time limit and finds unreadable files or clashing
    // names early. run_front_end() loads the folder again for the run itself.
    DiskFolder folder;
    if (!folder.load(options->disk, error)) return false;
    options->disk_bytes = folder.bytes();
    return true;
}

// Splits at the first dot. readme.txt gives README.TXT; .profile has an empty base, a.b.c a second
// dot in its extension, and NAME. nothing after its dot, so those three are refused. *dos is set
// only on success.
bool dos_name(const std::string& name, std::string* dos) {
    static const char* const DEVICES[] = {"CON", "AUX", "PRN", "NUL", "CLOCK$"};
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3 ||
        (dot != std::string::npos && extension.empty()) ||
        extension.find('.') != std::string::npos) {
        return false;
    }
    std::string upper;
    for (char c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // strchr() also finds the terminating null, so a null character has to be ruled out first.
        const bool allowed =
            c != '\0' && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
        if (!allowed) return false;
        upper += c;
    }
    // Upper-casing keeps the length, so base.size() still cuts off the base. The extension plays
    // no part: con.txt is refused as CON.
    const std::string upper_base = upper.substr(0, base.size());
    for (const char* device : DEVICES) {
        if (upper_base == device) return false;
    }
    if (upper_base.size() == 4 &&
        (upper_base.compare(0, 3, "COM") == 0 || upper_base.compare(0, 3, "LPT") == 0) &&
        upper_base[3] >= '1' && upper_base[3] <= '9') {
        return false;
    }
    *dos = upper;
    return true;
}

bool DiskFolder::load(const std::string& folder, std::string* error) {
    folder_ = folder;
    host_names_.clear();
    loaded_.clear();
    bytes_ = 0;
    sim::disk::reset();
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        *error = system_error("--disk: cannot read " + folder);
        return false;
    }
    // The names are gathered and the folder closed first, so the early returns below have nothing
    // to close.
    std::vector<std::string> names;
    while (const dirent* entry = readdir(dir)) names.push_back(entry->d_name);
    closedir(dir);
    for (const std::string& name : names) {
        std::string dos;
        const std::string path = folder + "/" + name;
        if (!dos_name(name, &dos) || !regular_file(path)) continue;
        if (host_names_.count(dos) != 0) {
            *error = "--disk: " + host_names_[dos] + " and " + name + " in " + folder +
                     " are both " + dos + " on DOS";
            return false;
        }
        std::vector<uint8_t> data;
        if (!read_file(path, &data, error)) {
            *error = "--disk: " + *error;
            return false;
        }
        host_names_[dos] = name;
        bytes_ += data.size();
        // This copy is the program's to change; the one in loaded_ stays as it was for save() to
        // compare. The move comes last because data is not to be used after it.
        sim::disk::directory()[dos] = data;
        loaded_[dos] = std::move(data);
    }
    return true;
}

bool DiskFolder::save(std::vector<std::string>* skipped, std::string* error) const {
    const auto& files = sim::disk::directory();
    for (const auto& [name, data] : files) {
        std::string dos;
        if (!dos_name(name, &dos) || dos != name) {
            skipped->push_back(name);
            continue;
        }
        const auto loaded = loaded_.find(name);
        if (loaded != loaded_.end() && loaded->second == data) continue;
        // A loaded file goes back under the host's spelling, readme.txt for README.TXT; a new one
        // takes its DOS name.
        const auto host = host_names_.find(name);
        const std::string path = folder_ + "/" + (host != host_names_.end() ? host->second : name);
        if (!writable_place(path)) {
            skipped->push_back(name);
            continue;
        }
        if (!write_file(path, data, error)) {
            *error = "--disk: " + *error;
            return false;
        }
    }
    // Goes through the loaded names only, so entries that load() passed over are not removed. A
    // failed write above returns before this, with nothing removed yet.
    for (const auto& [name, host] : host_names_) {
        if (files.count(name) != 0) continue;
        const std::string path = folder_ + "/" + host;
        if (std::remove(path.c_str()) != 0) {
            *error = system_error("--disk: cannot remove " + path);
            return false;
        }
    }
    return true;
}

bool write_files(const std::string& folder,
                 const std::map<std::string, std::vector<uint8_t>>& files,
                 std::vector<std::string>* skipped, std::string* error) {
    for (const auto& [name, data] : files) {
        // A slash would lead to another folder, and a null character would end the path early, so
        // that A, null, B would be written as A.
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos || !writable_place(folder + "/" + name)) {
            skipped->push_back(name);
            continue;
        }
        if (!write_file(folder + "/" + name, data, error)) {
            *error = "--ymodem-receive: " + *error;
            return false;
        }
    }
    return true;
}

}  // namespace kavrel_sim
