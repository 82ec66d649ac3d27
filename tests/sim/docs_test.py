"""The commands of the README and docs/ run as written, and their shown output
is what they print.

A fenced block marked `sh` holds commands: each line that starts with
`tarnwick-sim` (or `./scripts/run.sh`, which runs it after building) is run
with the built tool, in a fresh directory where the repository's `tests/`
and `docs/` and the image folder `build/arm/` are found, and must not be
refused as bad input (exit 2). A block marked `output` holds what the command
before it printed, `...` standing for lines left out: each stretch between
them must appear in that output, in order, line breaks aside. Other blocks (`text`, or unmarked) are
illustrative: shell sessions with a debugger, a job array, the build.

Usage: docs_test.py TARNWICK_SIM SOURCE_DIR ARM_BUILD_DIR
"""

import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\w*)\s*$")
RUNNERS = ("tarnwick-sim", "./scripts/run.sh", "scripts/run.sh")
# Lines of an `sh` block that name the test command itself: running it here
# would run this test again.
NOT_RUN = ("./scripts/test.sh", "scripts/test.sh")


def blocks(path):
    """(info string, first line number, lines) of each fenced block."""
    out = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        start = i + 1
        j = start
        while j < len(lines) and not lines[j].startswith("```"):
            j += 1
        out.append((m.group(1), start + 1, lines[start:j]))
        i = j + 1
    return out


def commands(block_lines):
    """The shell lines of a block, continuation lines joined, comments dropped."""
    joined = []
    current = ""
    for line in block_lines:
        current += line.rstrip("\\").rstrip() + " " if line.endswith("\\") else line
        if not line.endswith("\\"):
            joined.append(current.strip())
            current = ""
    out = []
    for line in joined:
        words = shlex.split(line, comments=True)
        if words:
            out.append(words)
    return out


def run(sim, words, cwd):
    args = [sim] + words[1:]
    return subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=600)


def in_order(shown, printed):
    """The stretches of shown lines (split at `...`) that the printed text
    does not hold, in order. Whitespace is compared loosely, so that a long
    line may be wrapped on the page."""
    def flat(text):
        return " ".join(text.split())

    groups = [[]]
    for line in shown:
        if line.strip() == "...":
            groups.append([])
        elif line.strip():
            groups[-1].append(line)
    text = flat(printed)
    missing = []
    at = 0
    for group in groups:
        if not group:
            continue
        want = flat(" ".join(group))
        k = text.find(want, at)
        if k < 0:
            missing.append(want[:120])
        else:
            at = k + len(want)
    return missing


def main():
    sim, source, arm = sys.argv[1], sys.argv[2], sys.argv[3]
    pages = [os.path.join(source, "README.md")] + sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    failures = []
    ran = 0
    for page in pages:
        name = os.path.relpath(page, source)
        with tempfile.TemporaryDirectory() as cwd:
            os.symlink(os.path.join(source, "tests"), os.path.join(cwd, "tests"))
            os.symlink(os.path.join(source, "docs"), os.path.join(cwd, "docs"))
            os.makedirs(os.path.join(cwd, "build"))
            os.symlink(arm, os.path.join(cwd, "build", "arm"))
            last = None
            for info, line, body in blocks(page):
                if info == "sh":
                    for words in commands(body):
                        if words[0] in NOT_RUN:
                            continue
                        if words[0] not in RUNNERS:
                            failures.append(f"{name}:{line}: an sh block runs {words[0]}, which this test cannot")
                            continue
                        result = run(sim, words, cwd)
                        ran += 1
                        last = (line, result)
                        if result.returncode == 2 or result.returncode < 0:
                            failures.append(f"{name}:{line}: {' '.join(words)} exits {result.returncode}: "
                                            f"{result.stderr.strip()[:300]}")
                elif info == "output":
                    if last is None:
                        failures.append(f"{name}:{line}: an output block with no command before it")
                        continue
                    missing = in_order(body, last[1].stdout + last[1].stderr)
                    if missing:
                        failures.append(f"{name}:{line}: the command of line {last[0]} does not print, in this "
                                        f"order: {missing[:3]}")
    for f in failures:
        print(f)
    print(f"{ran} commands run from {len(pages)} pages")
    return 1 if failures or ran == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
