#!/usr/bin/python3
"""The length of KAVREL.COM's receive path, counted on an emulated 386.

    receive_path_test.py PROGRAM.COM PROGRAM.elf NM -- CXX FLAGS...

Loads the file at CS:0100 of a segment and runs the receive interrupt, from
the first instruction of its entry (dos_receive_entry, where open_port
points the vector) to its IRET inclusive, for one received byte, on Unicorn
(Debian's python3-unicorn) in real mode.  The interrupted code has stacks
and data segments of its own and patterns in every general 32-bit register; the run
must come back to it with all of them as they were.  A small UART answers
the port accesses: LSR shows data ready (and THRE) while a byte waits in
RBR, MCR reads back what was written last; every access is recorded, and
the order must be the handler's: EOI first, then LSR, RBR, LSR, then what
flow control does.

With the ring below its high-water mark, the common case, the path must
stay within RECEIVE_PATH_BOUND instructions with each handshake (none,
XON/XOFF, RTS/CTS, both).  Above the mark (the peer held) and for a received
XOFF the counts are printed as figures; those runs must still end within
HANG_LIMIT instructions and do what they should.

The layer's fields are set in the emulated memory at serial_state (from nm)
plus their offsets, which CXX FLAGS (the real-mode compile of the program,
with the layer's includes) computes from serial/serial.h on each run, with
the ring's size, its high-water mark and XOFF: so they cannot drift from
the layer.
"""

import os
import subprocess
import sys
import tempfile

from unicorn import Uc, UcError, UC_ARCH_X86, UC_MODE_16, UC_HOOK_CODE, UC_HOOK_INSN
from unicorn import x86_const as x86

from dos_check import Failure, outcome, symbols

# The receive path's budget in the common case, and the length at which a
# run counts as hung.
RECEIVE_PATH_BOUND = 60
HANG_LIMIT = 500

FIELDS = ["xon_xoff", "rts_cts", "tx_paused", "rx_throttled", "rx_count", "rx_head",
          "rx_dropped", "rx_overruns", "rbr_port", "lsr_port", "mcr_port", "divisor",
          "rx_buffer"]
# The layer's constants that the cases are built around, read with the
# offsets.
CONSTANTS = ["RX_RING_SIZE", "RX_HIGH_WATER", "XOFF"]

COM1 = 0x3F8
RBR, MCR, LSR = COM1, COM1 + 4, COM1 + 5
PIC_COMMAND = 0x20
LSR_DATA_READY, LSR_THR_EMPTY, LSR_TEMT = 0x01, 0x20, 0x40
MCR_AS_OPENED = 0x0B                  # DTR, RTS, OUT2

PROGRAM_SEGMENT = 0x1000
INTERRUPTED_CS, INTERRUPTED_IP = 0x3000, 0x0010
INTERRUPTED_SS, INTERRUPTED_SP = 0x4000, 0xFFF0
INTERRUPTED_DS, INTERRUPTED_ES = 0x5000, 0x6000
INTERRUPTED_FLAGS = 0x0246            # as pushed: interrupts were on
REGISTER_PATTERNS = {
    x86.UC_X86_REG_EAX: 0xA1A2A3A4, x86.UC_X86_REG_EBX: 0xB1B2B3B4,
    x86.UC_X86_REG_ECX: 0xC1C2C3C4, x86.UC_X86_REG_EDX: 0xD1D2D3D4,
    x86.UC_X86_REG_ESI: 0x51525354, x86.UC_X86_REG_EDI: 0xD5D6D7D8,
    x86.UC_X86_REG_EBP: 0xB5B6B7B8,
}


def layer_layout(compile_command):
    """{field: offset in SerialState, constant: value}, from the real-mode compiler."""
    source = '#include <stddef.h>\n#include "serial/serial.h"\n' \
             "extern const uint16_t field_offsets[] = {\n" + \
             "".join("    offsetof(SerialState, %s),\n" % name for name in FIELDS) + \
             "".join("    %s,\n" % name for name in CONSTANTS) + "};\n"
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "offsets.cpp")
        with open(path, "w") as f:
            f.write(source)
        result = subprocess.run(compile_command + ["-fno-lto", "-S", "-o", "-", path],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        raise Failure("the offsets of SerialState do not compile:\n" + result.stdout)
    values, inside = [], False
    for line in result.stdout.splitlines():
        if line.startswith("field_offsets:"):
            inside = True
        elif inside:
            parts = line.split()
            if len(parts) != 2 or parts[0] != ".value":
                break
            values.append(int(parts[1], 0))
    if len(values) != len(FIELDS + CONSTANTS):
        raise Failure("read %d values from the compiler, not %d:\n%s"
                      % (len(values), len(FIELDS + CONSTANTS), result.stdout))
    return dict(zip(FIELDS + CONSTANTS, values))


class Uart:
    """The registers the receive handler touches, and the 8259's command port."""

    def __init__(self, received):
        self.waiting = list(received)
        self.mcr = MCR_AS_OPENED
        self.trace = []
        self.unknown = []

    def read(self, port):
        if port == LSR:
            value = LSR_THR_EMPTY | LSR_TEMT | (LSR_DATA_READY if self.waiting else 0)
        elif port == RBR and self.waiting:
            value = self.waiting.pop(0)
        elif port == MCR:
            value = self.mcr
        else:
            self.unknown.append("IN %03Xh" % port)
            value = 0xFF
        self.trace.append(("IN", port, value))
        return value

    def write(self, port, value):
        if port == MCR:
            self.mcr = value
        elif port not in (RBR, PIC_COMMAND):
            self.unknown.append("OUT %03Xh, %02Xh" % (port, value))
        self.trace.append(("OUT", port, value))


def trace_text(trace):
    return ", ".join("%s %03Xh=%02Xh" % access for access in trace)


class Machine:
    def __init__(self, image, table, layout):
        self.base = PROGRAM_SEGMENT * 16
        self.entry = table["dos_receive_entry"]
        self.state = self.base + table["serial_state"]
        self.offsets = layout
        self.uc = Uc(UC_ARCH_X86, UC_MODE_16)
        self.uc.mem_map(0, 0x100000)
        self.uc.mem_write(self.base + 0x100, image)

    def set16(self, field, value, index=0):
        address = self.state + self.offsets[field] + 2 * index
        self.uc.mem_write(address, (value & 0xFFFF).to_bytes(2, "little"))

    def get16(self, field):
        data = self.uc.mem_read(self.state + self.offsets[field], 2)
        return int.from_bytes(data, "little")

    def ring_cell(self, index):
        return self.uc.mem_read(self.state + self.offsets["rx_buffer"] + index, 1)[0]

    def interrupt(self, uart):
        """Runs the interrupt once: (instructions, addresses of the path)."""
        uc = self.uc
        # What the processor does on the interrupt: FLAGS, CS and IP onto the
        # interrupted stack, then CS:IP from the vector.
        sp = INTERRUPTED_SP
        for word in (INTERRUPTED_FLAGS, INTERRUPTED_CS, INTERRUPTED_IP):
            sp -= 2
            uc.mem_write(INTERRUPTED_SS * 16 + sp, word.to_bytes(2, "little"))
        for register, value in REGISTER_PATTERNS.items():
            uc.reg_write(register, value)
        uc.reg_write(x86.UC_X86_REG_SS, INTERRUPTED_SS)
        uc.reg_write(x86.UC_X86_REG_ESP, sp)
        uc.reg_write(x86.UC_X86_REG_DS, INTERRUPTED_DS)
        uc.reg_write(x86.UC_X86_REG_ES, INTERRUPTED_ES)
        uc.reg_write(x86.UC_X86_REG_CS, PROGRAM_SEGMENT)
        uc.reg_write(x86.UC_X86_REG_EFLAGS, INTERRUPTED_FLAGS & ~0x0300)   # IF and TF cleared

        back = INTERRUPTED_CS * 16 + INTERRUPTED_IP
        path = []
        outcome = {}

        def on_code(uc, address, size, _):
            if address == back:
                outcome["returned"] = True
                uc.emu_stop()
            elif len(path) >= HANG_LIMIT:
                uc.emu_stop()
            else:
                path.append(address - self.base)

        def on_in(uc, port, size, _):
            return uart.read(port)

        def on_out(uc, port, size, value, _):
            uart.write(port, value & 0xFF)

        hooks = [uc.hook_add(UC_HOOK_CODE, on_code),
                 uc.hook_add(UC_HOOK_INSN, on_in, None, 1, 0, x86.UC_X86_INS_IN),
                 uc.hook_add(UC_HOOK_INSN, on_out, None, 1, 0, x86.UC_X86_INS_OUT)]
        try:
            uc.emu_start(self.base + self.entry, 0xFFFFF)
        except UcError as error:
            raise Failure("the emulation stopped at %04Xh: %s (path %s)" % (
                uc.reg_read(x86.UC_X86_REG_EIP), error, " ".join("%04x" % a for a in path)))
        finally:
            for hook in hooks:
                uc.hook_del(hook)
        listing = " ".join("%04x" % a for a in path)
        if not outcome.get("returned"):
            raise Failure("no return to the interrupted code within %d instructions: %s ..."
                          % (HANG_LIMIT, " ".join("%04x" % a for a in path[:60])))
        if uart.unknown:
            raise Failure("accesses to ports the handler has no business with: %s"
                          % ", ".join(uart.unknown))
        self.check_interrupted_state()
        return len(path), listing

    def check_interrupted_state(self):
        uc = self.uc
        expected = dict(REGISTER_PATTERNS)
        expected.update({x86.UC_X86_REG_SS: INTERRUPTED_SS, x86.UC_X86_REG_ESP: INTERRUPTED_SP,
                         x86.UC_X86_REG_DS: INTERRUPTED_DS, x86.UC_X86_REG_ES: INTERRUPTED_ES,
                         x86.UC_X86_REG_CS: INTERRUPTED_CS})
        wrong = ["%s %X, not %X" % (x86_register_name(register), uc.reg_read(register), value)
                 for register, value in expected.items() if uc.reg_read(register) != value]
        flags = uc.reg_read(x86.UC_X86_REG_EFLAGS) & 0x0FD5
        if flags != INTERRUPTED_FLAGS & 0x0FD5:
            wrong.append("FLAGS %04X, not %04X" % (flags, INTERRUPTED_FLAGS))
        if wrong:
            raise Failure("the interrupted code gets back: " + ", ".join(wrong))


def x86_register_name(register):
    for name in dir(x86):
        if name.startswith("UC_X86_REG_") and getattr(x86, name) == register:
            return name[len("UC_X86_REG_"):]
    return str(register)


HANDSHAKES = [("no handshake", 0, 0), ("XON/XOFF", 1, 0), ("RTS/CTS", 0, 1), ("both", 1, 1)]
DATA_BYTE = 0x41


def cases(layout):
    """[(case, bounded, xon_xoff, rts_cts, rx_count before, rx_head before, byte)]"""
    ring, mark = layout["RX_RING_SIZE"], layout["RX_HIGH_WATER"]
    table = []
    for name, xon, rts in HANDSHAKES:
        table.append(("%s, empty ring" % name, True, xon, rts, 0, 0, DATA_BYTE))
        # The longest way below the mark: the head wraps, and the byte brings
        # the count to the mark itself, which does not hold the peer yet.
        table.append(("%s, head wraps, count reaches the mark" % name, True, xon, rts,
                      mark - 1, ring, DATA_BYTE))
    for name, xon, rts in HANDSHAKES[1:]:
        table.append(("%s, above the mark: peer held" % name, False, xon, rts,
                      mark, 100, DATA_BYTE))
    table.append(("XON/XOFF, XOFF received", False, 1, 0, 0, 0, layout["XOFF"]))
    return table


def expected_trace(layout, xon, rts, count, byte):
    """The accesses of one run: EOI, LSR, RBR, LSR; above the high-water mark
    one XOFF sent when THRE shows, and RTS dropped."""
    trace = [("OUT", PIC_COMMAND, 0x20), ("IN", LSR, 0x61), ("IN", RBR, byte),
             ("IN", LSR, 0x60)]
    if (xon and (byte | 2) == layout["XOFF"]) or count + 1 <= layout["RX_HIGH_WATER"]:
        return trace
    if xon:
        trace += [("IN", LSR, 0x60), ("OUT", RBR, layout["XOFF"])]
    if rts:
        trace += [("IN", MCR, MCR_AS_OPENED), ("IN", MCR, MCR_AS_OPENED),
                  ("OUT", MCR, MCR_AS_OPENED & ~0x02)]
    return trace


def run_case(image, table, layout, case):
    name, bounded, xon, rts, count, head, byte = case
    machine = Machine(image, table, layout)
    for field, value in (("xon_xoff", xon), ("rts_cts", rts), ("rx_count", count),
                         ("rx_head", head), ("rbr_port", RBR), ("lsr_port", LSR),
                         ("mcr_port", MCR), ("divisor", 3)):
        machine.set16(field, value)
    uart = Uart([byte])
    try:
        instructions, listing = machine.interrupt(uart)
    except Failure as failure:
        raise Failure("%s: %s" % (name, failure))

    problems = []
    expected = expected_trace(layout, xon, rts, count, byte)
    if uart.trace != expected:
        problems.append("port accesses %s, expected %s"
                        % (trace_text(uart.trace), trace_text(expected)))
    stored = {"rx_dropped": 0, "rx_overruns": 0}
    if xon and (byte | 2) == layout["XOFF"]:
        stored.update({"tx_paused": 1, "rx_count": count, "rx_head": head})
    else:
        cell = 0 if head == layout["RX_RING_SIZE"] else head
        stored.update({"rx_count": count + 1, "rx_head": cell + 1,
                       "rx_throttled": int(bool(xon) and count + 1 > layout["RX_HIGH_WATER"])})
        if machine.ring_cell(cell) != byte:
            problems.append("ring cell %d holds %02Xh, not the byte %02Xh"
                            % (cell, machine.ring_cell(cell), byte))
    for field, value in stored.items():
        if machine.get16(field) != value:
            problems.append("%s is %d, not %d" % (field, machine.get16(field), value))
    if bounded and instructions > RECEIVE_PATH_BOUND:
        problems.append("%d instructions, more than %d" % (instructions, RECEIVE_PATH_BOUND))
    print("%-50s %3d instructions%s" % (name + ":", instructions,
                                        "" if bounded else "  (figure)"))
    if problems:
        raise Failure("%s: %s\n    path: %s" % (name, "; ".join(problems), listing))


def check(com, elf, nm, compile_command):
    with open(com, "rb") as f:
        image = f.read()
    table = symbols(nm, elf, required=("dos_receive_entry", "serial_state"))
    layout = layer_layout(compile_command)
    failures = []
    for case in cases(layout):
        try:
            run_case(image, table, layout, case)
        except Failure as failure:
            failures.append(str(failure))
    if failures:
        raise Failure("\n  ".join(failures))


def main():
    if len(sys.argv) < 6 or sys.argv[4] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    return outcome(check, *sys.argv[1:4], sys.argv[5:])


if __name__ == "__main__":
    sys.exit(main())
