#!/usr/bin/env python3
"""Reads a FIFO at a bounded pace, keeping what it reads.

Opens FIFO for reading (waiting for its writer), and copies all it gives
into COPY, never faster than BYTES_PER_SECOND: a program that writes into
the FIFO then takes as long as its output's size says, however fast it
is. Exits 0 once the writer has closed its end.

Usage: paced_reader.py FIFO COPY BYTES_PER_SECOND
"""

import sys
import time

BLOCK = 1 << 20


def main():
    fifo, copy, rate = sys.argv[1], sys.argv[2], float(sys.argv[3])
    with open(fifo, "rb", buffering=0) as source, open(copy, "wb") as kept:
        started = time.monotonic()
        taken = 0
        while True:
            data = source.read(BLOCK)
            if not data:
                return 0
            kept.write(data)
            taken += len(data)
            # Ahead of the pace: wait until the bytes taken are due.
            ahead = taken / rate - (time.monotonic() - started)
            if ahead > 0:
                time.sleep(ahead)


if __name__ == "__main__":
    sys.exit(main())
