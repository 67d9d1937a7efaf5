"""The input's lines, numbered, and its headers, found split by split.

Spark reads a file in splits, each in one task, and numbers nothing. Each
line gets its split's start and an id that grows by one from line to line
within a task, so that a line's number is its split's first
line number plus its distance from the split's first id. What numbers the
splits' first lines, a line count per split, is all that the driver gathers
of the lines themselves, and then the headers.

A line is a header when it is not empty and is line 2 or follows an empty
line: within a split, a line follows an empty line where the line one id
before it is empty, and a split's first line needs only the previous split's
last line.
"""

import bisect
import functools
from dataclasses import dataclass
from typing import NamedTuple

from pyspark.sql import Column, DataFrame, Row, SparkSession
from pyspark.sql import functions as F

from . import columns as C
from .exprs import range_lookup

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

_GLOB = set("{}[]*?\\")


def literal_path(path: str) -> str:
    """The path with Hadoop's glob characters escaped: a file named "a*b" is
    that file, as it is for natjoin."""
    return "".join("\\" + c if c in _GLOB else c for c in path)


def read_raw(spark: SparkSession, path: str) -> DataFrame:
    """The input's lines as Spark reads them: the line (up to a LF, a CR
    before it kept), its split's start and its id. Each pass reads the file again: reading
    costs less than keeping the lines in Spark's cache."""
    # lineSep: without it Spark also ends lines at a lone CR.
    df = spark.read.format("text").option("lineSep", "\n").load(literal_path(path))
    # The split's start from the task's own state: the file's metadata
    # columns cost every row of every reading, used or not, a large share
    # of a reading of short lines.
    return df.select(
        F.col(C.VALUE),
        F.input_file_block_start().alias(C.SPLIT_START),
        F.monotonically_increasing_id().alias(C.LINE_ID),
    )


def is_empty(value: Column) -> Column:
    return (value == "") | (value == "\r")


class LineId(NamedTuple):
    """A line of one reading by its split's start and its id."""

    split_start: int
    line_id: int


@dataclass(frozen=True)
class Splits:
    """The splits of one reading of the input, as find_splits counted them:
    for each, in file order, its start, its line count, its first id,
    whether its last line is empty, its bytes, the ids of its empty lines
    where it has no more than two (the least and the greatest; else None)
    and its last id; and the lines that may be headers by id (of each text,
    its first and last line in a split)."""

    starts: list[int]
    counts: list[int]
    first_ids: list[int]
    last_empty: list[bool]
    byte_counts: list[int]
    empty_ids: list[list[int] | None]
    last_ids: list[int]
    empty_lines: int
    header_like: dict[int, bytes]
    # A split's lines take consecutive ids in one task; the reading gives
    # its rows in file order if the splits' ids also rise with their
    # starts.
    in_file_order: bool

    @property
    def lines(self) -> int:
        return sum(self.counts)

    @functools.cached_property
    def first_line(self) -> list[int]:
        """Each split's first line number."""
        out, line = [], 1
        for n in self.counts:
            out.append(line)
            line += n
        return out

    def bytes_between(self, first: int, last: int | None) -> int:
        """About how many bytes of the input lines first..last (last None: to
        the end) take: each split's lines counted at its mean length."""
        total = 0.0
        for i, count in enumerate(self.counts):
            lo = max(first, self.first_line[i])
            hi = self.first_line[i] + count - 1
            if last is not None:
                hi = min(hi, last)
            if lo <= hi:
                total += (hi - lo + 1) * self.byte_counts[i] / count
        return int(total)

    def line_number_of_id(self, line_id: int) -> int:
        """The number of the line of id `line_id`. REQUIRES: in_file_order."""
        assert self.in_file_order
        i = bisect.bisect_right(self.first_ids, line_id) - 1
        return self.first_line[i] + (line_id - self.first_ids[i])

    def line_number(self, split_start: int, line_id: int) -> int:
        """The number of the line of id `line_id` in the split that starts at
        `split_start`."""
        i = self.starts.index(split_start)
        return self.first_line[i] + (line_id - self.first_ids[i])

    def lines_between(self, first: int, last: int | None) -> int:
        """How many lines first..last (last None: to the end) are."""
        return max(0, (self.lines if last is None else last) - first + 1)

    def line_column(self) -> Column:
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
        return self._line_column

    @functools.cached_property
    def _line_column(self) -> Column:
        offsets = [first - lo for first, lo in zip(self.first_line, self.first_ids, strict=True)]
        tasks = [lo >> 33 for lo in self.first_ids]
        if len(set(tasks)) < len(tasks):
            line_id = F.col(C.LINE_ID)
            return range_lookup(F.col(C.SPLIT_START), self.starts, offsets, 0) + line_id
        base = [0] * (max(tasks, default=0) + 1)
        for task, offset in zip(tasks, offsets, strict=True):
            base[task] = offset
        part = F.shiftright(F.col(C.LINE_ID), 33).cast("int")
        return F.get(F.array(*[F.lit(b).cast("bigint") for b in base]), part) + F.col(C.LINE_ID)

    def between(self, first: int, last: int | None) -> Column:
        """A condition that holds for lines first..last (last None: to the
        end)."""
        line = self.line_column()
        cond = line >= F.lit(first)
        return cond if last is None else cond & (line <= F.lit(last))

    def split_heads(self) -> list[LineId]:
        """The lines that follow an empty line, or the title, from the split
        before theirs: each split's first line where the previous split ends
        in an empty line or is the title alone; and line 2 where it is in
        the title's split."""
        out = []
        for i in range(len(self.starts)):
            if i == 0:
                if self.counts[0] >= 2:
                    out.append(LineId(self.starts[0], self.first_ids[0] + 1))
            elif self.last_empty[i - 1] or (i == 1 and self.counts[0] == 1):
                out.append(LineId(self.starts[i], self.first_ids[i]))
        return out

    def after_empty_ids(self) -> list[int] | None:
        """The ids of the lines that follow an empty line in its own split,
        where the counting pass knew every empty line (no split has more than
        two) and each split's ids are consecutive; else None."""
        if not self.in_file_order:
            return None
        out = []
        for ids, last in zip(self.empty_ids, self.last_ids, strict=True):
            if ids is None:
                return None
            out += [e + 1 for e in ids if e != last]
        return out


def find_splits(raw: DataFrame, file_bytes: int) -> Splits:
    """Counts the lines of `raw`, one reading of the input (a file of
    `file_bytes` bytes), split by split, in one Spark job (two where it
    counts again without the lines that may be headers)."""
    # Each line's emptiness is tested once; what is asked of it is as
    # little as gives the answers (the least and greatest ids, empty or
    # not): this pass reads every line before anything else can start.
    # Lines that may be headers (they end with ")") are counted apart,
    # each by its text, so that where they are few the headers are
    # known without a second reading: grouping by the text costs this
    # pass less than a reading of the whole input would.
    value = F.col(C.VALUE)
    like = F.when(
        (value.endswith(")") | value.endswith(")\r"))
        & (F.octet_length(value) <= MAX_HEADER_LIKE_BYTES),
        value.cast("binary"),
    )
    groups = (
        _counted(
            raw.select(
                C.SPLIT_START,
                C.LINE_ID,
                like.alias(C.HEADER_LIKE),
                is_empty(value).alias(C.IS_EMPTY),
            ),
            C.SPLIT_START,
            C.HEADER_LIKE,
        )
        .limit(MAX_HEADER_LIKE + 1)
        .collect()
    )
    if len(groups) > MAX_HEADER_LIKE:
        groups = (
            _counted(
                raw.select(C.SPLIT_START, C.LINE_ID, is_empty(value).alias(C.IS_EMPTY)),
                C.SPLIT_START,
            )
            .withColumn(C.HEADER_LIKE, F.lit(None).cast("binary"))
            .collect()
        )
    header_like = {}
    for g in groups:
        if g[C.HEADER_LIKE] is not None:
            text = bytes(g[C.HEADER_LIKE])
            header_like[g[C.FIRST_ID]] = header_like[g[C.LAST_ID]] = text
    rows = sorted(_by_split(groups), key=lambda r: r.start)
    starts = [r.start for r in rows]
    return Splits(
        starts=starts,
        counts=[r.lines for r in rows],
        first_ids=[r.first_id for r in rows],
        last_empty=[r.last_empty_id is not None and r.last_empty_id == r.last_id for r in rows],
        # The lines of a split are those that begin in it: about the bytes
        # from its start to the next split's.
        byte_counts=[b - a for a, b in zip(starts, starts[1:] + [file_bytes], strict=False)],
        empty_ids=[r.empty_ids() for r in rows],
        last_ids=[r.last_id for r in rows],
        empty_lines=sum(r.empty_lines for r in rows),
        header_like=header_like,
        in_file_order=all(r.last_id - r.first_id + 1 == r.lines for r in rows)
        and all(a.last_id < b.first_id for a, b in zip(rows, rows[1:], strict=False)),
    )


def _counted(lines: DataFrame, *keys: str) -> DataFrame:
    """What the counting pass gathers of `lines` (their split's start, id,
    bytes where they may be a header, and emptiness), by `keys`: the lines,
    the least and greatest ids, the empty lines and their least and greatest
    ids."""
    empty_id = F.when(F.col(C.IS_EMPTY), F.col(C.LINE_ID))
    return lines.groupBy(*keys).agg(
        F.count(F.lit(1)).alias(C.LINES),
        F.min(C.LINE_ID).alias(C.FIRST_ID),
        F.max(C.LINE_ID).alias(C.LAST_ID),
        F.count_if(C.IS_EMPTY).alias(C.EMPTY_LINES),
        F.min(empty_id).alias(C.FIRST_EMPTY_ID),
        F.max(empty_id).alias(C.LAST_EMPTY_ID),
    )


@dataclass
class _Split:
    """What the counting pass found of one split, summed over its groups:
    its start, lines, least and greatest ids, empty lines and their least
    and greatest ids (None where it has none)."""

    start: int
    lines: int = 0
    first_id: int = 0
    last_id: int = 0
    empty_lines: int = 0
    first_empty_id: int | None = None
    last_empty_id: int | None = None

    def empty_ids(self) -> list[int] | None:
        """The ids of the empty lines, where there are no more than two."""
        if self.empty_lines == 0:
            return []
        if self.empty_lines > 2:
            return None
        assert self.first_empty_id is not None and self.last_empty_id is not None
        return sorted({self.first_empty_id, self.last_empty_id})


def _by_split(groups: list[Row]) -> list[_Split]:
    """The counting pass's groups summed by split."""

    def least(a: int | None, b: int | None) -> int | None:
        return b if a is None else a if b is None else min(a, b)

    def greatest(a: int | None, b: int | None) -> int | None:
        return b if a is None else a if b is None else max(a, b)

    splits: dict[int, _Split] = {}
    for g in groups:
        start = g[C.SPLIT_START]
        s = splits.get(start)
        if s is None:
            # Every group has at least one line.
            s = splits[start] = _Split(start, first_id=g[C.FIRST_ID], last_id=g[C.LAST_ID])
        s.lines += g[C.LINES]
        s.empty_lines += g[C.EMPTY_LINES]
        s.first_id, s.last_id = min(s.first_id, g[C.FIRST_ID]), max(s.last_id, g[C.LAST_ID])
        s.first_empty_id = least(s.first_empty_id, g[C.FIRST_EMPTY_ID])
        s.last_empty_id = greatest(s.last_empty_id, g[C.LAST_EMPTY_ID])
    return list(splits.values())


def find_headers(spark: SparkSession, raw: DataFrame, splits: Splits) -> list[tuple[int, bytes]]:
    """The lines that are headers by their place, in file order: each line's
    number and its bytes without a CR. They are the counting pass's texts
    where those give them all, else one Spark job gathers them."""
    value = F.col(C.VALUE)
    heads = splits.split_heads()
    listed = splits.after_empty_ids()
    if listed is not None:
        # Where the counting pass has the text of every line that follows an
        # empty line (the empty ones aside), it has the headers.
        empty = {e for ids in splits.empty_ids if ids is not None for e in ids}
        wanted = {i for i in listed + [h.line_id for h in heads] if i not in empty}
        if all(i in splits.header_like for i in wanted):
            return sorted(
                _header(splits.line_number_of_id(i), splits.header_like[i]) for i in wanted
            )
    if listed is not None and len(listed) + len(heads) <= LISTED_HEADS:
        # One read of the input, which the common case needs: a few tables.
        ids = listed + [h.line_id for h in heads]
        candidates = raw.where(F.col(C.LINE_ID).isin(ids) if ids else F.lit(False))
    else:
        after_empty = raw.where(is_empty(value)).select(
            C.SPLIT_START, (F.col(C.LINE_ID) + 1).alias(C.LINE_ID)
        )
        if heads:
            schema = "%s long, %s long" % (C.SPLIT_START, C.LINE_ID)
            after_empty = after_empty.unionByName(spark.createDataFrame(heads, schema))
        if splits.empty_lines <= BROADCAST_EMPTY_LINES:
            after_empty = F.broadcast(after_empty)
        candidates = raw.join(after_empty, [C.SPLIT_START, C.LINE_ID], "left_semi")
    found = (
        candidates.where(~is_empty(value))
        .select(C.SPLIT_START, C.LINE_ID, value.cast("binary").alias(C.HEADER_BYTES))
        .collect()
    )
    return sorted(
        _header(splits.line_number(r[C.SPLIT_START], r[C.LINE_ID]), bytes(r[C.HEADER_BYTES]))
        for r in found
    )


def _header(number: int, line: bytes) -> tuple[int, bytes]:
    """A header line's number and its bytes, without a CR."""
    return number, line[:-1] if line.endswith(b"\r") else line
