#!/usr/bin/env python3
"""Worst-case stack use of the image: the deepest call chain from reset plus
the deepest nesting of interrupt handlers.

Each function's frame comes from the compiler's stack-usage files (.su) and,
for code without one (the compiler's support library, naked functions),
from its prologue; a function with both counts the larger. The call graph
comes from the linked image's disassembly, so it sees tail calls, library
calls and whatever inlining and section garbage collection left. Handlers of
distinct preemption priorities can nest: each level adds the exception frame
the core stacks (8 words, plus 4 bytes of alignment padding) and the deepest
chain of a handler at that level.

Writes the result as JSON, with the stack the image reserves beside it; fails
when the analysis cannot bound the stack (recursion, an indirect call, a
dynamically sized frame, a handler with no known priority).
"""

import argparse
import bisect
import glob
import json
import re
import subprocess
import sys

EXCEPTION_FRAME = 32 + 4

FUNC_RE = re.compile(r"^([0-9a-f]+) <([^>]+)>:$")
INSN_RE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET_RE = re.compile(r"^([0-9a-f]+) <([^>+]+)(\+0x[0-9a-f]+)?>")
PUSH_RE = re.compile(r"^(push|stmdb)(\.w)?$")
SUB_SP_RE = re.compile(r"^sp,\s*(sp,\s*)?#(\d+)")


class BoundError(Exception):
    pass


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def read_su(paths):
    """Frame size of each function by name, from the .su files."""
    frames = {}
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) != 3:
                    continue
                where, size, kind = parts
                # file:line:column:name; the name may hold colons itself.
                name = where.split(":", 3)[-1]
                if "dynamic" in kind and "bounded" not in kind:
                    raise BoundError(f"{name} has a frame of dynamic size ({where})")
                frames[name] = max(frames.get(name, 0), int(size))
    return frames


def push_bytes(operands):
    regs = re.search(r"\{([^}]*)\}", operands)
    if not regs:
        return 0
    count = 0
    for part in regs.group(1).split(","):
        part = part.strip()
        if "-" in part:
            lo, hi = (int(r.strip()[1:]) for r in part.split("-"))
            count += hi - lo + 1
        elif part:
            count += 1
    return 4 * count


def disassemble(objdump, elf):
    """Functions of the image: their prologue's frame, calls and branches
    out, and the code addresses their literal pools hold."""
    funcs = {}
    current = None
    for line in run([objdump, "-d", "--no-show-raw-insn", elf]).splitlines():
        m = FUNC_RE.match(line)
        if m:
            current = {"addr": int(m.group(1), 16), "frame": 0, "calls": set(), "targets": set(), "indirect": [],
                       "words": []}
            funcs[m.group(2)] = current
            continue
        m = INSN_RE.match(line)
        if not m or current is None:
            continue
        mnemonic, operands = m.group(2), m.group(3)
        if mnemonic == ".word":
            current["words"].append(int(operands.split()[0], 0))
            continue
        if PUSH_RE.match(mnemonic) and operands.startswith("{"):
            current["frame"] += push_bytes(operands)
            continue
        if mnemonic.startswith("sub") and SUB_SP_RE.match(operands):
            current["frame"] += int(SUB_SP_RE.match(operands).group(2))
            continue
        if mnemonic.startswith(("blx", "bx")) and not operands.startswith("lr"):
            current["indirect"].append(f"{m.group(1)}: {mnemonic} {operands}")
            continue
        if re.match(r"^(ldr|ldm|pop|mov)", mnemonic) and re.search(r"\bpc\b", operands.split(",")[0]):
            if mnemonic.startswith("pop") and "pc" in operands:
                continue  # a return
            current["indirect"].append(f"{m.group(1)}: {mnemonic} {operands}")
            continue
        if mnemonic.startswith(("b", "cb")) and not mnemonic.startswith(("bic", "bfc", "bfi", "bkpt")):
            t = TARGET_RE.search(operands.split(",")[-1].strip())
            if t:
                current["targets"].add(int(t.group(1), 16))
    # A target belongs to the function it lies in, found by address: the label
    # objdump prints may be any symbol before it, an absolute one among them.
    starts = sorted((f["addr"], name) for name, f in funcs.items())
    for f in funcs.values():
        for target in f.pop("targets"):
            i = bisect.bisect_right(starts, (target, chr(0x10FFFF))) - 1
            f["calls"].add(starts[i][1] if i >= 0 else f"0x{target:x}")
    return funcs


def vector_words(objdump, elf):
    """The words of the flash vector table."""
    words = []
    for line in run([objdump, "-s", "-j", ".vectors", elf]).splitlines():
        m = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{8} ?){1,4})", line)
        if m:
            words += [int.from_bytes(bytes.fromhex(w), "little") for w in m.group(1).split()]
    return words


def symbol_value(nm, elf, name):
    for line in run([nm, elf]).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] == name:
            return int(parts[0], 16)
    raise BoundError(f"the image defines no {name}")


def analyse(args):
    su_paths = [p for pattern in args.su for p in glob.glob(pattern, recursive=True)]
    su = read_su(su_paths)
    funcs = disassemble(args.objdump, args.elf)
    by_addr = {f["addr"]: name for name, f in funcs.items()}

    def frame(name):
        return max(funcs[name]["frame"], su.get(name, 0))

    deepest = {}

    def chain(name, path):
        """Bytes and functions of the deepest chain from name."""
        if name in path:
            raise BoundError("recursion: " + " -> ".join(path[path.index(name):] + [name]))
        if name not in funcs:
            raise BoundError(f"{path[-1]} calls {name}, which the image does not hold")
        if name in deepest:
            return deepest[name]
        f = funcs[name]
        if f["indirect"]:
            raise BoundError(f"{name} calls through a register, which bounds nothing: {f['indirect'][0]}")
        best = (0, [])
        for callee in sorted(f["calls"]):
            if callee != name:
                best = max(best, chain(callee, path + [name]), key=lambda c: (c[0], len(c[1])))
        result = (frame(name) + best[0], [name] + best[1])
        deepest[name] = result
        return result

    priorities = {}
    for handler in args.handler:
        name, _, prio = handler.partition("=")
        if name not in funcs:
            raise BoundError(f"handler {name} is not in the image")
        priorities.setdefault(name, []).append(int(prio))

    # Every function whose address the image holds and nothing calls is
    # entered by the core: the entry point or a handler, which needs its
    # priority to be known.
    called = {c for f in funcs.values() for c in f["calls"]}
    taken = {by_addr[w & ~1] for f in funcs.values() for w in f["words"] if w & 1 and (w & ~1) in by_addr}
    taken |= {by_addr[w & ~1] for w in vector_words(args.objdump, args.elf) if w & 1 and (w & ~1) in by_addr}
    for name in sorted(taken - called - {args.entry}):
        if name not in priorities:
            raise BoundError(f"{name} is entered through its address but has no priority given (--handler)")

    thread_bytes, thread_chain = chain(args.entry, [])
    levels = {}
    for name, prios in priorities.items():
        for prio in prios:
            used, path = chain(name, [])
            if prio not in levels or used > levels[prio]["handler_bytes"]:
                levels[prio] = {"priority": prio, "handler": name, "handler_bytes": used, "chain": path,
                                "frame_bytes": EXCEPTION_FRAME}
    # Numerically lower priorities preempt higher ones: the deepest nesting
    # has one handler of each level, least urgent first.
    nesting = [levels[p] for p in sorted(levels, reverse=True)]
    bound = thread_bytes + sum(lv["frame_bytes"] + lv["handler_bytes"] for lv in nesting)
    reserved = symbol_value(args.nm, args.elf, args.reserved_symbol)
    return {
        "bound": bound,
        "reserved": reserved,
        "exception_frame": EXCEPTION_FRAME,
        "thread": {"entry": args.entry, "bytes": thread_bytes, "chain": thread_chain},
        "nesting": nesting,
        "frames": {name: frame(name) for name in sorted(funcs)},
    }


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--elf", required=True)
    p.add_argument("--objdump", required=True)
    p.add_argument("--nm", required=True)
    p.add_argument("--su", action="append", default=[], help="glob of stack-usage files")
    p.add_argument("--entry", required=True)
    p.add_argument("--handler", action="append", default=[], help="NAME=PRIORITY; repeat for each level")
    p.add_argument("--reserved-symbol", required=True)
    p.add_argument("--out", required=True)
    args = p.parse_args()
    try:
        result = analyse(args)
    except (BoundError, subprocess.CalledProcessError, OSError) as e:
        print(f"stack bound: {e}", file=sys.stderr)
        return 1
    with open(args.out, "w", encoding="utf-8") as f:
        json.dump(result, f, indent=1)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
