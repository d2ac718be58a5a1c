// The shared pieces of YRECV's host tests (yrecv_fixture.h).
#include "tests/yrecv/yrecv_fixture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "examples/yrecv/yrecv.h"
#include "sim/disk.h"
#include "tests/support/short_trace.h"

namespace yrecv_test {

// Powers up a simulated PC, runs YRECV on it and compares the console, disk directory and open
// handles with what the batch should leave. Powering on comes first, as it empties the disk unless
// told to keep it. The file builders use fixed seeds, so a failing transfer repeats with the same
// bytes.
void power_on(bool keep_disk) {
    sim::Config config;
    config.costs.tick_ns = 50'000;
    config.modem_com = 0;
    for (sim::LineInputs& line : config.lines) line.cts = line.dsr = line.dcd = true;
    sim::power_on(config);
    if (!keep_disk) sim::disk::reset();
    empty_trace_every(50 * MS);
}

// Needs ticks of at least 1, since ticks - 1 is unsigned. For 10 ticks of about 54.93 ms the
// silence must last 9 to 11 ticks, roughly 494 to 604 ms.
void expect_gave_up_after(const Sender& sender, uint64_t ticks) {
    ASSERT_TRUE(sender.cancelled);
    const uint64_t silent_ns = sender.cancel_heard_ns - sender.last_landing_ns();
    EXPECT_GE(silent_ns, (ticks - 1) * TICK_NS);
    EXPECT_LE(silent_ns, (ticks + 1) * TICK_NS);
}

uint8_t run_yrecv(const std::string& arguments) {
    // DOS command tails start with the space that follows the program name.
    return sim::run_program(yrecv_main, " " + arguments);
}

std::vector<uint8_t> random_bytes(size_t count, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<uint8_t> out(count);
    for (uint8_t& b : out) b = static_cast<uint8_t>(random());
    return out;
}

std::string file_text(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::vector<SentFile> standard_batch() {
    std::vector<SentFile> files;
    const size_t sizes[] = {0, 1, 127, 128, 129, 1023, 1024, 1025, 5000};
    uint64_t seed = 1;
    for (size_t size : sizes) {
        files.push_back({"f" + std::to_string(size) + ".bin", random_bytes(size, seed++)});
    }
    return files;
}

std::string dos_name(const std::string& name) {
    std::string out;
    for (char c : name) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return out;
}

// Every file of `files` arrived exactly, and nothing else is in the directory.
void expect_all_arrived(const std::vector<SentFile>& files) {
    std::map<std::string, std::vector<uint8_t>> wanted;
    std::string lines;
    for (const SentFile& f : files) {
        // Names must differ after upper-casing: a duplicate would leave one entry here but two
        // console lines.
        wanted[dos_name(f.name)] = f.data;
        lines += dos_name(f.name) + " " + std::to_string(f.data.size()) + " received\r\n";
    }
    EXPECT_EQ(m().console(), lines);
    ASSERT_EQ(sim::disk::directory().size(), wanted.size());
    for (const auto& [name, data] : wanted) {
        // Checked before the [] below, which would add an empty entry for a missing name.
        ASSERT_TRUE(sim::disk::directory().count(name)) << name;
        EXPECT_EQ(file_text(sim::disk::directory()[name]), file_text(data)) << name;
    }
    EXPECT_EQ(sim::disk::open_handles(), 0u);
}

void expect_arrived_before(const std::vector<SentFile>& files, size_t broken) {
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = dos_name(files[i].name);
        if (i < broken) {
            EXPECT_EQ(file_text(sim::disk::directory()[name]), file_text(files[i].data)) << name;
        } else {
            EXPECT_EQ(sim::disk::directory().count(name), 0u) << name;
        }
    }
    expect_no_own_file();
}

void expect_no_own_file() {
    for (const char* own : {OWN, ARRIVING, OLD, JOURNAL}) {
        EXPECT_EQ(sim::disk::directory().count(own), 0u) << own;
    }
    EXPECT_EQ(sim::disk::open_handles(), 0u);
}

// In 1024-byte blocks these take two and five, the last holding 476 and 904 bytes, so both files
// end in a padded block.
std::vector<SentFile> two_files() {
    return {{"first.bin", random_bytes(1500, 21)}, {"second.bin", random_bytes(5000, 22)}};
}

}  // namespace yrecv_test
