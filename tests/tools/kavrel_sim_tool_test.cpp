// kavrel-sim as a whole tool: its trace streamed rather than kept, its
// write errors, its arguments fuzzed; its line devices and its --disk
// folder: YRECV and YSEND run by name against the YMODEM devices with a
// host folder as their current directory, the device that sends a file or
// a text with flow control, the capture of what the program sent, and the
// host inputs it refuses.
#include <dirent.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "sim/disk.h"
#include "sim/machine.h"
#include "tools/kavrel-sim/front_end.h"
#include "tools/kavrel-sim/host_files.h"
#include "tools/kavrel-sim/programs.h"

#include <gtest/gtest.h>

namespace {

kavrel_sim::FrontEndOptions parsed(const std::vector<std::string>& args) {
    kavrel_sim::FrontEndOptions options;
    std::string error;
    EXPECT_TRUE(kavrel_sim::parse_front_end(args, &options, &error)) << error;
    return options;
}

std::string contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    return text;
}

// A run of the tool keeps no trace in memory, whatever its length: without
// --trace the events go nowhere, with it to the file as they happen.
TEST(KavrelSimTool, TraceIsStreamedNotKept) {
    const kavrel_sim::FrontEndOptions rxtest =
        parsed({"--program=rxtest", "--peer=115200:2:1500", "1", "115200", "2", "1500", "0"});
    const kavrel_sim::FrontEndRun run = kavrel_sim::run_front_end(rxtest);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_GT(sim::machine().now(), 130000000u);  // 1500 bytes took their time
    EXPECT_EQ(sim::machine().trace().size(), 0u);
    EXPECT_FALSE(sim::machine().trace().streaming());  // tests after it get their trace

    // The streamed trace is the one the same run keeps in memory, followed
    // by the resident handler's counts.
    const kavrel_sim::FrontEndOptions kavrel = parsed({"--resident=2", "--carrier", "1", "2400"});
    sim::power_on(kavrel_sim::front_end_config(kavrel));
    ASSERT_EQ(sim::run_program(kavrel_main, kavrel.tail), 0);
    const std::string expected =
        sim::machine().trace().text() + sim::format_ms(sim::machine().now()) + " resident 0 0\n";
    ASSERT_GT(sim::machine().trace().size(), 20u);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kavrel_sim::run_front_end(kavrel, file).exit_code, 0);
    EXPECT_EQ(contents(file), expected);
    std::fclose(file);
    EXPECT_EQ(sim::machine().trace().size(), 0u);
}

// What could not be written ends the run with status 4 and says so.
TEST(KavrelSimTool, WriteErrorsGiveANonZeroStatus) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool out_full;  // standard output is /dev/full
        int status;
        const char* message;
        const char* output;  // what standard output gets, unless it is full
    } cases[] = {
        {"trace file full",
         {"--trace=/dev/full", "1", "2400"},
         false,
         4,
         "kavrel-sim: cannot write the trace to /dev/full: ",
         "No Carrier... Make modem busy\r\n"},
        {"standard output full",
         {"1", "2400"},
         true,
         4,
         "kavrel-sim: cannot write standard output: ",
         ""},
        {"usage to a full output",
         {"--help"},
         true,
         4,
         "kavrel-sim: cannot write standard output: ",
         ""},
        {"trace file cannot be made",
         {"--trace=/nonexistent/t", "1", "2400"},
         false,
         2,
         "kavrel-sim: cannot write /nonexistent/t: ",
         ""},
        {"all written",
         {"--trace=/dev/null", "1", "2400"},
         false,
         0,
         "",
         "No Carrier... Make modem busy\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::FILE* out = c.out_full ? std::fopen("/dev/full", "w") : std::tmpfile();
        std::FILE* err = std::tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(kavrel_sim::kavrel_sim(c.args, out, err), c.status);
        EXPECT_EQ(contents(err).rfind(c.message, 0), 0u) << contents(err);
        if (!c.out_full) {
            EXPECT_EQ(contents(out), c.output);
        }
        std::fclose(out);
        std::fclose(err);
    }
}

// Random arguments from pieces of good and bad ones: every run ends, by
// its time limit at the latest (in virtual time, whatever the host's
// speed), with a status the tool gives, and refuses (status 2) exactly what
// the reader refuses.
TEST(KavrelSimTool, ArgumentFuzzNeverCrashesOrHangs) {
    const std::vector<std::vector<std::string>> table = {
        {"--residentX=1:14:abc"},
        {"--time-limit=18446744074"},
        {"--latency=18446744073710:10"},
        {"--latency=100:18446744073710"},
        {"--peer=2:0:1000000000000"},
        {"--trace=/dev/full", "1", "2400"},
        {"--program=rxtest", "--peer=2:3:100000000", "--latency=1000000:0.000001", "1", "2"},
        {"--uart=1:none", "--resident=1", "--fifo=1:14:\\xff\\x00", "1", "115200"},
    };
    // Each option with values it takes; the fuzz mixes them with bad
    // pieces.  A --trace or --capture goes to the null or the full device
    // only, --ymodem-send reads the null device, and no --time-limit is
    // longer than the one every run starts with.
    struct Choice {
        const char* name;
        std::vector<const char*> good;
    };
    const std::vector<Choice> choices = {
        {"--help", {}},
        {"--carrier", {}},
        {"--trace", {"/dev/null", "/dev/full"}},
        {"--tail", {"1 2400", "\\x31 9600\\r", "1 115200 2 500 0"}},
        {"--program", {"kavrel", "rxtest"}},
        {"--uart", {"1:8250", "1:16550a", "2:none", "1:16550"}},
        {"--ier", {"1:0f", "2:ff"}},
        {"--mcr", {"1:10", "1:1b", "3:08"}},
        {"--fifo", {"1:14:abc", "1:1", "4:8:\\x00"}},
        {"--resident", {"1", "2", "4"}},
        {"--peer", {"115200:2:500", "9600:1:50:3", "2:3:100000000", "115200:0:100000000"}},
        {"--latency", {"80:1", "1000000:0.000001", "1:0.000001:random:5", "1200:2.5:random"}},
        {"--time-limit", {"0.01", "0.2", "0.000001"}},
        {"--line-text", {"9600:0:abc", "115200:3:\\x13\\x11\\x1a", "2:2:x"}},
        {"--ymodem-send", {"/dev/null"}},
        {"--capture", {"/dev/null", "/dev/full"}},
        {"--residentX", {"1:14:abc"}},
        {"--tim", {"1"}},
        {"-", {}},
        {"--", {}},
        {"-h", {}},
        {"---", {}},
    };
    const std::vector<const char*> pieces = {
        "0",
        "1",
        "2",
        "3",
        "4",
        "5",
        "8",
        "14",
        "16",
        "2400",
        "115200",
        "115201",
        "65536",
        "100000000",
        "18446744074",
        "18446744073709551616",
        "99999999999999999999",
        "1.5",
        ".5",
        "1.",
        "-1",
        "",
        "abc",
        "1e3",
        "0x10",
        "random",
        "none",
        "16550a",
        "8250",
        "ff",
        "zz",
        "\\x",
        "\\q",
        "\\xZZ",
        "kavrel",
        "rxtest",
        "txtest",
        "1:14:\\x00abc",
        "/dev/full",
    };
    const std::vector<std::vector<const char*>> tails = {
        {"1", "2400"},
        {"2", "115200"},
        {"1", "115200", "2", "500", "0"},
        {"1", "9600", "1", "50"},
        {"9"},
        {"-1", "2400"},
        {},
    };
    std::mt19937_64 random(21);
    auto pick = [&random](const auto& list) { return std::string(list[random() % list.size()]); };
    std::vector<std::vector<std::string>> runs = table;
    for (int i = 0; i < 300; ++i) {
        std::vector<std::string> args;
        for (int n = static_cast<int>(random() % 6); n > 0; --n) {
            const Choice& choice = choices[random() % choices.size()];
            const std::string name = choice.name;
            const bool bad = random() % 3 == 0 && name != "--trace" && name != "--time-limit" &&
                             name != "--capture" && name != "--ymodem-send";
            if (choice.good.empty()) {
                args.push_back(bad ? name + "=" + pick(pieces) : name);
            } else if (!bad) {
                args.push_back(name + "=" + pick(choice.good));
            } else {
                std::string value = pick(pieces);
                for (int parts = static_cast<int>(random() % 4); parts > 0; --parts) {
                    value += ":" + pick(pieces);
                }
                args.push_back(random() % 4 == 0 ? name : name + "=" + value);
            }
        }
        for (const char* word : tails[random() % tails.size()]) args.push_back(word);
        if (random() % 8 == 0) args.push_back(pick(pieces));
        runs.push_back(args);
    }
    std::FILE* out = std::fopen("/dev/null", "w");
    std::FILE* err = std::fopen("/dev/null", "w");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(err, nullptr);
    for (std::vector<std::string> args : runs) {
        // Every run is bounded: the limit stands first, and no later one
        // the fuzz makes is longer.
        args.insert(args.begin(), "--time-limit=0.2");
        std::string joined;
        for (const std::string& arg : args) joined += " '" + arg + "'";
        SCOPED_TRACE(joined);
        kavrel_sim::FrontEndOptions options;
        std::string error;
        const bool good = kavrel_sim::parse_front_end(args, &options, &error);
        const int status = kavrel_sim::kavrel_sim(args, out, err);
        if (!good) {
            EXPECT_EQ(status, 2);
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_TRUE(status == 0 || status == 1 || status == 3 || status == 4) << status;
        EXPECT_LE(options.time_limit_ns, 200000000u);
        if (!options.help) {
            EXPECT_LE(sim::machine().now(), 1300000000u);  // the limit and a hold
        }
    }
    std::fclose(out);
    std::fclose(err);
}

// A folder of its own under /tmp, removed with what it holds.
class Folder {
public:
    Folder() {
        char name[] = "/tmp/kavrel-sim-test-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Folder() {
        for (const auto& [name, data] : files()) std::remove((path_ + "/" + name).c_str());
        rmdir(path_.c_str());
    }
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& data) const {
        std::ofstream(path_ + "/" + name, std::ios::binary) << data;
    }
    // Every entry but . and .., with its contents.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        DIR* dir = opendir(path_.c_str());
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            std::ifstream in(path_ + "/" + name, std::ios::binary);
            std::stringstream data;
            data << in.rdbuf();
            out[name] = data.str();
        }
        closedir(dir);
        return out;
    }

private:
    std::string path_;
};

std::string seeded(size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::string data(size, '\0');
    for (char& c : data) c = static_cast<char>(random());
    return data;
}

struct SimRun {
    int status;
    std::string out;
    std::string err;
};

SimRun kavrel_sim(const std::vector<std::string>& args) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = kavrel_sim::kavrel_sim(args, out, err);
    SimRun run{status, contents(out), contents(err)};
    std::fclose(out);
    std::fclose(err);
    return run;
}

// YRECV takes a batch from the YMODEM sender into the --disk folder, which
// keeps what was in it: a file with no 8.3 name, untouched; the folder as
// YRECV left it at the end.  YSEND then sends the folder's files to the
// YMODEM receiver, which writes them into a folder of its own.
TEST(KavrelSimDevices, YrecvAndYsendRunOnAHostFolder) {
    Folder far, disk, received;
    const std::string a = seeded(30000, 1), b = seeded(1500, 2);
    far.write("a.bin", a);
    far.write("b.dat", b);
    disk.write("long-name.text", "not DOS's");
    disk.write("KEEP.TXT", "kept");

    SimRun run = kavrel_sim({"--program=yrecv", "--disk=" + disk.path(),
                             "--ymodem-send=" + far.path() + "/a.bin",
                             "--ymodem-send=" + far.path() + "/b.dat", "1", "115200", "2"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "A.BIN 30000 received\r\nB.DAT 1500 received\r\n");
    EXPECT_NE(run.err.find("ymodem sender: 2 of 2 files delivered (a.bin, b.dat); batch finished"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(
        disk.files(),
        (std::map<std::string, std::string>{
            {"A.BIN", a}, {"B.DAT", b}, {"KEEP.TXT", "kept"}, {"long-name.text", "not DOS's"}}));

    run = kavrel_sim({"--program=ysend", "--disk=" + disk.path(),
                      "--ymodem-receive=G:" + received.path(), "1", "115200", "2", "G", "*.*"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("ymodem receiver: 3 files"), std::string::npos) << run.err;
    EXPECT_EQ(received.files(), (std::map<std::string, std::string>{
                                    {"a.bin", a}, {"b.dat", b}, {"keep.txt", "kept"}}));
    EXPECT_EQ(disk.files().size(), 4u);
}

// What the program leaves on the simulated disk goes back to the folder:
// new and changed files written (under the folder's own spelling of a
// name), removed ones removed, unchanged ones not touched, names no DOS
// folder holds listed and not written.
TEST(KavrelSimDevices, DiskFolderIsWrittenBackAsTheProgramLeftIt) {
    Folder folder;
    folder.write("same.txt", "same");
    folder.write("CHANGED.TXT", "old");
    folder.write("GONE.TXT", "gone");
    folder.write("toolongname.txt", "left alone");
    // An old time on the file that nothing should change: one written again
    // would have the present time.
    const timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimes((folder.path() + "/same.txt").c_str(), old), 0);

    kavrel_sim::DiskFolder disk;
    std::string error;
    ASSERT_TRUE(disk.load(folder.path(), &error)) << error;
    auto& files = sim::disk::directory();
    EXPECT_EQ(files.size(), 3u);
    EXPECT_EQ(disk.bytes(), 11u);
    files["CHANGED.TXT"] = {'n', 'e', 'w'};
    files.erase("GONE.TXT");
    files["NEW.BIN"] = {0, 1, 2};
    files["SUB\\X.TXT"] = {'x'};
    // A link in the folder could lead out of it: a file of its name is not
    // written through it.
    Folder outside;
    ASSERT_EQ(symlink((outside.path() + "/target").c_str(), (folder.path() + "/LINK.TXT").c_str()),
              0);
    files["LINK.TXT"] = {'l'};
    files["../UP.TXT"] = {'u'};
    std::vector<std::string> skipped;
    ASSERT_TRUE(disk.save(&skipped, &error)) << error;
    EXPECT_EQ(skipped, (std::vector<std::string>{"../UP.TXT", "LINK.TXT", "SUB\\X.TXT"}));
    EXPECT_TRUE(outside.files().empty());
    std::remove((folder.path() + "/LINK.TXT").c_str());
    EXPECT_EQ(folder.files(),
              (std::map<std::string, std::string>{{"CHANGED.TXT", "new"},
                                                  {"NEW.BIN", std::string("\0\1\2", 3)},
                                                  {"same.txt", "same"},
                                                  {"toolongname.txt", "left alone"}}));
    struct stat after;
    ASSERT_EQ(stat((folder.path() + "/same.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_mtime, 1000000000);
    sim::disk::reset();

    // Two host names that are one DOS name: refused.
    folder.write("same.TXT", "twin");
    EXPECT_FALSE(disk.load(folder.path(), &error));
    EXPECT_NE(error.find("are both SAME.TXT on DOS"), std::string::npos) << error;
}

TEST(KavrelSimDevices, DosNames) {
    const struct {
        const char* name;
        const char* dos;  // nullptr: refused
    } cases[] = {
        {"a.bin", "A.BIN"},
        {"README", "README"},
        {"12345678.123", "12345678.123"},
        {"$x~{}.!#%", "$X~{}.!#%"},
        {"123456789", nullptr},
        {"a.1234", nullptr},
        {"a.b.c", nullptr},
        {".profile", nullptr},
        {"a.", nullptr},
        {"", nullptr},
        {"a b", nullptr},
        {"a+b", nullptr},
        {"con.txt", nullptr},
        {"COM1", nullptr},
        {"lpt9.x", nullptr},
        {"com0", "COM0"},
        {"../a", nullptr},
        {"a\\b", nullptr},
    };
    for (const auto& c : cases) {
        std::string dos;
        const bool taken = kavrel_sim::dos_name(c.name, &dos);
        EXPECT_EQ(taken, c.dos != nullptr) << c.name;
        if (c.dos) {
            EXPECT_EQ(dos, c.dos) << c.name;
        }
    }
}

// The line device sends a file's bytes (any value, Ctrl-Z and XON among
// them) or a text, paced and held by the program's flow control, once DTR
// is up; --capture gets what the program sent.
TEST(KavrelSimDevices, LineDeviceSendsAFileOrTextAndTheCaptureKeepsWhatWasSent) {
    Folder folder;
    std::string data = seeded(20000, 3);
    data[100] = 0x1A;
    folder.write("line.bin", data);
    const std::string capture = folder.path() + "/sent.bin";
    // RXTEST pausing a tick after every 256 bytes: without RTS/CTS the
    // controller would overrun.
    SimRun run =
        kavrel_sim({"--program=rxtest", "--line-file=115200:2:" + folder.path() + "/line.bin",
                    "--capture=" + capture, "1", "115200", "2", "20000", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    char crc[16];
    uint32_t c = 0xFFFFFFFF;
    for (unsigned char byte : data) {
        c ^= byte;
        for (int i = 0; i < 8; ++i) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    std::snprintf(crc, sizeof crc, "%08X", ~c);
    EXPECT_EQ(run.out, std::string("20000 ") + crc + "\r\n");
    EXPECT_NE(run.err.find("line: 20000 of 20000 bytes sent; COM1: 0 overruns"), std::string::npos)
        << run.err;
    EXPECT_EQ(folder.files()["sent.bin"], "DONE\r\n");

    run = kavrel_sim(
        {"--program=rxtest", "--line-text=9600:1:hello\\x1a\\r\\n", "1", "9600", "1", "8", "0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 2), "8 ");
}

// A folder, file or text kavrel-sim cannot use: one line on standard
// error, exit status 2, nothing run and nothing made.
TEST(KavrelSimDevices, BadHostInputsAreRefusedBeforeAnythingRuns) {
    Folder folder;
    folder.write("plain.txt", "x");
    const std::string f = folder.path();
    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--disk=" + f + "/none"},
         "kavrel-sim: --disk: " + f + "/none: No such file or directory\n"},
        {{"--disk=" + f + "/plain.txt"},
         "kavrel-sim: --disk: " + f + "/plain.txt is not a folder\n"},
        {{"--line-file=9600:0:" + f + "/none"},
         "kavrel-sim: --line-file: cannot read " + f + "/none: No such file or directory\n"},
        {{"--line-text=9600:0:a\\q"},
         "kavrel-sim: --line-text: unknown escape '\\q' (kavrel-sim --help shows the usage)\n"},
        {{"--line-text=9600:0:a\\x4"},
         "kavrel-sim: --line-text: \\x needs two hex digits (kavrel-sim --help shows the usage)\n"},
        {{"--ymodem-send=" + f + "/none"},
         "kavrel-sim: --ymodem-send: cannot read " + f + "/none: No such file or directory\n"},
        {{"--ymodem-receive=C:" + f + "/none"},
         "kavrel-sim: --ymodem-receive: " + f + "/none: No such file or directory\n"},
        {{"--capture=" + f + "/none/sent"},
         "kavrel-sim: --capture: cannot write " + f + "/none/sent: No such file or directory\n"},
        {{"--program=nosuch"},
         "kavrel-sim: --program: NAME is " + kavrel_sim::program_names() +
             " (kavrel-sim --help shows the usage)\n"},
    };
    for (const auto& c : cases) {
        sim::power_on();
        std::vector<std::string> args = c.args;
        args.push_back("--trace=" + f + "/trace");
        args.push_back("1");
        args.push_back("2400");
        const SimRun run = kavrel_sim(args);
        EXPECT_EQ(run.status, kavrel_sim::EXIT_USAGE) << c.message;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.message);
        EXPECT_EQ(sim::machine().now(), 0u) << c.message << ": something ran";
        EXPECT_EQ(folder.files().size(), 1u) << c.message << ": something was made";
    }
}

}  // namespace
