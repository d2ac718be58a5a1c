/*
 * Builds a simulated PC from the parsed options, runs one program on it and reports the outcome.
 * kavrel_sim() parses the arguments, reads the host's files and opens the outputs; run_front_end()
 * then loads the disk folder, powers the machine on, attaches the chosen devices and runs the
 * program. The FrontEndRun it returns carries the exit code, summary, notes and captured bytes
 * back for kavrel_sim() to write out. Both work on the one PC that machine() gives. Host files
 * have to be read first, because the default time limit depends on their sizes.
 */
#include "tools/kavrel-sim/front_end.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "hw/com_ports.h"
#include "hw/pic8259.h"
#include "hw/uart8250.h"
#include "sim/crc32.h"
#include "sim/flow_peer.h"
#include "sim/receiving_peer.h"
#include "sim/ymodem_receiver.h"
#include "sim/ymodem_sender.h"
#include "tools/kavrel-sim/host_files.h"

namespace kavrel_sim {

using namespace sim;

Config front_end_config(const FrontEndOptions& options) {
    Config config;
    config.carrier = options.carrier;
    for (int i = 0; i < 4; ++i) {
        config.kinds[i] = options.kinds[i];
        config.left[i] = options.left[i];
    }
    if (options.imr_given) config.power_on_imr = options.imr;
    // A BBS holds DTR on during a call.
    if (options.carrier) config.left[config.modem_com - 1].mcr |= uart::MCR_DTR;
    // Has to follow the carrier step above, which indexes left with modem_com - 1: that would be
    // -1 once modem_com is 0.
    if (com1_device(options)) {
        // The device replaces the modem; like a null-modem cable wired for
        // a carrier, it holds CTS, DSR and DCD on.
        config.modem_com = 0;
        config.lines[0] = LineInputs{true, true, false, true};
    }
    // A hold of 0 leaves Config's hold-off fields as they were. The option counts microseconds and
    // Config nanoseconds, so 50 becomes 50000.
    if (options.latency.hold_us != 0) {
        config.hold_off_ns = options.latency.hold_us * 1000;
        config.hold_off_every_ns = options.latency.every_ns;
        config.hold_off_random = options.latency.random;
        config.hold_off_seed = options.latency.seed;
    }
    config.time_limit_ns =
        options.time_limit_ns != 0 ? options.time_limit_ns : default_time_limit_ns(options);
    if (options.resident_com != 0) {
        const uint8_t line = com::PORT_LINE[options.resident_com - 1];
        LeftState& left = config.left[options.resident_com - 1];
        left.ier |= uart::IER_RX_DATA;
        left.mcr |= uart::MCR_OUT2;
        config.resident_vector = static_cast<uint8_t>(pic::VECTOR_BASE + line);
        config.power_on_imr = static_cast<uint8_t>(config.power_on_imr & ~(1u << line));
    }
    return config;
}

// Counts ten bit times a character and divides by the speed, which must not be 0 for a device that
// is on. A line file of 9600 bytes at 9600 bit/s takes 1041666 ns a byte, about 10 s; four times
// that on top of the minute gives 100 s.
uint64_t default_time_limit_ns(const FrontEndOptions& options) {
    uint64_t limit = 60 * 1000000000ull;
    if (options.peer.on) {
        const uint64_t character = 10 * 1000000000ull / options.peer.speed;
        limit += 4 * (options.peer.count + FlowPeerOptions{}.pad_limit) * character;
    }
    if (options.receiver.on) {
        const uint64_t character = 10 * 1000000000ull / options.receiver.speed;
        limit += 4 * options.receiver.send * character;
    }
    if (options.line.on) {
        const uint64_t character = 10 * 1000000000ull / options.line.speed;
        limit += 4 * options.line.bytes.size() * character;
    }
    const uint64_t ymodem_character = 10 * 1000000000ull / 9600;
    for (const YmodemFile& file : options.ymodem.send)
        limit += 4 * file.data.size() * ymodem_character;
    // disk_bytes is what read_host_files() added up for the --disk folder, so that call has to
    // come before this one.
    if (options.ymodem.receive) limit += 4 * options.disk_bytes * ymodem_character;
    return limit;
}

namespace {

// While a run lasts: its trace goes to a file as it is made, or, without
// one, is not made at all; it is never kept.
class TraceStream {
public:
    // The callback is bound to this object, which is why it cannot be copied and why the
    // destructor unhooks it before the last flush.
    explicit TraceStream(std::FILE* out) : out_(out) {
        if (out_) {
            machine().trace().stream_to([this](const Event& event) { take(event); });
        } else {
            machine().trace().turn_off();
        }
    }
    ~TraceStream() {
        machine().trace().stream_to(nullptr);
        flush();
    }
    TraceStream(const TraceStream&) = delete;
    TraceStream& operator=(const TraceStream&) = delete;

    // Writes out what is gathered (standard error takes no buffer of its own).
    void flush() {
        // The result of fwrite() is not looked at here: a failed write sets the stream's error
        // flag, and finish_output() tests that flag at the end.
        if (out_ && !pending_.empty()) std::fwrite(pending_.data(), 1, pending_.size(), out_);
        pending_.clear();
    }

private:
    void take(const Event& event) {
        event.append_line(pending_);
        pending_ += '\n';
        if (pending_.size() >= 65536) flush();
    }

    std::FILE* out_;
    std::string pending_;
};

}  // namespace

namespace {

// How a YMODEM device's batch ended, for its line on standard error.
const char* batch_end(bool cancelled, bool finished) {
    return cancelled ? "cancelled" : finished ? "finished" : "not finished";
}

}  // namespace

// The devices are attached after power_on() and live until the function returns, because the
// summaries read their counters once the program has ended. A disk folder that cannot be loaded
// returns before power_on(), with EXIT_USAGE and a message.
FrontEndRun run_front_end(const FrontEndOptions& options, std::FILE* trace_out) {
    FrontEndRun run;
    const uint64_t unmodelled = machine().unmodelled_port_accesses();
    DiskFolder disk;
    if (!options.disk.empty() && !disk.load(options.disk, &run.host_error)) {
        run.exit_code = EXIT_USAGE;
        return run;
    }
    power_on(front_end_config(options));
    for (const TypedKeys& typed : options.keys)
        machine().keyboard().type(typed.time_ns, typed.keys);
    const int peer_com = 1;
    if (!options.capture.empty()) machine().capture_sent(peer_com, &run.sent);
    TraceStream trace(trace_out);
    std::unique_ptr<FlowPeer> peer;
    if (options.peer.on) {
        FlowPeerOptions p;
        // handshake combines two choices: 1 is XON/XOFF alone, 2 is RTS/CTS alone, 3 is both and 0
        // neither.
        p.xon_xoff = options.peer.handshake == 1 || options.peer.handshake == 3;
        p.rts_cts = options.peer.handshake >= 2;
        p.seed = options.peer.seed;
        p.total = options.peer.count;
        p.speed = options.peer.speed;
        p.wait_for_dtr = true;
        p.pad_until = "DONE\r\n";
        peer = std::make_unique<FlowPeer>(machine(), peer_com, p);
        peer->start();
    }
    std::unique_ptr<ReceivingPeer> receiver;
    if (options.receiver.on) receiver = make_receiver(machine(), options.receiver);
    std::unique_ptr<FlowPeer> line;
    // Without bytes there is no peer to start; the summary below allows for the null pointer and
    // says 0 of 0.
    if (options.line.on && !options.line.bytes.empty()) {
        FlowPeerOptions p;
        p.xon_xoff = options.line.handshake == 1 || options.line.handshake == 3;
        p.rts_cts = options.line.handshake >= 2;
        p.bytes = options.line.bytes;
        p.speed = options.line.speed;
        p.wait_for_dtr = true;
        line = std::make_unique<FlowPeer>(machine(), peer_com, p);
        line->start();
    }
    std::unique_ptr<ymodem_peer::Sender> ymodem_sender;
    if (!options.ymodem.send.empty()) {
        std::vector<ymodem_peer::SentFile> files;
        for (const YmodemFile& file : options.ymodem.send) files.push_back({file.name, file.data});
        ymodem_sender = std::make_unique<ymodem_peer::Sender>(files, peer_com);
        ymodem_sender->honour_rts = true;
    }
    std::unique_ptr<ymodem_peer::Receiver> ymodem_receiver;
    if (options.ymodem.receive) {
        ymodem_receiver =
            std::make_unique<ymodem_peer::Receiver>(options.ymodem.request, 20, peer_com);
    }
    const ProgramEntry entry = find_program(options.program)->entry;
    try {
        // The time limit arrives as an exception out of run_program(). Catching it here lets the
        // summary, the received files and the disk folder be handled as after a normal end.
        run.exit_code = run_program(entry, options.tail);
    } catch (const TimeLimit&) {
        run.timed_out = true;
        run.exit_code = 3;
    }
    // TraceStream gathers text in a buffer of its own, so it must be emptied before the direct
    // fprintf() below, or the resident line would land ahead of the last events.
    trace.flush();
    if (trace_out && options.resident_com != 0) {
        // The resident handler's count, after the program's own trace.
        std::fprintf(trace_out, "%s resident %llu %llu\n", format_ms(machine().now()).c_str(),
                     static_cast<unsigned long long>(machine().resident_interrupts()),
                     static_cast<unsigned long long>(machine().resident_bytes()));
    }
    // Each device block from here on assigns run.summary, so at most one line is left. This one
    // fits its buffer: 88 fixed characters, CRC included, and four counts of up to 20 digits make
    // 168.
    if (peer) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "peer: %llu bytes sent, CRC-32 %08X, %llu filler; COM1: %llu overruns; "
                      "interrupts held off %llu times",
                      static_cast<unsigned long long>(peer->stream().size()),
                      static_cast<unsigned>(crc32(peer->stream())),
                      static_cast<unsigned long long>(peer->padded()),
                      static_cast<unsigned long long>(machine().overruns(peer_com)),
                      static_cast<unsigned long long>(machine().holds()));
        run.summary = line;
    }
    if (receiver)
        run.summary = receiver_report(*receiver, options.receiver, machine().overruns(peer_com));
    const std::string overruns =
        "; COM1: " + std::to_string(machine().overruns(peer_com)) + " overruns";
    if (options.line.on) {
        const size_t sent = line ? line->stream().size() : 0;
        run.summary = "line: " + std::to_string(sent) + " of " +
                      std::to_string(options.line.bytes.size()) + " bytes sent" + overruns;
    }
    if (ymodem_sender) {
        std::string names;
        for (const std::string& name : ymodem_sender->delivered) names += ", " + name;
        run.summary = "ymodem sender: " + std::to_string(ymodem_sender->delivered.size()) + " of " +
                      std::to_string(options.ymodem.send.size()) + " files delivered" +
                      (names.empty() ? "" : " (" + names.substr(2) + ")") + "; batch " +
                      batch_end(ymodem_sender->cancelled, ymodem_sender->finished) + overruns;
    }
    if (ymodem_receiver) {
        std::string files;
        for (const std::string& name : ymodem_receiver->names) {
            // A name with no entry in files is listed with 0 bytes. Looking it up with find() adds
            // no entry, which write_files() would otherwise turn into an empty file.
            const auto file = ymodem_receiver->files.find(name);
            const size_t size = file == ymodem_receiver->files.end() ? 0 : file->second.size();
            files += ", " + name + " " + std::to_string(size) + " bytes";
        }
        run.summary = "ymodem receiver: " + std::to_string(ymodem_receiver->names.size()) +
                      " files" + (files.empty() ? "" : " (" + files.substr(2) + ")") + " into " +
                      options.ymodem.receive_dir + "; batch " +
                      batch_end(ymodem_receiver->cancelled, ymodem_receiver->finished) + overruns;
        std::vector<std::string> skipped;
        if (!write_files(options.ymodem.receive_dir, ymodem_receiver->files, &skipped,
                         &run.host_error)) {
            // Replaces the program's own code, or the 3 of a time limit; the summary is already
            // made and is still shown.
            run.exit_code = EXIT_WRITE_FAILED;
        }
        for (const std::string& name : skipped)
            run.notes.push_back("--ymodem-receive: '" + name +
                                "' is no plain file's name: not written");
    }
    // Left out once host_error is set, so the message of the first failure is the one reported.
    // After a time limit the folder is saved as the program left it.
    if (!options.disk.empty() && run.host_error.empty()) {
        std::vector<std::string> skipped;
        if (!disk.save(&skipped, &run.host_error)) run.exit_code = EXIT_WRITE_FAILED;
        for (const std::string& name : skipped)
            run.notes.push_back("--disk: '" + name +
                                "' is no 8.3 name of a plain file: not written back");
    }
    // run is a local, so the machine must let go of run.sent before the function returns.
    machine().capture_sent(peer_com, nullptr);
    if (const uint64_t strays = machine().unmodelled_port_accesses() - unmodelled) {
        run.notes.push_back("the program made " + std::to_string(strays) +
                            " port accesses where nothing is (reads gave ff)");
    }
    return run;
}

namespace {

// Flushes `file` and, when kavrel-sim opened it, closes it; false with a
// message on `err` when anything written to it was lost.
bool finish_output(std::FILE* file, bool opened, const std::string& what, std::FILE* err) {
    // Output can be lost in an earlier write, in this flush or in the close, so all three are
    // tested. The error number is kept at once, because fclose() may change errno.
    bool ok = std::fflush(file) == 0 && !std::ferror(file);
    int error = ok ? 0 : errno;
    // fclose() stands before the test of ok, so an opened file is closed even after a failed
    // flush, while the earlier error keeps its own message.
    if (opened && std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok)
        std::fprintf(err, "kavrel-sim: cannot write %s: %s\n", what.c_str(), std::strerror(error));
    return ok;
}

}  // namespace

int kavrel_sim(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    FrontEndOptions options;
    std::string error;
    if (!parse_front_end(args, &options, &error)) {
        std::fprintf(err, "kavrel-sim: %s (kavrel-sim --help shows the usage)\n", error.c_str());
        return EXIT_USAGE;
    }
    if (options.help) {
        std::fputs(front_end_usage().c_str(), out);
        return finish_output(out, false, "standard output", err) ? 0 : EXIT_WRITE_FAILED;
    }
    // Comes before the outputs are opened, since fopen() for writing would empty an existing
    // capture or trace file for a run that cannot take place.
    if (!read_host_files(&options, &error)) {
        std::fprintf(err, "kavrel-sim: %s\n", error.c_str());
        return EXIT_USAGE;
    }
    std::FILE* capture = nullptr;
    if (!options.capture.empty()) {
        capture = std::fopen(options.capture.c_str(), "wb");
        if (!capture) {
            std::fprintf(err, "kavrel-sim: --capture: cannot write %s: %s\n",
                         options.capture.c_str(), std::strerror(errno));
            return EXIT_USAGE;
        }
    }

    std::FILE* trace_out = nullptr;
    if (options.trace) {
        trace_out = err;
        if (!options.trace_file.empty()) {
            trace_out = std::fopen(options.trace_file.c_str(), "w");
            if (!trace_out) {
                std::fprintf(err, "kavrel-sim: cannot write %s: %s\n", options.trace_file.c_str(),
                             std::strerror(errno));
                return EXIT_USAGE;
            }
        }
    }

    const FrontEndRun run = run_front_end(options, trace_out);
    // A program can itself exit with 2, so the code alone is not enough. A host error after the
    // run brings EXIT_WRITE_FAILED, so only the early return has both.
    if (run.exit_code == EXIT_USAGE && !run.host_error.empty()) {
        // The --disk folder could not be read: nothing ran.
        std::fprintf(err, "kavrel-sim: %s\n", run.host_error.c_str());
        if (capture) std::fclose(capture);
        if (trace_out && trace_out != err) std::fclose(trace_out);
        return EXIT_USAGE;
    }

    const std::string& output = machine().console();
    std::fwrite(output.data(), 1, output.size(), out);
    bool written = finish_output(out, false, "standard output", err);
    if (trace_out) {
        const std::string what =
            options.trace_file.empty() ? "the trace" : "the trace to " + options.trace_file;
        // finish_output() stands to the left of written, so it still runs, and closes an opened
        // file, when an earlier output has failed.
        written = finish_output(trace_out, trace_out != err, what, err) && written;
    }
    if (run.timed_out) {
        std::fprintf(err, "kavrel-sim: stopped at the time limit, %s virtual ms\n",
                     format_ms(machine().now()).c_str());
    }
    if (capture) {
        std::fwrite(run.sent.data(), 1, run.sent.size(), capture);
        written = finish_output(capture, true, options.capture, err) && written;
    }
    if (!run.summary.empty()) std::fprintf(err, "kavrel-sim: %s\n", run.summary.c_str());
    for (const std::string& note : run.notes) std::fprintf(err, "kavrel-sim: %s\n", note.c_str());
    if (!run.host_error.empty()) std::fprintf(err, "kavrel-sim: %s\n", run.host_error.c_str());
    // Lost output outranks the program's own code and the 3 of a time limit: a run that ended with
    // 0 but could not write its capture gives 4.
    if (!written) return EXIT_WRITE_FAILED;
    return run.exit_code;
}

}  // namespace kavrel_sim
