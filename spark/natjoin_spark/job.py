"""The output of a run as one DataFrame of lines, in order: its partitions,
concatenated in order, are natjoin's output. (The text writer ends every row
with a LF; a row holding a LF is two lines.)

    title, ""                 the title line and an empty line
    each table: header, rows, ""
    the result: header, rows, ""

The tables' part is the input itself, line by line, in the order Spark read
it: no row moves between tasks. The result's rows come from Spark's joins
and are put in natjoin's nested-loop order by a distributed sort on the
tables' line numbers (see order.py).
"""

from collections.abc import Callable
from dataclasses import dataclass

from pyspark.sql import Column, DataFrame, SparkSession
from pyspark.sql import functions as F

from . import columns as C
from .budget import built_bytes, sorted_bytes
from .exprs import (
    commas_from_normalised,
    joined,
    keep_not_null,
    keep_where,
    lit_bytes,
    normalise,
    range_lookup,
    strip_cr,
    value_range,
)
from .header import Attr, Header, TableHeader, format_header
from .lines import Splits
from .order import LineOrder
from .plan import Step, plan_fold, runs


@dataclass(frozen=True)
class Table:
    """A table of the input: its header's line number, its last line's
    number (None: the input's last), its name and attributes."""

    line: int
    last: int | None
    name: bytes
    attrs: list[Attr]

    @property
    def width(self) -> int:
        return len(self.attrs)

    @property
    def header(self) -> bytes:
        return format_header(self.name, self.attrs)


# The joins' size is not known before they run: the rows put in order are
# reckoned at this many for each row of the first table. Where there are
# more, a task's sort spills to disk, which is slower but still right.
RESULT_ROWS_PER_FIRST_ROW = 4
# At most this many tasks put the result in order (and as many part files).
MAX_ORDER_TASKS = 1 << 15


@dataclass(frozen=True)
class Sizes:
    """What the job knows of sizes before it runs: the input's bytes line by
    line (from `splits`), up to how many bytes the tables sent whole to every
    task may take once built (`broadcast_limit`), and the memory of Spark's
    that one task can count on (`task_memory`)."""

    splits: Splits
    broadcast_limit: int
    task_memory: int

    def table_bytes(self, table: Table) -> int:
        return self.splits.bytes_between(table.line + 1, table.last)

    def table_rows(self, table: Table) -> int:
        last = self.splits.lines if table.last is None else table.last
        return max(0, last - table.line)

    def order_tasks(self, tables: list[Table], parallelism: int) -> int:
        """How many tasks sort the joined rows of `tables` into order: enough
        that each sorts in half of what a task can count on, without
        spilling to disk, if the join gives RESULT_ROWS_PER_FIRST_ROW rows
        for each of the first table's; at least `parallelism`."""
        rows = RESULT_ROWS_PER_FIRST_ROW * self.table_rows(tables[0])
        text = sum(self.table_bytes(t) / max(1, self.table_rows(t)) + 2 for t in tables)
        need = sorted_bytes(int(rows * text), rows, len(tables) + 1)
        count = need // max(1, self.task_memory // 2) + 1
        return min(MAX_ORDER_TASKS, max(parallelism, count))

    def sent_whole(self, tables: list[Table], steps: list[Step]) -> set[int]:
        """The tables, by index, that are sent whole to every task: in the
        fold's order, each that fits in what the ones before it left of the
        limit once built."""
        out: set[int] = set()
        used = 0
        for step in steps:
            table = tables[step.right]
            size = built_bytes(self.table_bytes(table), self.table_rows(table), 4)
            if used + size <= self.broadcast_limit:
                out.add(step.right)
                used += size
        return out


class Job:
    """The output of one input, its lines `raw` read by lines.read_raw and
    numbered by `splits`."""

    def __init__(self, spark: SparkSession, raw: DataFrame, splits: Splits, sizes: Sizes):
        self.spark, self.raw, self.splits, self.sizes = spark, raw, splits, sizes

    def single(self, data: bytes) -> DataFrame:
        """A DataFrame of one line holding exactly `data`."""
        return self.spark.range(1, numPartitions=1).select(lit_bytes(data).alias(C.VALUE))

    def rows(self, table: Table, columns: list[Column]) -> DataFrame:
        """The rows of `table` that have its width, as `columns`: Columns,
        each with its name, made of line_no, v (the line without its CR)
        and n (v normalised). They are made before rows are dropped, so that
        no filter Spark adds (a join's key is not null) makes them twice."""
        lines = self.raw.where(self.splits.between(table.line + 1, table.last))
        v = strip_cr(F.col(C.VALUE))
        lines = lines.select(self.splits.line_column().alias(C.LINE_NO), v.alias(C.V)).withColumn(
            C.N, normalise(F.col(C.V))
        )
        v, n = F.col(C.V), F.col(C.N)
        lines = lines.select(v, n, *columns)
        names = lines.columns[2:]
        return keep_where(
            lines, (v != "") & (commas_from_normalised(v, n) == table.width - 1), names
        )

    def tables_part(self, tables: list[Table]) -> DataFrame:
        """The title and every table as natjoin writes them, one row per input
        line that is kept, in input order; the empty line after the last
        table is left to what follows."""
        lines = self.raw.select(
            self.splits.line_column().alias(C.LINE_NO), strip_cr(F.col(C.VALUE)).alias(C.V)
        )
        lines = lines.withColumn(C.N, normalise(F.col(C.V)))
        line_no, v, n = F.col(C.LINE_NO), F.col(C.V), F.col(C.N)
        out = F.when(line_no == 1, F.concat(v, F.lit("\n")))
        if tables:
            starts = [t.line for t in tables]
            tid = range_lookup(line_no, starts, list(range(len(tables))), -1)
            headers = F.array(
                *[lit_bytes((b"\n" if i else b"") + t.header) for i, t in enumerate(tables)]
            )
            widths = F.array(*[F.lit(t.width) for t in tables])
            out = (
                out.when(v == "", F.lit(None))
                .when(
                    line_no == F.get(F.array(*[F.lit(s) for s in starts]), tid), F.get(headers, tid)
                )
                .when(commas_from_normalised(v, n) == F.get(widths, tid) - 1, n)
            )
        part = lines.select(line_no, out.alias(C.VALUE))
        if not self.splits.in_file_order:
            part = keep_where(part, F.col(C.VALUE).isNotNull(), [C.LINE_NO, C.VALUE])
            return part.orderBy(C.LINE_NO).select(C.VALUE)
        return keep_not_null(part, C.VALUE)

    def result_rows(self, tables: list[Table]) -> DataFrame:
        """The join of all tables in nested-loop order: a DataFrame of
        `value`."""
        _, steps = plan_fold([Header(t.name, t.attrs) for t in tables])
        # Each left key of a step is made of runs of columns of earlier
        # tables; each such table computes its runs as columns when it is
        # read. Columns are named by position: attribute names may differ
        # only in case, and Spark's column names do not.
        segments: dict[int, list[tuple[str, int, int]]] = {}  # table -> (column, first, last)
        step_left: list[list[str]] = []  # per step: the column names of its left key, in order
        for s, step in enumerate(steps):
            names = []
            for j, (table, first, last) in enumerate(step.left_segments()):
                name = C.segment(s, j)
                segments.setdefault(table, []).append((name, first, last))
                names.append(name)
            step_left.append(names)

        def read(t: int, extra: Callable[[Column, Table], list[Column]]) -> DataFrame:
            table = tables[t]
            row = F.col(C.V)
            cols = [F.col(C.LINE_NO).alias(C.line_key(t))]
            for name, first, last in segments.get(t, []):
                cols.append(value_range(row, first, last, table.width).alias(name))
            return self.rows(table, cols + extra(row, table))

        def extra(step: Step) -> Callable[[Column, Table], list[Column]]:
            def columns(row: Column, table: Table) -> list[Column]:
                cols = []
                if step.right_keys:
                    cols.append(
                        joined(
                            [value_range(row, a, b, table.width) for a, b in runs(step.right_keys)],
                            ",",
                        ).alias(C.RK)
                    )
                if step.added:
                    cols.append(
                        normalise(
                            joined(
                                [value_range(row, a, b, table.width) for a, b in runs(step.added)],
                                ",",
                            )
                        ).alias(C.piece(step.right))
                    )
                return cols

            return columns

        whole = self.sizes.sent_whole(tables, steps)
        # Where the input is read in file order and every later table is sent
        # whole, no row moves and none is sorted. Else the rows are spread by
        # ranges of the first table's lines after the last join that shuffles
        # both sides, and the joins with tables sent whole after it are made
        # in those tasks, so that what moves is narrower: without the pieces
        # of the tables joined after the spread.
        cut = len(steps)
        if self.splits.in_file_order:
            cut = max([s + 1 for s, step in enumerate(steps) if step.right not in whole], default=0)
        acc = read(0, lambda row, table: [F.col(C.N).alias(C.piece(0))])
        pieces, lines = [C.piece(0)], [C.line_key(0)]
        order = LineOrder()
        order.add(F.col(C.line_key(0)), *self._line_range(tables[0]))
        for s, step in enumerate(steps):
            t = step.right
            right = read(t, extra(step))
            left_key = joined([F.col(n) for n in step_left[s]], ",") if step.right_keys else None
            if cut == 0:
                acc = _join_in_place(acc, right, left_key, C.line_key(t))
            else:
                if left_key is not None:
                    acc = acc.withColumn(C.LK, left_key)
                    acc = _join_on_key(acc, right, t in whole)
                else:
                    if t in whole:
                        right = F.broadcast(right)
                    acc = acc.crossJoin(right)
                lines.append(C.line_key(t))
                order.add(F.col(C.line_key(t)), *self._line_range(tables[t]))
            acc = acc.drop(C.LK, *step_left[s])
            if step.added:
                pieces.append(C.piece(t))
            if s + 1 == cut:
                acc = self._spread(acc, tables, order, lines, pieces)
                pieces, lines = [C.PV], []
        if cut > 0:
            acc = acc.sortWithinPartitions(*order.columns())
        return acc.select(joined([F.col(p) for p in pieces], ", ").alias(C.VALUE))

    def _line_range(self, table: Table) -> tuple[int, int]:
        """(first, span): the line numbers `table`'s rows may have."""
        return table.line + 1, max(1, self.sizes.table_rows(table))

    def _spread(
        self,
        rows: DataFrame,
        tables: list[Table],
        order: LineOrder,
        lines: list[str],
        pieces: list[str],
    ) -> DataFrame:
        """The joined `rows` of `tables` spread, in line order, over the tasks
        that sort them. What they send is narrow: the columns of their line
        numbers (`lines`) become the sort keys of `order` (o0, o1, ...), and
        their pieces of output (`pieces`) one piece, pv."""
        kept = [F.col(c) for c in rows.columns if c not in lines + pieces]
        keys = order.kept_as([C.order_key(i) for i in range(len(order.keys))])
        # Made before the spread, so that the piece and the key are what
        # the shuffle sends.
        rows = rows.select(*kept, *keys, joined([F.col(p) for p in pieces], ", ").alias(C.PV))
        count = self.sizes.order_tasks(tables, self.spark.sparkContext.defaultParallelism)
        return order.spread(self.spark, rows, count)

    def output(self, headers: list[TableHeader]) -> DataFrame:
        """The whole output: `headers` the parsed headers in file order."""
        if self.splits.lines == 0:
            return self.single(b"\n")  # an empty input: two empty lines
        tables = []
        for i, h in enumerate(headers):
            last = headers[i + 1].line - 1 if i + 1 < len(headers) else None
            tables.append(Table(h.line, last, h.name, h.attrs))
        parts = [self.tables_part(tables)]
        if len(tables) == 1:
            t = tables[0]
            parts.append(self.single(b"\n" + t.header))
            rows = self.rows(t, [F.col(C.LINE_NO), F.col(C.N).alias(C.VALUE)])
            if not self.splits.in_file_order:
                rows = rows.orderBy(C.LINE_NO)
            parts.append(rows.select(C.VALUE))
            parts.append(self.single(b""))
        elif len(tables) >= 2:
            result, _ = plan_fold([Header(t.name, t.attrs) for t in tables])
            parts.append(self.single(b"\n" + format_header(b"result", result)))
            parts.append(self.result_rows(tables))
            parts.append(self.single(b""))
        out = parts[0]
        for p in parts[1:]:
            out = out.union(p)
        return out


def _join_on_key(left: DataFrame, right: DataFrame, whole: bool) -> DataFrame:
    """The rows of `left` and `right` whose keys, `lk` and `rk`, are equal,
    joined; `rk` dropped. `whole`: `right` is sent whole to every task.

    They are joined on a 64-bit hash of the key, and the keys compared
    where the hashes match: Spark builds its table for lookups, and looks
    rows up in it, far faster on one bigint than on text, and the text is
    compared only for the rows whose hashes match. Written as a condition
    that is not an equality, the keys' comparison is not made a key of the
    join. The hashes are expressions of the join, not columns: each side
    computes them where it needs them, and no shuffle sends them."""
    if whole:
        right = F.broadcast(right)
    same = F.when(F.col(C.LK) == F.col(C.RK), F.lit(True))
    return left.join(right, (F.xxhash64(C.LK) == F.xxhash64(C.RK)) & same).drop(C.RK)


def _join_in_place(
    acc: DataFrame, right: DataFrame, left_key: Column | None, line_key: str
) -> DataFrame:
    """`acc` joined with `right` (sent whole to every task) where every row of
    `acc` stays in its task, in its place: each of its rows is followed by its
    matches in `right`, in `right`'s line order (`line_key`). `right`'s rows
    are gathered by key (`rk`) into arrays sorted by line number, which are
    sent to every task and unfolded after the lookup; so no row is sorted
    after the join. `left_key` None: a Cartesian product, with one array of
    all of `right`'s rows."""
    fields = [c for c in right.columns if c != C.RK]
    assert fields[0] == line_key
    gathered = F.array_sort(F.collect_list(F.struct(*fields))).alias(C.M)
    if left_key is None:
        acc = acc.crossJoin(F.broadcast(right.agg(gathered)))
    else:
        grouped = right.groupBy(C.RK).agg(gathered)
        acc = (
            acc.withColumn(C.LK, left_key)
            .join(F.broadcast(grouped), F.col(C.LK) == F.col(C.RK))
            .drop(C.RK)
        )
    others = [c for c in acc.columns if c != C.M]
    return acc.select(*others, F.inline(C.M)).drop(line_key)
