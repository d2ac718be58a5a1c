/*
 * Runs the modem as a state machine that takes one byte, one DTR change or one carrier change at a
 * time; its answers queue in out_ until pop_to_dte takes them. receive_from_dte looks at online_
 * first, then assembles a line through the scan_ states and hands it to execute, which ends with
 * one result. online_ and carrier_ are separate, since &D1 can leave the connected state while the
 * call stays up. Where a call is hung up, both are cleared before go_on_hook, and the order of
 * these steps is the order of the events in the log.
 */
#include "sim/hayes_modem.h"

#include <cctype>
#include <cstdio>

namespace sim {

namespace {

constexpr size_t kMaxLine = 255;  // characters after "AT"

// toupper is undefined for negative values, which a plain char can hold for bytes from 0x80 up,
// hence the detour through unsigned char.
char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number at line[*pos]; no digits reads as 0.  Values above
// 999 saturate so that a long digit string cannot overflow.
int read_param(const std::string& line, size_t* pos) {
    int value = 0;
    while (*pos < line.size() && is_digit(line[*pos])) {
        value = value * 10 + (line[*pos] - '0');
        // 1000 marks "too large" and is above each limit the callers test. 12345 runs 1, 12, 123,
        // 1000, 1000, and the digits are still consumed.
        if (value > 999) value = 1000;
        ++*pos;
    }
    return value;
}

bool has_digit(const std::string& line, size_t pos) {
    return pos < line.size() && is_digit(line[pos]);
}

}  // namespace

HayesModem::HayesModem() { factory_settings(); }

// Touches settings and registers only. The hook, the carrier and a line being typed stay as they
// are, which is why &F does not end a call and reset has to do the rest itself.
void HayesModem::factory_settings() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    dtr_mode_ = 2;
    s_.fill(0);
    s_[2] = '+';   // escape character
    s_[3] = 0x0D;  // end of a command line
    s_[4] = 0x0A;  // line feed in results
    s_[5] = 0x08;  // backspace
    s_[6] = 2;
    s_[7] = 50;
    s_[8] = 2;
    s_[9] = 6;
    s_[10] = 14;
    s_[12] = 50;
}

void HayesModem::reset() {
    factory_settings();
    // One event covers both flags, and none is sent if the caller has already cleared them, as
    // set_dtr does before a &D3 reset.
    if (online_ || carrier_) {
        online_ = false;
        carrier_ = false;
        emit("carrier off");
    }
    go_on_hook();
    scan_ = Scan::Idle;
    // execute may be working on a reference to line_ at this moment, so it must not read its line
    // again after a reset. last_line_ is kept, so A/ still works after Z.
    line_.clear();
    typed_prefix_.clear();
    emit("reset");
}

void HayesModem::emit(const std::string& event) {
    // Calling an empty std::function would throw, so events are dropped while no listener is set.
    if (on_event) on_event(event);
}

void HayesModem::to_dte(uint8_t byte) { out_.push_back(byte); }

bool HayesModem::pop_to_dte(uint8_t* byte) {
    if (out_.empty()) return false;
    *byte = out_.front();
    out_.pop_front();
    return true;
}

void HayesModem::go_off_hook() {
    // The guard keeps the log to real changes: H1 on an open line gives no second event.
    if (off_hook_) return;
    off_hook_ = true;
    emit("off-hook");
}

void HayesModem::go_on_hook() {
    if (!off_hook_) return;
    off_hook_ = false;
    emit("on-hook");
}

void HayesModem::send_result(Result r) {
    if (r == Result::None) return;
    const char* text = r == Result::Ok ? "OK" : r == Result::NoCarrier ? "NO CARRIER" : "ERROR";
    // Quiet mode holds back the bytes but not the event, so the log still shows how the command
    // ended.
    if (quiet_) {
        emit(std::string("result ") + text + " (quiet)");
        return;
    }
    emit(std::string("result ") + text);
    if (verbose_) {
        // S3 and S4 are read at this moment, so a command that changes them already shapes its own
        // result.
        to_dte(s_[3]);
        to_dte(s_[4]);
        for (const char* p = text; *p; ++p) to_dte(static_cast<uint8_t>(*p));
        to_dte(s_[3]);
        to_dte(s_[4]);
    } else {
        // The enum values are the numeric codes: NoCarrier is 3 and goes out as the character '3'.
        // None has no digit and has left above.
        to_dte(static_cast<uint8_t>('0' + static_cast<int>(r)));
        to_dte(s_[3]);
    }
}

void HayesModem::send_text(const std::string& text) {
    if (quiet_) return;
    if (verbose_) {
        to_dte(s_[3]);
        to_dte(s_[4]);
    }
    for (char c : text) to_dte(static_cast<uint8_t>(c));
    to_dte(s_[3]);
    to_dte(s_[4]);
}

void HayesModem::set_carrier(bool on) {
    if (on == carrier_) return;
    carrier_ = on;
    emit(on ? "carrier on" : "carrier off");
    if (on) {
        go_off_hook();
        online_ = true;
        scan_ = Scan::Idle;
        // A command half typed when the call comes in is dropped; its remaining bytes go to the
        // line.
        line_.clear();
    } else if (off_hook_ || online_) {
        online_ = false;
        go_on_hook();
        // Sent after online_ is cleared and the hook is down. It is also reached after &D1 has
        // left the connected state, because off_hook_ is still set then.
        send_result(Result::NoCarrier);
    }
}

void HayesModem::set_dtr(bool on) {
    if (on == dtr_) return;
    dtr_ = on;
    emit(on ? "dtr on" : "dtr off");
    // Only the change from on to off has an effect. Because dtr_ starts false, a first call with
    // false does nothing at all.
    if (on) return;
    switch (dtr_mode_) {
        case 0: break;
        case 1:  // back to the command state, the call stays up
            if (online_) {
                // carrier_ and off_hook_ stay set, so the later loss of the carrier is still
                // reported.
                online_ = false;
                send_result(Result::Ok);
            }
            break;
        case 2:
        case 3: {
            // Must be taken before the flags are cleared below, or NO CARRIER would never be sent.
            bool had_call = online_ || carrier_;
            online_ = false;
            if (carrier_) {
                carrier_ = false;
                emit("carrier off");
            }
            go_on_hook();
            scan_ = Scan::Idle;
            line_.clear();
            // The reset comes before the result, so after &D3 NO CARRIER goes out with factory
            // settings: in words, even if Q1 or V0 was in force.
            if (dtr_mode_ == 3) reset();
            if (had_call) send_result(Result::NoCarrier);
            break;
        }
        default: break;
    }
}

void HayesModem::receive_from_dte(uint8_t byte) {
    if (online_) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "line-data %02X", byte);
        emit(hex);
        return;
    }
    // The echo comes before the byte is interpreted, so the whole of ATE0 with its CR is still
    // echoed and only the next line is silent.
    if (echo_) to_dte(byte);
    char c = static_cast<char>(byte);
    switch (scan_) {
        case Scan::Idle:
            if (upper(c) == 'A') {
                typed_prefix_.assign(1, c);
                scan_ = Scan::SawA;
            }
            break;
        case Scan::SawA:
            if (upper(c) == 'T') {
                typed_prefix_ += c;
                line_.clear();
                overflow_ = false;
                scan_ = Scan::InLine;
            } else if (c == '/') {
                scan_ = Scan::Idle;
                emit("command " + typed_prefix_ + "/ repeats " + last_prefix_ + last_line_);
                // No line has been taken yet, so there is nothing to repeat and the answer is a
                // plain OK.
                if (last_prefix_.empty()) {
                    send_result(Result::Ok);
                } else {
                    execute(last_line_);
                }
            } else if (upper(c) == 'A') {
                // A second A starts the prefix anew, so AAT is still recognised as AT.
                typed_prefix_.assign(1, c);
            } else {
                scan_ = Scan::Idle;
            }
            break;
        case Scan::InLine:
            // The end character is tested first, so it ends the line even if S3 has been set to a
            // printable character or to the same value as S5.
            if (byte == s_[3]) {
                scan_ = Scan::Idle;
                emit("command " + typed_prefix_ + line_);
                last_prefix_ = typed_prefix_;
                last_line_ = line_;
                if (overflow_) {
                    send_result(Result::Error);
                } else {
                    execute(line_);
                }
            } else if (byte == s_[5]) {
                if (!line_.empty()) line_.pop_back();
            } else if (byte >= 0x20 && byte < 0x7F) {
                // 255 characters fit; the 256th sets overflow_, and the whole line is then
                // answered with ERROR instead of being executed in part.
                if (line_.size() < kMaxLine) {
                    line_ += c;
                } else {
                    overflow_ = true;
                }
            }
            // LF and other control characters inside a line are ignored.
            break;
    }
}

// Works from left to right and stops at the first error, without undoing what came before: E0X
// turns the echo off and then answers ERROR. Blanks between commands are skipped, and an empty
// line gives OK.
void HayesModem::execute(const std::string& line) {
    size_t pos = 0;
    while (pos < line.size()) {
        char c = upper(line[pos++]);
        if (c == ' ') continue;
        switch (c) {
            case 'E':
            case 'Q':
            case 'V':
            case 'H': {
                // A missing number reads as 0, so H means H0 and E means E0.
                int n = read_param(line, &pos);
                if (n > 1) {
                    send_result(Result::Error);
                    return;
                }
                if (c == 'E') echo_ = n == 1;
                if (c == 'Q') quiet_ = n == 1;
                if (c == 'V') verbose_ = n == 1;
                if (c == 'H') {
                    if (n == 1) {
                        go_off_hook();
                    } else {
                        // The computer asked for this hang-up, so it gets the OK of the line and
                        // no NO CARRIER.
                        if (carrier_) {
                            carrier_ = false;
                            emit("carrier off");
                        }
                        online_ = false;
                        go_on_hook();
                    }
                }
                break;
            }
            case 'Z': {
                int n = read_param(line, &pos);
                if (n > 0) {
                    send_result(Result::Error);
                    return;
                }
                reset();
                send_result(Result::Ok);
                return;  // the rest of the line is not executed
            }
            case '&': {
                if (pos >= line.size()) {
                    send_result(Result::Error);
                    return;
                }
                char sub = upper(line[pos++]);
                int n = read_param(line, &pos);
                // The number may be missing here too: &D is &D0 and &F is &F0. After &F the rest
                // of the line still runs, unlike after Z.
                if (sub == 'D' && n <= 3) {
                    dtr_mode_ = n;
                } else if (sub == 'F' && n == 0) {
                    factory_settings();
                } else {
                    send_result(Result::Error);
                    return;
                }
                break;
            }
            case 'S': {
                // Without this test a bare S would be read as register 0.
                if (!has_digit(line, pos)) {
                    send_result(Result::Error);
                    return;
                }
                int reg = read_param(line, &pos);
                if (reg > 255 || pos >= line.size()) {
                    send_result(Result::Error);
                    return;
                }
                char op = line[pos++];
                if (op == '=') {
                    // S0= without digits stores 0.
                    int value = read_param(line, &pos);
                    if (value > 255) {
                        send_result(Result::Error);
                        return;
                    }
                    s_[static_cast<size_t>(reg)] = static_cast<uint8_t>(value);
                } else if (op == '?') {
                    char text[8];
                    std::snprintf(text, sizeof text, "%03u", s_[static_cast<size_t>(reg)]);
                    // The value goes out at once, ahead of the line's final OK. A register holding
                    // 50 is shown as 050.
                    send_text(text);
                } else {
                    send_result(Result::Error);
                    return;
                }
                break;
            }
            default: send_result(Result::Error); return;
        }
    }
    send_result(Result::Ok);
}

}  // namespace sim
