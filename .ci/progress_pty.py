#!/usr/bin/env python3
"""The progress line as the terminal gets it.

Runs natjoin with its standard error on a pseudo-terminal of its own
(standard input and output elsewhere), keeps every byte the terminal gets
with the time it came, and checks that the run succeeded, that the
progress line was shown, that nothing came in the first half second (the
line shows after about a second: the margin is wide, and a slow machine
only makes the first byte later), that each drawing names a stage README.md
names, in that stage's unit, within its total, the reading never going
back, and that the last bytes clear the line, so that nothing is left on
the screen.

Usage: progress_pty.py NATJOIN INPUT OUTPUT
Exits 0 if every check passed, 1 otherwise.
"""

import os
import pty
import re
import subprocess
import sys
import time

QUIET_SECONDS = 0.5
CLEAR = b"\r\x1b[K"
LINE = re.compile(rb"\rnatjoin: [^\r]*\([0-9]+%\)")
# Every drawing of the line: its stage, how far it has got, the total
# where there is one, and the unit.
DRAWN = re.compile(rb"\rnatjoin: ([a-z ]+): ([0-9.]+(?: [kMGT])?)(?: / ([0-9.]+(?: [kMGT])?))? "
                   rb"([a-z]+)(?: \(([0-9]+)%\))?\x1b\[K")
# The stages README.md names, and the unit each counts in.
STAGES = {b"olvasas": b"bajt", b"indexeles": b"sor", b"ellenorzes": b"sor",
          b"elso tabla kiirasa": b"sor", b"eredmeny kiirasa": b"sor"}
SCALE = {b"k": 1e3, b"M": 1e6, b"G": 1e9, b"T": 1e12}


def count(text):
    """A count as the line shows it ("1234", "1.2 M") as a number."""
    number, _, unit = text.partition(b" ")
    return float(number) * SCALE.get(unit, 1)


def stage_failures(got):
    """What is untrue in the line's drawings: a stage the README does not
    name, a unit that is not the stage's, a count past its total, or a
    reading that goes back."""
    failures = []
    last = None  # (stage, done) of the drawing before
    for m in DRAWN.finditer(got):
        stage, done, total, unit = m.group(1), count(m.group(2)), m.group(3), m.group(4)
        if stage not in STAGES:
            failures.append(f"a stage README.md does not name: {stage!r}")
        elif unit != STAGES[stage]:
            failures.append(f"stage {stage!r} counts in {unit!r}, not {STAGES[stage]!r}")
        if total is not None and done > count(total) * 1.05:
            failures.append(f"stage {stage!r} shows {m.group(2)!r} of {total!r}")
        if stage == b"olvasas" and last is not None and last[0] == stage and done < last[1] * 0.95:
            failures.append(f"the reading went back from {last[1]:.0f} to {done:.0f} bytes")
        last = (stage, done)
    return failures


def main():
    natjoin, input_path, output_path = sys.argv[1:4]
    master, slave = pty.openpty()
    started = time.monotonic()
    child = subprocess.Popen([natjoin, input_path, output_path], stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    chunks = []  # (seconds since the start, bytes)
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: the program's end of the terminal is closed
            break
        if not data:
            break
        chunks.append((time.monotonic() - started, data))
    exit_status = child.wait()
    os.close(master)

    got = b"".join(data for _, data in chunks)
    failures = []
    if exit_status != 0:
        failures.append(f"natjoin exited with {exit_status}: {got[-200:]!r}")
    if not LINE.search(got):
        failures.append(f"no progress line on the terminal: {got[:200]!r}")
    if chunks and chunks[0][0] < QUIET_SECONDS:
        failures.append(f"the terminal got its first bytes {chunks[0][0]:.3f} s after the start, "
                        f"before {QUIET_SECONDS} s: {chunks[0][1][:80]!r}")
    if not got.endswith(CLEAR):
        failures.append(f"the last bytes on the terminal do not clear the line: {got[-80:]!r}")
    failures += stage_failures(got)[:5]
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    print(f"progress line on a terminal: first shown {chunks[0][0]:.2f} s after the start, "
          f"{len(got)} bytes in all, cleared at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
