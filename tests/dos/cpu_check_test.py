#!/usr/bin/python3
"""The processor test at the start of a DOS program (crt0.S).

    cpu_check_test.py code PROGRAM.elf OBJDUMP NM
        The start-up from _start up to cpu_is_386, disassembled as 8086 code,
        holds only 8086 instructions, ends the process on the way (INT 20h),
        and every jump in it stays in it or goes to cpu_is_386.  So whatever
        the processor, the path up to and including the exit for a processor
        before the 386 runs on an 8086.

    cpu_check_test.py run PROGRAM.COM PROGRAM.elf NM
        Runs the file's first instructions on a small 8086 model whose FLAGS
        behave like those of an 8086, a 286, a 386 and a 386 in virtual-8086
        mode: the first two must print the message and end with INT 20h, the
        others must reach cpu_is_386 with FLAGS as they were at the start.
        The model knows only 8086 instructions, and only the few that such a
        test needs: anything else fails the run.

Standard library only.
"""

import re
import subprocess
import sys

from dos_check import Failure, outcome, symbols

NOT_386_MESSAGE = b"Requires a 386 or later\r\n"


# ---- code: the disassembly --------------------------------------------------

# One-byte opcodes that are not 8086 instructions: 0Fh (two-byte opcodes and,
# on an 8086, POP CS), 60h-6Fh (PUSHA, POPA, BOUND, ARPL, the FS, GS,
# operand-size and address-size prefixes, PUSH immediate, IMUL immediate,
# INS, OUTS; an 8086 decodes them as jumps), shifts by an immediate (C0h,
# C1h), ENTER and LEAVE (C8h, C9h).
NOT_8086_OPCODES = {0x0F, 0xC0, 0xC1, 0xC8, 0xC9} | set(range(0x60, 0x70))
PREFIXES = {0x26, 0x2E, 0x36, 0x3E, 0xF0, 0xF2, 0xF3}
REGISTERS_386 = re.compile(r"%e[a-z]{2}|%[fg]s|%cr|%dr|%tr")
JUMP = re.compile(r"^(j[a-z]+|loop[a-z]*|call)\s+([0-9a-f]+)\b")


def disassemble(objdump, elf, start, stop):
    """[(address, bytes, text)] of the instructions in [start, stop)."""
    out = subprocess.run(
        [objdump, "-d", "-m", "i8086", "--start-address=%#x" % start,
         "--stop-address=%#x" % stop, elf],
        check=True, stdout=subprocess.PIPE, text=True).stdout
    instructions = []
    for line in out.splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t([0-9a-f ]+)\t?(.*)$", line)
        if not m:
            continue
        code = bytes.fromhex(m.group(2).replace(" ", ""))
        if not m.group(3) and instructions:      # bytes carried to a new line
            address, before, text = instructions[-1]
            instructions[-1] = (address, before + code, text)
        else:
            instructions.append((int(m.group(1), 16), code, m.group(3).strip()))
    return instructions


def check_code(elf, objdump, nm):
    table = symbols(nm, elf, required=("_start", "cpu_is_386"))
    start, stop = table["_start"], table["cpu_is_386"]
    instructions = disassemble(objdump, elf, start, stop)
    if not instructions:
        raise Failure("nothing disassembled between _start and cpu_is_386")
    end = instructions[-1][0] + len(instructions[-1][1])
    if instructions[0][0] != start or end != stop:
        raise Failure("the instructions cover %#x-%#x, not %#x-%#x" % (
            instructions[0][0], end, start, stop))
    bad = []
    exits = 0
    for address, code, text in instructions:
        line = "%04x: %s  %s" % (address, code.hex(" "), text)
        print(line)
        opcode = next((b for b in code if b not in PREFIXES), None)
        if opcode is None or opcode in NOT_8086_OPCODES:
            bad.append(line + "   (not an 8086 opcode)")
        elif REGISTERS_386.search(text):
            bad.append(line + "   (a 386 register)")
        m = JUMP.match(text)
        if m:
            target = int(m.group(2), 16)
            if not (start <= target < stop or target == stop):
                bad.append(line + "   (leaves the checked code)")
        elif text.startswith(("ljmp", "lcall", "ret", "iret", "jmp ")) or "*" in text:
            bad.append(line + "   (a jump the check cannot follow)")
        if text.replace(" ", "") == "int$0x20":
            exits += 1
    if bad:
        raise Failure("not 8086 code on the path to the processor check's exit:\n  " +
                      "\n  ".join(bad))
    if exits == 0:
        raise Failure("no INT 20h between _start and cpu_is_386")
    print("%d instructions from %#x to %#x: 8086 code only" % (len(instructions), start, stop))


# ---- run: a small 8086 model ---------------------------------------------------

FLAG_CF, FLAG_ZF, FLAG_SF = 0x0001, 0x0040, 0x0080
SYSTEM_FLAGS = 0x7700       # TF, IF, DF, IOPL, NT: what the test must put back


def flags_8086(value, old):
    return (value | 0xF002) & ~0x0028 & 0xFFFF   # bits 12-15 and bit 1 always set


def flags_286(value, old):
    return (value | 0x0002) & 0x0FD7             # bits 12-15 clear in real mode


def flags_386(value, old):
    return (value | 0x0002) & 0x7FD7             # IOPL and NT writable, bit 15 clear


def flags_386_v86(value, old):
    # Virtual-8086 mode, IOPL 3: POPF cannot change IOPL (bits 12-13).
    return ((value & 0x4FD7) | (old & 0x3000)) | 0x0002


# (name, FLAGS model, FLAGS when DOS starts the program, the start-up goes on)
PROCESSORS = [
    ("8086", flags_8086, 0xF202, False),
    ("286", flags_286, 0x0202, False),
    ("386", flags_386, 0x0202, True),
    ("386 in virtual-8086 mode", flags_386_v86, 0x3202, True),
]

REG16 = ["ax", "cx", "dx", "bx", "sp", "bp", "si", "di"]


class Cpu:
    def __init__(self, image, flags_model, flags, stop):
        self.mem = bytearray(0x10000)
        self.mem[0x100:0x100 + len(image)] = image
        self.r = dict((name, 0) for name in REG16)
        self.r["sp"] = 0xFFFE
        self.sreg = [0x1234] * 4             # ES, CS, SS, DS: the PSP's segment
        self.ip = 0x100
        self.flags_model = flags_model
        self.flags = flags
        self.stop = stop
        self.output = bytearray()
        self.ended = None

    def byte(self):
        value = self.mem[self.ip]
        self.ip = (self.ip + 1) & 0xFFFF
        return value

    def word(self):
        return self.byte() | self.byte() << 8

    def push(self, value):
        self.r["sp"] = (self.r["sp"] - 2) & 0xFFFF
        self.mem[self.r["sp"]] = value & 0xFF
        self.mem[self.r["sp"] + 1] = value >> 8

    def pop(self):
        sp = self.r["sp"]
        self.r["sp"] = (sp + 2) & 0xFFFF
        return self.mem[sp] | self.mem[sp + 1] << 8

    def reg8(self, n):
        word = self.r[REG16[n & 3]]
        return word >> 8 if n & 4 else word & 0xFF

    def set_reg8(self, n, value):
        name = REG16[n & 3]
        if n & 4:
            self.r[name] = (self.r[name] & 0x00FF) | value << 8
        else:
            self.r[name] = (self.r[name] & 0xFF00) | value

    def set_result_flags(self, result, carry):
        f = self.flags & ~(FLAG_CF | FLAG_ZF | FLAG_SF)
        if result & 0xFF == 0:
            f |= FLAG_ZF
        if result & 0x80:
            f |= FLAG_SF
        if carry:
            f |= FLAG_CF
        self.flags = f

    def condition(self, opcode):
        cf, zf = self.flags & FLAG_CF, self.flags & FLAG_ZF
        return {0x72: cf, 0x73: not cf, 0x74: zf, 0x75: not zf,
                0x76: cf or zf, 0x77: not (cf or zf)}[opcode]

    def interrupt(self, number):
        ah = self.r["ax"] >> 8
        if number == 0x20:
            self.ended = "INT 20h"
        elif number == 0x21 and ah == 0x09:
            address = self.r["dx"]
            while self.mem[address] != ord("$"):
                self.output.append(self.mem[address])
                address += 1
        elif number == 0x21 and ah in (0x00, 0x4C):
            self.ended = "INT 21h function %02Xh" % ah
        else:
            raise Failure("INT %02Xh with AH=%02Xh, which the model does not know"
                          % (number, ah))

    def step(self):
        at = self.ip
        op = self.byte()
        if op == 0x9C:
            self.push(self.flags)
        elif op == 0x9D:
            self.flags = self.flags_model(self.pop(), self.flags)
        elif 0x50 <= op <= 0x57:
            self.push(self.r[REG16[op - 0x50]])
        elif 0x58 <= op <= 0x5F:
            self.r[REG16[op - 0x58]] = self.pop()
        elif 0xB8 <= op <= 0xBF:
            self.r[REG16[op - 0xB8]] = self.word()
        elif 0xB0 <= op <= 0xB7:
            self.set_reg8(op - 0xB0, self.byte())
        elif op == 0x80:
            modrm = self.byte()
            if modrm >> 6 != 3 or (modrm >> 3) & 7 not in (4, 7):
                raise Failure("%04x: 80 %02x: a form the model does not know" % (at, modrm))
            value, imm = self.reg8(modrm & 7), self.byte()
            if (modrm >> 3) & 7 == 4:            # AND
                result = value & imm
                self.set_reg8(modrm & 7, result)
                self.set_result_flags(result, False)
            else:                                # CMP
                self.set_result_flags(value - imm, value < imm)
        elif op in (0x72, 0x73, 0x74, 0x75, 0x76, 0x77):
            displacement = self.byte()
            if self.condition(op):
                self.ip = (self.ip + displacement - (0x100 if displacement & 0x80 else 0)) & 0xFFFF
        elif op == 0xEB:
            displacement = self.byte()
            self.ip = (self.ip + displacement - (0x100 if displacement & 0x80 else 0)) & 0xFFFF
        elif op in (0x8C, 0x8E):
            modrm = self.byte()                  # MOV to or from a segment register
            if modrm >> 6 != 3 or (modrm >> 3) & 7 > 3:
                raise Failure("%04x: %02x %02x: a form the model does not know" % (at, op, modrm))
            if op == 0x8C:
                self.r[REG16[modrm & 7]] = self.sreg[(modrm >> 3) & 7]
            else:
                self.sreg[(modrm >> 3) & 7] = self.r[REG16[modrm & 7]]
        elif op == 0xCD:
            self.interrupt(self.byte())
        elif op in NOT_8086_OPCODES:
            raise Failure("%04x: opcode %02x: not an 8086 instruction" % (at, op))
        else:
            raise Failure("%04x: opcode %02x, not one of the model's 8086 instructions" % (at, op))

    def run(self, limit=200):
        for _ in range(limit):
            if self.ended or self.ip == self.stop:
                return
            self.step()
        raise Failure("no end after %d instructions" % limit)


def check_run(com, elf, nm):
    # Without the symbol the 386 models run on until the model stops them.
    stop = symbols(nm, elf).get("cpu_is_386")
    with open(com, "rb") as f:
        image = f.read()
    failures = []
    for name, model, flags, goes_on in PROCESSORS:
        cpu = Cpu(image, model, flags, stop)
        try:
            cpu.run()
            if goes_on:
                if cpu.ended or cpu.output:
                    raise Failure("ended (%s) with output %r instead of going on"
                                  % (cpu.ended, bytes(cpu.output)))
                if cpu.flags & SYSTEM_FLAGS != flags & SYSTEM_FLAGS:
                    raise Failure("FLAGS %04x at cpu_is_386, %04x at the start"
                                  % (cpu.flags, flags))
                if cpu.r["sp"] != 0xFFFE:
                    raise Failure("SP %04x at cpu_is_386: the stack is not balanced"
                                  % cpu.r["sp"])
                result = "goes on at %04x" % cpu.ip
            else:
                if cpu.ended != "INT 20h":
                    raise Failure("reached %04x (%s) instead of ending with INT 20h"
                                  % (cpu.ip, cpu.ended))
                if bytes(cpu.output) != NOT_386_MESSAGE:
                    raise Failure("printed %r, expected %r" % (bytes(cpu.output), NOT_386_MESSAGE))
                result = "prints %r, ends with INT 20h" % bytes(cpu.output)
            print("%-26s %s" % (name + ":", result))
        except Failure as failure:
            failures.append("%s: %s" % (name, failure))
    if failures:
        raise Failure("\n  ".join(failures))


def main():
    checks = {"code": check_code, "run": check_run}
    if len(sys.argv) != 5 or sys.argv[1] not in checks:
        print(__doc__, file=sys.stderr)
        return 2
    return outcome(checks[sys.argv[1]], *sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
