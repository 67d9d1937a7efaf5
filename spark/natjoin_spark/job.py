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

How the tables are joined is decided here, from what a task of Spark can
count on (see budget.py): which tables are sent whole to every task, how
Spark's shuffled joins are set, and how many tasks sort the result.
"""

import dataclasses
import os
from dataclasses import dataclass
from typing import NamedTuple

from pyspark.sql import Column, DataFrame, SparkSession
from pyspark.sql import functions as F

from . import columns as C
from .budget import (
    TableSize,
    broadcast_limit,
    concurrent_tasks,
    hash_join_limits,
    memory_bytes,
    order_tasks,
    sent_whole,
    task_memory,
)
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
from .header import Header, Table, format_header, tables_of
from .lines import Splits
from .order import LineOrder
from .plan import Step, plan_fold, runs


def _setting(spark: SparkSession, key: str, default: str) -> str:
    """Spark's setting `key`, or `default` where it is not set."""
    value = spark.conf.get(key, default)
    return default if value is None else value


def _task_memory(spark: SparkSession) -> int:
    """What one task of `spark` can count on (see budget.task_memory): the
    heap that runs the tasks is the driver's in local mode, else an
    executor's."""
    sc = spark.sparkContext
    conf = sc.getConf()
    master = sc.master
    assert master is not None  # a running context has one
    local = master.startswith("local")
    heap = memory_bytes(conf.get("spark.driver.memory" if local else "spark.executor.memory", "1g"))
    cores = conf.get("spark.executor.cores", None)
    tasks = concurrent_tasks(
        master,
        os.cpu_count() or 1,
        None if cores is None else int(cores),
        int(conf.get("spark.task.cpus", "1")),
        sc.defaultParallelism,
    )
    return task_memory(heap, float(conf.get("spark.memory.fraction", "0.6")), tasks)


def _set_hash_joins(spark: SparkSession, memory: int) -> None:
    """Lets Spark's adaptive execution build a hash table of a shuffled
    join's smaller side, part by part, where every part is small enough for
    a task's `memory` (see budget.hash_join_limits)."""
    aimed = "spark.sql.adaptive.advisoryPartitionSizeInBytes"
    limits = hash_join_limits(memory, memory_bytes(_setting(spark, aimed, "64m")))
    if limits is None:
        return
    spark.conf.set(aimed, str(limits.partition_bytes))
    threshold = "spark.sql.adaptive.maxShuffledHashJoinLocalMapThreshold"
    spark.conf.set(threshold, str(limits.part_bytes))


class _KeyRun(NamedTuple):
    """Columns first..last of one table, computed as the column `name` when
    the table is read, for a later step's left key."""

    name: str
    first: int
    last: int


@dataclass(frozen=True)
class _Fold:
    """The fold of `tables` as the job computes it: its steps; for each
    table, the runs of its columns that later left keys are made of; and for
    each step, the names of those columns its left key joins, in order.
    Columns are named by position: attribute names may differ only in case,
    and Spark's column names do not."""

    tables: list[Table]
    steps: list[Step]
    key_runs: dict[int, list[_KeyRun]]
    left_keys: list[list[str]]

    @staticmethod
    def of(tables: list[Table]) -> "_Fold":
        steps = plan_fold([t.header for t in tables]).steps
        key_runs: dict[int, list[_KeyRun]] = {}
        left_keys = []
        for s, step in enumerate(steps):
            names = []
            for j, segment in enumerate(step.left_segments()):
                name = C.left_key_run(s, j)
                key_runs.setdefault(segment.table, []).append(
                    _KeyRun(name, segment.first, segment.last)
                )
                names.append(name)
            left_keys.append(names)
        return _Fold(tables, steps, key_runs, left_keys)

    def left_key(self, s: int) -> Column | None:
        """The left key of step `s`, or None where it compares nothing."""
        if not self.steps[s].right_keys:
            return None
        return joined([F.col(n) for n in self.left_keys[s]], ",")


class Job:
    """The output of one input, its lines `raw` read by lines.read_raw and
    numbered by `splits`. Made once for a run: it sets Spark's shuffled
    joins to what a task can count on."""

    def __init__(self, spark: SparkSession, raw: DataFrame, splits: Splits):
        self.spark, self.raw = spark, raw
        self.task_memory = _task_memory(spark)
        _set_hash_joins(spark, self.task_memory)
        # Settings the tests use to take every path: a limit of their own on
        # the tables sent whole (0: none), or no trust in the order Spark
        # reads splits in.
        limit = broadcast_limit(self.task_memory)
        self.broadcast_limit = int(_setting(spark, "spark.natjoin.broadcastLimit", str(limit)))
        if _setting(spark, "spark.natjoin.readsUnordered", "false") == "true":
            splits = dataclasses.replace(splits, in_file_order=False)
        self.splits = splits

    def size(self, table: Table) -> TableSize:
        """`table`'s rows and their bytes, as the counting pass tells them."""
        first, last = table.first_row, table.last
        return TableSize(
            self.splits.lines_between(first, last), self.splits.bytes_between(first, last)
        )

    def single(self, data: bytes) -> DataFrame:
        """A DataFrame of one line holding exactly `data`."""
        return self.spark.range(1, numPartitions=1).select(lit_bytes(data).alias(C.VALUE))

    def rows(self, table: Table, columns: list[Column]) -> DataFrame:
        """The rows of `table` that have its width, as `columns`: Columns,
        each with its name, made of the columns LINE_NUMBER, TEXT (the line
        without its CR) and NORMALISED (the text normalised). They are made
        before rows are dropped, so that no filter Spark adds (a join's key
        is not null) makes them twice."""
        lines = self.raw.where(self.splits.between(table.first_row, table.last))
        text = strip_cr(F.col(C.VALUE))
        lines = lines.select(
            self.splits.line_column().alias(C.LINE_NUMBER), text.alias(C.TEXT)
        ).withColumn(C.NORMALISED, normalise(F.col(C.TEXT)))
        text, normalised = F.col(C.TEXT), F.col(C.NORMALISED)
        lines = lines.select(text, normalised, *columns)
        names = lines.columns[2:]
        width = table.header.width
        return keep_where(
            lines, (text != "") & (commas_from_normalised(text, normalised) == width - 1), names
        )

    def tables_part(self, tables: list[Table]) -> DataFrame:
        """The title and every table as natjoin writes them, one row per input
        line that is kept, in input order; the empty line after the last
        table is left to what follows."""
        lines = self.raw.select(
            self.splits.line_column().alias(C.LINE_NUMBER), strip_cr(F.col(C.VALUE)).alias(C.TEXT)
        )
        lines = lines.withColumn(C.NORMALISED, normalise(F.col(C.TEXT)))
        line_number, text, normalised = F.col(C.LINE_NUMBER), F.col(C.TEXT), F.col(C.NORMALISED)
        commas = commas_from_normalised(text, normalised)
        out = F.when(line_number == 1, F.concat(text, F.lit("\n")))
        if tables:
            starts = [t.header.line for t in tables]
            tid = range_lookup(line_number, starts, list(range(len(tables))), -1)
            headers = F.array(
                *[
                    lit_bytes((b"\n" if i else b"") + t.header.formatted)
                    for i, t in enumerate(tables)
                ]
            )
            widths = F.array(*[F.lit(t.header.width) for t in tables])
            out = (
                out.when(text == "", F.lit(None))
                .when(
                    line_number == F.get(F.array(*[F.lit(s) for s in starts]), tid),
                    F.get(headers, tid),
                )
                .when(commas == F.get(widths, tid) - 1, normalised)
            )
        part = lines.select(line_number, out.alias(C.VALUE))
        if not self.splits.in_file_order:
            part = keep_where(part, F.col(C.VALUE).isNotNull(), [C.LINE_NUMBER, C.VALUE])
            return part.orderBy(C.LINE_NUMBER).select(C.VALUE)
        return keep_not_null(part, C.VALUE)

    def result_rows(self, tables: list[Table]) -> DataFrame:
        """The join of all tables in nested-loop order: a DataFrame of
        VALUE."""
        fold = _Fold.of(tables)
        sizes = [self.size(tables[step.right]) for step in fold.steps]
        fits = sent_whole(sizes, self.broadcast_limit)
        whole = {step.right for step, fit in zip(fold.steps, fits, strict=True) if fit}
        # Where the input is read in file order and every later table is sent
        # whole, no row moves and none is sorted. Else the rows are spread by
        # ranges of the first table's lines after the last join that shuffles
        # both sides, and the joins with tables sent whole after it are made
        # in those tasks, so that what moves is narrower: without the pieces
        # of the tables joined after the spread.
        spread_after = len(fold.steps)
        if self.splits.in_file_order:
            spread_after = max(
                [s + 1 for s, step in enumerate(fold.steps) if step.right not in whole], default=0
            )
        if spread_after == 0:
            acc, pieces = self._joined_in_place(fold)
        else:
            acc, pieces = self._joined_and_sorted(fold, whole, spread_after)
        return acc.select(joined([F.col(p) for p in pieces], ", ").alias(C.VALUE))

    def _joined_in_place(self, fold: _Fold) -> tuple[DataFrame, list[str]]:
        """The joined rows where every later table is sent whole and the
        input is read in file order: each row of the first table stays in
        its task and is followed there by its matches, in order. Gives back
        the rows and the names of their pieces of output, in order."""
        acc = self._first_rows(fold)
        pieces = [C.output_piece(0)]
        for s, step in enumerate(fold.steps):
            t = step.right
            right = self._right_rows(fold, step)
            acc = _join_in_place(acc, right, fold.left_key(s), C.line_number_in(t))
            acc = acc.drop(C.LEFT_KEY, *fold.left_keys[s])
            if step.added:
                pieces.append(C.output_piece(t))
        return acc, pieces

    def _joined_and_sorted(
        self, fold: _Fold, whole: set[int], spread_after: int
    ) -> tuple[DataFrame, list[str]]:
        """The joined rows where a join shuffles both sides (or the input is
        not read in file order): the first `spread_after` steps joined by
        Spark's joins, the tables in `whole` sent whole to every task; the
        rows then spread by ranges of their line numbers, the later steps
        joined in those tasks, and each task's rows sorted by line numbers.
        Gives back the rows and the names of their pieces of output, in
        order."""
        acc = self._first_rows(fold)
        pieces, lines = [C.output_piece(0)], [C.line_number_in(0)]
        order = LineOrder()
        order.add(F.col(C.line_number_in(0)), *self._line_range(fold.tables[0]))
        for s, step in enumerate(fold.steps):
            t = step.right
            right = self._right_rows(fold, step)
            left_key = fold.left_key(s)
            if left_key is not None:
                acc = _join_on_key(acc.withColumn(C.LEFT_KEY, left_key), right, t in whole)
            else:
                acc = acc.crossJoin(F.broadcast(right) if t in whole else right)
            lines.append(C.line_number_in(t))
            order.add(F.col(C.line_number_in(t)), *self._line_range(fold.tables[t]))
            acc = acc.drop(C.LEFT_KEY, *fold.left_keys[s])
            if step.added:
                pieces.append(C.output_piece(t))
            if s + 1 == spread_after:
                acc = self._spread(acc, fold.tables, order, lines, pieces)
                pieces, lines = [C.JOINED_PIECES], []
        return acc.sortWithinPartitions(*order.columns()), pieces

    def _table_rows(self, fold: _Fold, t: int, extra: list[Column]) -> DataFrame:
        """The rows of table `t` with its line number, the runs of its
        columns that later left keys are made of, and `extra` (Columns of
        TEXT, the line)."""
        table = fold.tables[t]
        row = F.col(C.TEXT)
        cols = [F.col(C.LINE_NUMBER).alias(C.line_number_in(t))]
        for run in fold.key_runs.get(t, []):
            cols.append(value_range(row, run.first, run.last, table.header.width).alias(run.name))
        return self.rows(table, cols + extra)

    def _first_rows(self, fold: _Fold) -> DataFrame:
        """The first table's rows, its whole line its piece of output."""
        return self._table_rows(fold, 0, [F.col(C.NORMALISED).alias(C.output_piece(0))])

    def _right_rows(self, fold: _Fold, step: Step) -> DataFrame:
        """The rows of the table `step` joins: with its key (RIGHT_KEY) where
        it has one, and the piece of output its added columns make."""
        table = fold.tables[step.right]
        row = F.col(C.TEXT)
        width = table.header.width

        def values(positions: list[int]) -> Column:
            return joined([value_range(row, r.first, r.last, width) for r in runs(positions)], ",")

        extra = []
        if step.right_keys:
            extra.append(values(step.right_keys).alias(C.RIGHT_KEY))
        if step.added:
            extra.append(normalise(values(step.added)).alias(C.output_piece(step.right)))
        return self._table_rows(fold, step.right, extra)

    def _line_range(self, table: Table) -> tuple[int, int]:
        """(first, span): the line numbers `table`'s rows may have."""
        return table.first_row, max(1, self.size(table).rows)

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
        numbers (`lines`) become the sort keys of `order` (sort_key(0),
        sort_key(1), ...), and their pieces of output (`pieces`) one piece,
        JOINED_PIECES."""
        kept = [F.col(c) for c in rows.columns if c not in lines + pieces]
        keys = order.kept_as([C.sort_key(i) for i in range(len(order.keys))])
        # Made before the spread, so that the piece and the key are what
        # the shuffle sends.
        piece = joined([F.col(p) for p in pieces], ", ").alias(C.JOINED_PIECES)
        rows = rows.select(*kept, *keys, piece)
        sizes = [self.size(t) for t in tables]
        parallelism = self.spark.sparkContext.defaultParallelism
        return order.spread(self.spark, rows, order_tasks(sizes, self.task_memory, parallelism))

    def output(self, headers: list[Header]) -> DataFrame:
        """The whole output: `headers` the parsed headers in file order."""
        if self.splits.lines == 0:
            return self.single(b"\n")  # an empty input: two empty lines
        tables = tables_of(headers)
        parts = [self.tables_part(tables)]
        if len(tables) == 1:
            t = tables[0]
            parts.append(self.single(b"\n" + t.header.formatted))
            rows = self.rows(t, [F.col(C.LINE_NUMBER), F.col(C.NORMALISED).alias(C.VALUE)])
            if not self.splits.in_file_order:
                rows = rows.orderBy(C.LINE_NUMBER)
            parts.append(rows.select(C.VALUE))
            parts.append(self.single(b""))
        elif len(tables) >= 2:
            result, _ = plan_fold(headers)
            parts.append(self.single(b"\n" + format_header(b"result", result)))
            parts.append(self.result_rows(tables))
            parts.append(self.single(b""))
        out = parts[0]
        for p in parts[1:]:
            out = out.union(p)
        return out


def _join_on_key(left: DataFrame, right: DataFrame, whole: bool) -> DataFrame:
    """The rows of `left` and `right` whose keys, LEFT_KEY and RIGHT_KEY, are
    equal, joined; RIGHT_KEY dropped. `whole`: `right` is sent whole to every task.

    They are joined on a 64-bit hash of the key, and the keys compared
    where the hashes match: Spark builds its table for lookups, and looks
    rows up in it, far faster on one bigint than on text, and the text is
    compared only for the rows whose hashes match. Written as a condition
    that is not an equality, the keys' comparison is not made a key of the
    join. The hashes are expressions of the join, not columns: each side
    computes them where it needs them, and no shuffle sends them."""
    if whole:
        right = F.broadcast(right)
    same = F.when(F.col(C.LEFT_KEY) == F.col(C.RIGHT_KEY), F.lit(True))
    hashes = F.xxhash64(C.LEFT_KEY) == F.xxhash64(C.RIGHT_KEY)
    return left.join(right, hashes & same).drop(C.RIGHT_KEY)


def _join_in_place(
    acc: DataFrame, right: DataFrame, left_key: Column | None, line_key: str
) -> DataFrame:
    """`acc` joined with `right` (sent whole to every task) where every row of
    `acc` stays in its task, in its place: each of its rows is followed by its
    matches in `right`, in `right`'s line order (`line_key`). `right`'s rows
    are gathered by key (RIGHT_KEY) into arrays sorted by line number, which
    are sent to every task and unfolded after the lookup; so no row is
    sorted after the join. `left_key` None: a Cartesian product, with one
    array of all of `right`'s rows."""
    fields = [c for c in right.columns if c != C.RIGHT_KEY]
    assert fields[0] == line_key
    gathered = F.array_sort(F.collect_list(F.struct(*fields))).alias(C.MATCHES)
    if left_key is None:
        acc = acc.crossJoin(F.broadcast(right.agg(gathered)))
    else:
        grouped = right.groupBy(C.RIGHT_KEY).agg(gathered)
        acc = (
            acc.withColumn(C.LEFT_KEY, left_key)
            .join(F.broadcast(grouped), F.col(C.LEFT_KEY) == F.col(C.RIGHT_KEY))
            .drop(C.RIGHT_KEY)
        )
    others = [c for c in acc.columns if c != C.MATCHES]
    return acc.select(*others, F.inline(C.MATCHES)).drop(line_key)
