"""Natural join of CSV files with Polars: a peer that bench/compare.sh times
natjoin against.

    python polars_join.py OUT.csv A.csv B.csv ...
    python polars_join.py --version

Reads each CSV file (a line of column names first) with every column as text
(infer_schema_length=0), so values compare as strings as they do in natjoin.
Joins them from left to right on the columns they share, an inner join with
maintain_order="left_right": the rows of the left side in their order, each
one's matches in the right side's order, which is natjoin's nested-loop
order (a cross join where two share no column). Writes the result to OUT.csv
without a header line, and prints its row count.

The threads are Polars' own setting, the environment variable
POLARS_MAX_THREADS, read when polars is imported: compare.sh sets it.
"""

import sys

import polars as pl


def main(argv):
    if argv == ["--version"]:
        print(pl.__version__)
        return 0
    if len(argv) < 2 or argv[0].startswith("-"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    out, paths = argv[0], argv[1:]
    result = None
    for path in paths:
        frame = pl.scan_csv(path, infer_schema_length=0)
        if result is None:
            result = frame
            continue
        left = result.collect_schema().names()
        shared = [c for c in frame.collect_schema().names() if c in left]
        if shared:
            result = result.join(frame, on=shared, how="inner", maintain_order="left_right")
        else:
            result = result.join(frame, how="cross", maintain_order="left_right")
    joined = result.collect()
    joined.write_csv(out, include_header=False)
    print(joined.height)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
