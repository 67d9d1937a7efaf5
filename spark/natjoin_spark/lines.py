"""The input's lines, numbered, and its headers, found split by split.

Spark reads a file in splits, each in one task, and numbers nothing. Each
line gets its split's start (`bs`) and an id that grows by one from line to
line within a task (`mid`), so that a line's number is its split's first
line number plus its distance from the split's first id. What numbers the
splits' first lines, a line count per split, is all that the driver gathers
of the lines themselves, and then the headers.

A line is a header when it is not empty and is line 2 or follows an empty
line: within a split, a line follows an empty line where the line one id
before it is empty, and a split's first line needs only the previous split's
last line.
"""

import bisect

from pyspark.sql import functions as F

from .exprs import range_lookup

_GLOB = set("{}[]*?\\")


def literal_path(path):
    """The path with Hadoop's glob characters escaped: a file named "a*b" is
    that file, as it is for natjoin."""
    return "".join("\\" + c if c in _GLOB else c for c in path)


def read_raw(spark, path):
    """The input's lines as Spark reads them: `value` (up to a LF, a CR
    before it kept), `bs`, `mid`. Each pass reads the file again: reading
    costs less than keeping the lines in Spark's cache."""
    # lineSep: without it Spark also ends lines at a lone CR.
    df = spark.read.format("text").option("lineSep", "\n").load(literal_path(path))
    # The split's start from the task's own state: the file's metadata
    # columns cost every row of every reading, used or not, a large share
    # of a reading of short lines.
    return df.select(
        F.col("value"),
        F.input_file_block_start().alias("bs"),
        F.monotonically_increasing_id().alias("mid"),
    )


def is_empty(value):
    return (value == "") | (value == "\r")


class Splits:
    """The splits of one reading of the input (a file of `file_bytes`
    bytes), gathered in one job (two where it counts again without the
    lines that may be headers): for each, in file order, its start, its
    line count, its first id and whether its last line is empty."""

    def __init__(self, raw, file_bytes):
        # Each line's emptiness is tested once; what is asked of it is as
        # little as gives the answers (the least and greatest ids, empty or
        # not): this pass reads every line before anything else can start.
        # Lines that may be headers (they end with ")") are counted apart,
        # each by its text, so that where they are few the headers are
        # known without a second reading: grouping by the text costs this
        # pass less than a reading of the whole input would.
        value = F.col("value")
        like = F.when(
            (value.endswith(")") | value.endswith(")\r"))
            & (F.octet_length(value) <= MAX_HEADER_LIKE_BYTES),
            value.cast("binary"),
        )
        groups = (
            _counted(
                raw.select("bs", "mid", like.alias("like"), is_empty(value).alias("empty")),
                "bs",
                "like",
            )
            .limit(MAX_HEADER_LIKE + 1)
            .collect()
        )
        if len(groups) > MAX_HEADER_LIKE:
            groups = (
                _counted(raw.select("bs", "mid", is_empty(value).alias("empty")), "bs")
                .withColumn("like", F.lit(None).cast("binary"))
                .collect()
            )
        # The lines that may be headers, by id: of each text, its first and
        # last line in a split.
        self.header_like = {}
        for g in groups:
            if g.like is not None:
                self.header_like[g.lo] = self.header_like[g.hi] = bytes(g.like)
        rows = _by_split(groups)
        rows.sort(key=lambda r: r.bs)
        self.starts = [r.bs for r in rows]
        self.counts = [r.n for r in rows]
        self.first_ids = [r.lo for r in rows]
        self.last_empty = [r.empty_hi is not None and r.empty_hi == r.hi for r in rows]
        # The lines of a split are those that begin in it: about the bytes
        # from its start to the next split's.
        self.bytes = [
            b - a for a, b in zip(self.starts, self.starts[1:] + [file_bytes], strict=False)
        ]
        self.empty_lines = sum(r.empty for r in rows)
        # The ids of each split's empty lines, where it has no more than two
        # (the least and the greatest); else None.
        self.empty_ids = [
            sorted({r.empty_lo, r.empty_hi}) if 0 < r.empty <= 2 else [] if r.empty == 0 else None
            for r in rows
        ]
        self.last_ids = [r.hi for r in rows]
        self.lines = sum(self.counts)
        # A split's lines take consecutive ids in one task; the reading gives
        # its rows in file order if the splits' ids also rise with their
        # starts.
        self.in_file_order = all(r.hi - r.lo + 1 == r.n for r in rows) and all(
            a.hi < b.lo for a, b in zip(rows, rows[1:], strict=False)
        )
        self._line_column = None
        self.first_line = []
        line = 1
        for n in self.counts:
            self.first_line.append(line)
            line += n

    def bytes_between(self, first, last):
        """About how many bytes of the input lines first..last (last None: to
        the end) take: each split's lines counted at its mean length."""
        total = 0.0
        for i, count in enumerate(self.counts):
            lo = max(first, self.first_line[i])
            hi = self.first_line[i] + count - 1
            if last is not None:
                hi = min(hi, last)
            if lo <= hi:
                total += (hi - lo + 1) * self.bytes[i] / count
        return int(total)

    def line_number_of_id(self, mid):
        """The number of the line of id `mid`. REQUIRES: in_file_order."""
        assert self.in_file_order
        i = bisect.bisect_right(self.first_ids, mid) - 1
        return self.first_line[i] + (mid - self.first_ids[i])

    def line_number(self, bs, mid):
        i = self.starts.index(bs)
        return self.first_line[i] + (mid - self.first_ids[i])

    def line_column(self):
        """The line number of each row of read_raw, as a column: its split's
        first line number plus its place in the split. Each split is read by
        one task, and monotonically_increasing_id puts the task's partition
        number in the bits from 33 up and the row's place in the task below
        them; so one lookup in an array by partition number gives the line.
        (An expression that grows with the number of splits would make the
        generated code of every stage that numbers lines too large for the
        JIT compiler on a large input.) Where Spark's settings put two
        splits in one task, a lookup by split start does it instead. Made
        once: every use is the same Column."""
        if self._line_column is None:
            self._line_column = self._make_line_column()
        return self._line_column

    def _make_line_column(self):
        offsets = [first - lo for first, lo in zip(self.first_line, self.first_ids, strict=True)]
        tasks = [lo >> 33 for lo in self.first_ids]
        if len(set(tasks)) < len(tasks):
            return range_lookup(F.col("bs"), self.starts, offsets, 0) + F.col("mid")
        base = [0] * (max(tasks, default=0) + 1)
        for task, offset in zip(tasks, offsets, strict=True):
            base[task] = offset
        part = F.shiftright(F.col("mid"), 33).cast("int")
        return F.get(F.array(*[F.lit(b).cast("bigint") for b in base]), part) + F.col("mid")

    def between(self, first, last):
        """A condition that holds for lines first..last (last None: to the
        end)."""
        line = self.line_column()
        cond = line >= F.lit(first)
        return cond if last is None else cond & (line <= F.lit(last))

    def split_heads(self):
        """(bs, mid) of the lines that follow an empty line, or the title, from
        the split before theirs: each split's first line where the previous
        split ends in an empty line or is the title alone; and line 2 where
        it is in the title's split."""
        out = []
        for i in range(len(self.starts)):
            if i == 0:
                if self.counts[0] >= 2:
                    out.append((self.starts[0], self.first_ids[0] + 1))
            elif self.last_empty[i - 1] or (i == 1 and self.counts[0] == 1):
                out.append((self.starts[i], self.first_ids[i]))
        return out

    def after_empty_ids(self):
        """The ids of the lines that follow an empty line in its own split,
        where the counting pass knew every empty line (no split has more than
        two) and each split's ids are consecutive; else None."""
        if not self.in_file_order or any(ids is None for ids in self.empty_ids):
            return None
        return [
            e + 1
            for ids, last in zip(self.empty_ids, self.last_ids, strict=True)
            for e in ids
            if e != last
        ]


def _counted(lines, *keys):
    """What the counting pass gathers of `lines` (bs, mid, like, empty), by
    `keys`: the lines, the least and greatest ids, the empty lines and their
    least and greatest ids."""
    empty_mid = F.when(F.col("empty"), F.col("mid"))
    return lines.groupBy(*keys).agg(
        F.count(F.lit(1)).alias("n"),
        F.min("mid").alias("lo"),
        F.max("mid").alias("hi"),
        F.count_if("empty").alias("empty"),
        F.min(empty_mid).alias("empty_lo"),
        F.max(empty_mid).alias("empty_hi"),
    )


class _Split:
    def __init__(self, bs):
        self.bs, self.n, self.empty = bs, 0, 0
        self.lo = self.hi = self.empty_lo = self.empty_hi = None


def _by_split(groups):
    """The counting pass's groups summed by split: objects with bs, n, lo,
    hi, empty, empty_lo and empty_hi."""

    def least(a, b):
        return b if a is None else a if b is None else min(a, b)

    def greatest(a, b):
        return b if a is None else a if b is None else max(a, b)

    splits = {}
    for g in groups:
        s = splits.setdefault(g.bs, _Split(g.bs))
        s.n += g.n
        s.empty += g.empty
        s.lo, s.hi = least(s.lo, g.lo), greatest(s.hi, g.hi)
        s.empty_lo, s.empty_hi = least(s.empty_lo, g.empty_lo), greatest(s.empty_hi, g.empty_hi)
    return list(splits.values())


# Up to this many texts of lines that may be headers, and splits, the
# counting pass gathers the texts; past it, it counts again without them.
MAX_HEADER_LIKE = 8192
# Longer lines are not gathered by their text (a header as long is read
# again, with the lines that follow empty lines).
MAX_HEADER_LIKE_BYTES = 1 << 16
# Up to this many lines that may be headers are picked out by their ids,
# written into the query; past it, by a join with the empty lines.
LISTED_HEADS = 4096
# Up to this many empty lines, their positions are sent to every task
# rather than both sides being shuffled to meet.
BROADCAST_EMPTY_LINES = 1_000_000


def find_headers(spark, raw, splits):
    """The headers, in file order: a list of (line number, bytes without
    its CR)."""
    value = F.col("value")
    heads = splits.split_heads()
    listed = splits.after_empty_ids()
    if listed is not None:
        # Where the counting pass has the text of every line that follows an
        # empty line (the empty ones aside), it has the headers.
        empty = {e for ids in splits.empty_ids for e in ids}
        wanted = {mid for mid in listed + [mid for _, mid in heads] if mid not in empty}
        if all(mid in splits.header_like for mid in wanted):
            return sorted(
                _header(splits.line_number_of_id(mid), splits.header_like[mid]) for mid in wanted
            )
    if listed is not None and len(listed) + len(heads) <= LISTED_HEADS:
        # One read of the input, which the common case needs: a few tables.
        ids = listed + [mid for _, mid in heads]
        candidates = raw.where(F.col("mid").isin(ids) if ids else F.lit(False))
    else:
        after_empty = raw.where(is_empty(value)).select("bs", (F.col("mid") + 1).alias("mid"))
        if heads:
            after_empty = after_empty.unionByName(spark.createDataFrame(heads, "bs long, mid long"))
        if splits.empty_lines <= BROADCAST_EMPTY_LINES:
            after_empty = F.broadcast(after_empty)
        candidates = raw.join(after_empty, ["bs", "mid"], "left_semi")
    found = (
        candidates.where(~is_empty(value))
        .select("bs", "mid", value.cast("binary").alias("line"))
        .collect()
    )
    return sorted(_header(splits.line_number(r.bs, r.mid), bytes(r.line)) for r in found)


def _header(number, line):
    """(number, the line without its CR)."""
    return number, line[:-1] if line.endswith(b"\r") else line
