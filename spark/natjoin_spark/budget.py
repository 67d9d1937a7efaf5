"""The reckoning of memory behind the job's choices, in plain numbers: what
memory a task of Spark can count on, what a table takes once Spark has built
it for lookups or sorts it, and what follows from them: which tables fit to
be sent whole to every task, what a shuffled join's hash table may take, and
how many tasks sort the result. Sizes are bytes; nothing here asks Spark or
sets anything."""

import re
from collections.abc import Sequence
from typing import NamedTuple

# Spark keeps this much of every heap for itself (its reserved memory).
RESERVED = 300 << 20


def memory_bytes(text: str) -> int:
    """A size as Spark's settings write it ("512m", "2g", "1048576")."""
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "t": 1 << 40}
    text = text.strip().lower().rstrip("b")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def concurrent_tasks(
    master: str,
    machine_cores: int,
    executor_cores: int | None,
    task_cpus: int,
    default_parallelism: int,
) -> int:
    """How many tasks share one heap: local[N] runs N at once in the driver's
    (local[*] as many as the machine's cores); an executor runs
    executor_cores / task_cpus. Where the executors' cores are not set, as
    many as the whole application's cores (`default_parallelism`), which is
    never fewer than the truth."""
    if master.startswith("local"):
        m = re.match(r"local\[(\*|\d+)(?:,\d+)?\]$", master)
        if m is None:
            return 1
        if m.group(1) == "*":
            return max(1, machine_cores)
        return max(1, int(m.group(1)))
    if executor_cores is None:
        return max(1, default_parallelism)
    return max(1, executor_cores // max(1, task_cpus))


def task_memory(heap: int, fraction: float, tasks: int) -> int:
    """Bytes of Spark's memory for execution and storage that one task can
    count on: the heap that runs the tasks, less Spark's reserved memory,
    times spark.memory.fraction, shared by the `tasks` that run at once."""
    return max(0, int((heap - RESERVED) * fraction)) // max(1, tasks)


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


class TableSize(NamedTuple):
    """A table's rows and the bytes of their text."""

    rows: int
    text_bytes: int


def broadcast_limit(memory: int) -> int:
    """What the tables sent whole to every task may take, once built, where
    a task can count on `memory`: half of it (Spark keeps a second copy of
    them, serialized, to send)."""
    return memory // 2


def sent_whole(sizes: Sequence[TableSize], limit: int) -> list[bool]:
    """For each table of `sizes`, in the order they are joined, whether it is
    sent whole to every task: where it fits in what the ones before it left
    of `limit` once built."""
    out = []
    used = 0
    for size in sizes:
        built = built_bytes(size.text_bytes, size.rows, 4)
        fits = used + built <= limit
        if fits:
            used += built
        out.append(fits)
    return out


# The joins' size is not known before they run: the rows put in order are
# reckoned at this many for each row of the first table. Where there are
# more, a task's sort spills to disk, which is slower but still right.
RESULT_ROWS_PER_FIRST_ROW = 4
# At most this many tasks put the result in order (and as many part files).
MAX_ORDER_TASKS = 1 << 15


def order_tasks(sizes: Sequence[TableSize], memory: int, parallelism: int) -> int:
    """How many tasks sort the joined rows of the tables of `sizes` (the
    first table's first) into order: enough that each sorts in half of
    `memory`, what a task can count on, without spilling to disk, if the
    join gives RESULT_ROWS_PER_FIRST_ROW rows for each of the first table's;
    at least `parallelism`."""
    rows = RESULT_ROWS_PER_FIRST_ROW * sizes[0].rows
    text = sum(s.text_bytes / max(1, s.rows) + 2 for s in sizes)
    need = sorted_bytes(int(rows * text), rows, len(sizes) + 1)
    count = need // max(1, memory // 2) + 1
    return min(MAX_ORDER_TASKS, max(parallelism, count))


# A shuffled join builds a hash table of its smaller side's part where that
# part, as Spark wrote it to the shuffle, takes at most this share of what a
# task can count on (the table takes two to three times that); else it sorts
# both sides and merges them. The hash table saves sorting the larger side.
HASH_JOIN_SHARE = 4
# A hash table cannot spill, and takes memory in pages of a megabyte or more:
# with less than this for a task (a 512 MiB heap on two cores has 64 MiB),
# joins sort and merge, which spill where memory runs short.
HASH_JOIN_MIN_TASK_MEMORY = 128 << 20


class HashJoinLimits(NamedTuple):
    """What lets Spark's adaptive execution build a hash table of a shuffled
    join's smaller side: the bytes it aims to give a task of a shuffle
    (`partition_bytes`), and the most a part may take for a hash table to be
    built of it (`part_bytes`). Spark does so only where the parts it aims
    at are no larger than that limit."""

    partition_bytes: int
    part_bytes: int


def hash_join_limits(memory: int, partition_bytes: int) -> HashJoinLimits | None:
    """The limits under which a shuffled join builds a hash table of its
    smaller side, part by part, where every part is small enough for a task
    that can count on `memory`; `partition_bytes` the bytes Spark aims to
    give a task of a shuffle now, made no larger than the parts' limit. None
    where a task has too little memory for any hash table: joins then sort
    and merge."""
    if memory < HASH_JOIN_MIN_TASK_MEMORY:
        return None
    limit = memory // HASH_JOIN_SHARE
    return HashJoinLimits(min(partition_bytes, limit), limit)
