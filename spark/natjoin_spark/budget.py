"""What memory a task of Spark can count on, read from Spark's
configuration, and what a table takes there once Spark has built it for
lookups: what decides whether a table is sent whole to every task."""

import os
import re

from pyspark import SparkConf
from pyspark.sql import SparkSession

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
