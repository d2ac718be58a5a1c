// A Hayes-command modem as the computer sees it through its serial port.
//
// The model knows the command state and a minimal connected state:
//   - command state: bytes from the computer are echoed (E1) and collected
//     into a command line that starts with "AT" (either case) and ends with
//     the S3 character (CR); "A/" repeats the last line at once.  LF and
//     anything outside a line are ignored.  Backspace (S5) removes the last
//     character of the line.
//   - connected: while the carrier is on (set_carrier(true)), bytes go to
//     the line and are neither echoed nor interpreted.  When the carrier
//     drops, the modem hangs up and reports NO CARRIER.
//
// Commands: E0/E1 echo, H0/H1 hook, Q0/Q1 quiet, V0/V1 verbose or numeric
// results, Z reset, &F factory settings, &D0..&D3 DTR handling, Sn=v and
// Sn? registers.  Anything else gives ERROR.  Results are CR LF text CR LF
// (verbose) or the code and CR (numeric: OK 0, NO CARRIER 3, ERROR 4).
//
// DTR handling when DTR goes from on to off:
//   &D0 ignore it; &D1 leave a connection for the command state (call kept);
//   &D2 hang up and return to the command state (factory setting);
//   &D3 hang up and reset as Z does.
// DTR starts off: no computer has raised it yet.
//
// on_event reports what a modem log would show: "off-hook", "on-hook",
// "command ATH1", "result OK", "reset", "carrier on", "carrier off",
// "dtr on", "dtr off", "line-data 41".
#pragma once
#include <stdint.h>

#include <array>
#include <deque>
#include <functional>
#include <string>

namespace sim {

class HayesModem {
public:
    HayesModem();  // factory settings: echo on, verbose results, &D2, on-hook

    void receive_from_dte(uint8_t byte);  // a byte from the computer
    void set_dtr(bool on);                // DTR as the modem sees it
    bool pop_to_dte(uint8_t* byte);       // next byte for the computer; false if none
    bool has_for_dte() const { return !out_.empty(); }

    bool off_hook() const { return off_hook_; }
    bool carrier() const { return carrier_; }
    void set_carrier(bool on);  // DCD; a carrier implies a call, so off-hook

    // Settings, for tests and logs.
    bool echo() const { return echo_; }
    bool verbose() const { return verbose_; }
    bool quiet() const { return quiet_; }
    int dtr_mode() const { return dtr_mode_; }
    bool dtr() const { return dtr_; }
    bool online() const { return online_; }
    uint8_t s_register(int n) const { return s_[static_cast<size_t>(n)]; }

    std::function<void(const std::string&)> on_event;

private:
    enum class Result { Ok = 0, NoCarrier = 3, Error = 4, None = -1 };

    void factory_settings();
    void reset();  // Z: factory settings, on-hook, line buffer cleared
    void go_off_hook();
    void go_on_hook();
    void execute(const std::string& line);  // the line after "AT"
    void send_result(Result r);
    void send_text(const std::string& text);  // an information line (S?)
    void emit(const std::string& event);
    void to_dte(uint8_t byte);

    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    int dtr_mode_ = 2;
    bool off_hook_ = false;
    bool carrier_ = false;
    bool online_ = false;  // connected state: bytes go to the line
    bool dtr_ = false;
    std::array<uint8_t, 256> s_{};

    // Command line assembly.
    enum class Scan { Idle, SawA, InLine };
    Scan scan_ = Scan::Idle;
    std::string typed_prefix_;  // "AT" as typed, for the event text
    std::string line_;          // what follows the prefix, as typed
    bool overflow_ = false;     // the line grew past its limit
    std::string last_line_;     // for A/
    std::string last_prefix_;

    std::deque<uint8_t> out_;
};

}  // namespace sim
