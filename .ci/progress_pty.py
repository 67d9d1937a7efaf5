#!/usr/bin/env python3
"""The progress line as the terminal gets it, read as a user reads it.

Runs natjoin with its standard error on a pseudo-terminal of its own
(standard input and output elsewhere), keeps every byte the terminal gets
with the time it came, and checks that the run succeeded, that the
progress line was shown, that nothing came in the first half second (the
line shows after about a second: the margin is wide, and a slow machine
only makes the first byte later), that each drawing names a stage README.md
names, in that stage's unit, within its total, with the percentage its
counts give, that no stage's count or percentage goes back, that some
stage is drawn at least twice with its percentage rising between 0 and
100 %, and that the last bytes clear the line, so that nothing is left on
the screen. What is drawn is judged, not how fast the run went: the run
must only last a few seconds, as where OUTPUT is a FIFO read at a pace
(see progress_check.sh).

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
# How far a percentage may be from the one its counts give: the counts are
# shown to three figures, and the percentage is rounded down.
PERCENT_SLACK = 3


def count(text):
    """A count as the line shows it ("1234", "1.2 M") as a number."""
    number, _, unit = text.partition(b" ")
    return float(number) * SCALE.get(unit, 1)


def stage_failures(got):
    """What is untrue in the line's drawings: a stage the README does not
    name, a unit that is not the stage's, a count past its total, a
    percentage that is not the one the counts give, or a count or a
    percentage that goes back within a stage."""
    failures = []
    last = None  # (stage, done, percent) of the drawing before
    for m in DRAWN.finditer(got):
        stage, done, total, unit = m.group(1), count(m.group(2)), m.group(3), m.group(4)
        percent = None if m.group(5) is None else int(m.group(5))
        if stage not in STAGES:
            failures.append(f"a stage README.md does not name: {stage!r}")
        elif unit != STAGES[stage]:
            failures.append(f"stage {stage!r} counts in {unit!r}, not {STAGES[stage]!r}")
        if total is not None and done > count(total) * 1.05:
            failures.append(f"stage {stage!r} shows {m.group(2)!r} of {total!r}")
        if (total is not None) != (percent is not None):
            failures.append(f"stage {stage!r} shows a percentage without a total, or a total "
                            f"without one: {m.group(0)!r}")
        elif percent is not None and count(total) > 0:
            given = 100 * done / count(total)
            if abs(percent - given) > PERCENT_SLACK:
                failures.append(f"stage {stage!r} shows {percent}% at {m.group(2)!r} of "
                                f"{total!r}, which is {given:.0f}%")
        if last is not None and last[0] == stage:
            if done < last[1] * 0.95:
                failures.append(f"stage {stage!r} went back from {last[1]:.0f} to {done:.0f}")
            if percent is not None and last[2] is not None and percent < last[2]:
                failures.append(f"stage {stage!r} went back from {last[2]}% to {percent}%")
        last = (stage, done, percent)
    return failures


def rising_stage(got):
    """The first stage drawn at least twice in a row with its percentage
    rising, each strictly between 0 and 100 %: a user sees it move. None
    where there is none."""
    seen = {}  # stage: the percentages drawn while it lasted, in order
    last = None
    for m in DRAWN.finditer(got):
        stage = m.group(1)
        if stage != last:
            seen[stage] = []
            last = stage
        if m.group(5) is not None:
            seen[stage].append(int(m.group(5)))
    for stage, percents in seen.items():
        within = [p for p in percents if 0 < p < 100]
        if len(within) >= 2 and within[-1] > within[0]:
            return stage, within
    return None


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
    rising = rising_stage(got)
    if rising is None:
        failures.append("no stage was drawn twice with its percentage rising between 0 and 100 %: "
                        + repr([m.group(0) for m in DRAWN.finditer(got)][:12]))
    for failure in failures:
        print("FAIL: " + failure)
    if failures:
        return 1
    stage, percents = rising
    print(f"progress line on a terminal: first shown {chunks[0][0]:.2f} s after the start, "
          f"{len(got)} bytes in all, {stage.decode()} drawn at "
          f"{', '.join(f'{p}%' for p in percents)}, cleared at the end")
    return 0


if __name__ == "__main__":
    sys.exit(main())
