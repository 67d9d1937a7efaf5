"""What memory a task of Spark can count on, read from Spark's
configuration, and what a table takes there once Spark has built it for
lookups: what decides whether a table is sent whole to every task, how
Spark's shuffled joins are set, and how many tasks sort the result."""

from __future__ import annotations

import dataclasses
import os
import re
from dataclasses import dataclass

from pyspark import SparkConf
from pyspark.sql import SparkSession

from .header import Table
from .lines import Splits
from .plan import Step

# Spark keeps this much of every heap for itself (its reserved memory).
RESERVED = 300 << 20


def memory_bytes(text: str) -> int:
    """A size as Spark's settings write it ("512m", "2g", "1048576")."""
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "t": 1 << 40}
    text = text.strip().lower().rstrip("b")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def concurrent_tasks(master: str, conf: SparkConf, default_parallelism: int) -> int:
    """How many tasks share one heap: local[N] runs N at once in the driver's;
    an executor runs spark.executor.cores / spark.task.cpus. Where the
    executors' cores are not set, as many as the whole application's cores,
    which is never fewer than the truth."""
    if master.startswith("local"):
        m = re.match(r"local\[(\*|\d+)(?:,\d+)?\]$", master)
        if m is None:
            return 1
        if m.group(1) == "*":
            return os.cpu_count() or 1
        return max(1, int(m.group(1)))
    cores = conf.get("spark.executor.cores", None)
    if cores is None:
        return max(1, default_parallelism)
    return max(1, int(cores) // max(1, int(conf.get("spark.task.cpus", "1"))))


def task_memory(spark: SparkSession) -> int:
    """Bytes of Spark's memory for execution and storage that one task can
    count on: the heap (the driver's in local mode, where it runs the tasks,
    else an executor's), less Spark's reserved memory, times
    spark.memory.fraction, shared by the tasks that run at once."""
    sc = spark.sparkContext
    conf = sc.getConf()
    master = sc.master
    assert master is not None  # a running context has one
    local = master.startswith("local")
    heap = memory_bytes(conf.get("spark.driver.memory" if local else "spark.executor.memory", "1g"))
    fraction = float(conf.get("spark.memory.fraction", "0.6"))
    tasks = concurrent_tasks(master, conf, sc.defaultParallelism)
    return max(0, int((heap - RESERVED) * fraction)) // tasks


def built_bytes(text_bytes: int, rows: int, columns: int) -> int:
    """About what a table of `rows` rows, `text_bytes` bytes of text and
    `columns` columns takes once built for lookups: each row as Spark's binary
    row (8 bytes a column and its text), its key again beside it, and the
    hash table's slots and links; 4 to 5 times the text of short rows."""
    return 2 * text_bytes + rows * (64 + 8 * columns)


def sorted_bytes(text_bytes: int, rows: int, columns: int) -> int:
    """About what `rows` rows of `text_bytes` bytes of text and `columns`
    columns take in Spark's sorter: each as Spark's binary row, and its
    pointer and key prefix; what a sorted row was seen to take, its text
    aside, is about this much."""
    return text_bytes + rows * (64 + 8 * columns)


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
        return self.splits.bytes_between(table.first_row, table.last)

    def table_rows(self, table: Table) -> int:
        last = self.splits.lines if table.last is None else table.last
        return max(0, last - table.header.line)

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


# A shuffled join builds a hash table of its smaller side's part where that
# part, as Spark wrote it to the shuffle, takes at most this share of what a
# task can count on (the table takes two to three times that); else it sorts
# both sides and merges them. The hash table saves sorting the larger side.
HASH_JOIN_SHARE = 4
# A hash table cannot spill, and takes memory in pages of a megabyte or more:
# with less than this for a task (a 512 MiB heap on two cores has 64 MiB),
# joins sort and merge, which spill where memory runs short.
HASH_JOIN_MIN_TASK_MEMORY = 128 << 20


def _setting(spark: SparkSession, key: str, default: str) -> str:
    """Spark's setting `key`, or `default` where it is not set."""
    value = spark.conf.get(key, default)
    return default if value is None else value


def advisory_partition_bytes(spark: SparkSession) -> int:
    """The bytes Spark's adaptive execution aims to give a task of a
    shuffle (its own default where it is not set)."""
    return memory_bytes(_setting(spark, "spark.sql.adaptive.advisoryPartitionSizeInBytes", "64m"))


def hash_joins(spark: SparkSession, memory: int) -> None:
    """Lets Spark's adaptive execution build a hash table of a shuffled
    join's smaller side, part by part, where every part is small enough for
    a task's `memory`. Spark does so only where the parts it aims at are no
    larger than that limit, so these are made no larger."""
    if memory < HASH_JOIN_MIN_TASK_MEMORY:
        return
    limit = memory // HASH_JOIN_SHARE
    advisory = min(advisory_partition_bytes(spark), limit)
    spark.conf.set("spark.sql.adaptive.advisoryPartitionSizeInBytes", str(advisory))
    spark.conf.set("spark.sql.adaptive.maxShuffledHashJoinLocalMapThreshold", str(limit))


def tune_for_memory(spark: SparkSession, splits: Splits) -> Sizes:
    """Sets Spark's joins to what a task can count on (see hash_joins), and
    gives back what the job may assume of sizes: the tables sent whole to every task
    (where their joins would otherwise shuffle both sides) may take, once
    built, half of what a task can count on (Spark keeps a second copy of
    them, serialized, to send)."""
    memory = task_memory(spark)
    limit = memory // 2
    hash_joins(spark, memory)
    # Settings the tests use to take every path: a limit of their own (0: no
    # table sent whole), or no trust in the order Spark reads splits in.
    limit = int(_setting(spark, "spark.natjoin.broadcastLimit", str(limit)))
    if _setting(spark, "spark.natjoin.readsUnordered", "false") == "true":
        splits = dataclasses.replace(splits, in_file_order=False)
    return Sizes(splits, limit, memory)
