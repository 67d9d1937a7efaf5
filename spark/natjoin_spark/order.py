"""Putting joined rows in nested-loop order across tasks.

The result's rows are ordered by the line numbers of their rows in the first
table, then the second, and so on. Where a join moved rows between tasks,
they are sent, by ranges of the first table's line numbers, to tasks in line
order and sorted there. (Where every later table is sent whole to each task,
no row moves and none of this is needed: see job.py.)

The ranges are known beforehand (the first table's lines are numbered), so
no sample of the rows is taken: each range is given a value that Spark's
hash partitioning puts in the partition of the range's own number. Spark
itself finds those values, with the hash its partitioning uses.
"""

from typing import NamedTuple

from pyspark.sql import Column, DataFrame, SparkSession
from pyspark.sql import functions as F

from . import columns as C

# The most that one sort key holds: the product of the line spans of the
# tables whose line numbers it holds, so that it stays a bigint.
MAX_KEY_PRODUCT = 1 << 62


class _Key(NamedTuple):
    """A sort key, and the product of the line spans of its tables."""

    column: Column
    product: int


class LineOrder:
    """The order of joined rows by the line numbers of their tables, in
    join order, as few bigint sort keys as hold them: each key holds the
    line numbers of consecutive tables as one number, digit by digit (the
    first table's line the most significant), so that comparing keys
    compares the line numbers in order.

    One key, not a key for each table, is what makes the sort fast: Spark
    sorts rows by a single integral key with a radix sort, on the key alone,
    and else compares rows field by field wherever the first keys tie, as
    every match of one row of the first table does; and the shuffle before
    the sort sends one key and one piece of output in place of several of
    each."""

    def __init__(self) -> None:
        self.keys: list[_Key] = []

    def add(self, line: Column, first: int, span: int) -> None:
        """Adds the next table's line number, Column `line`, which runs from
        `first` through first + span - 1."""
        assert span >= 1
        digit = line - F.lit(first)
        if self.keys and self.keys[-1][1] * span <= MAX_KEY_PRODUCT:
            key, product = self.keys[-1]
            self.keys[-1] = _Key(key * F.lit(span) + digit, product * span)
        else:
            self.keys.append(_Key(digit, span))

    def columns(self) -> list[Column]:
        """The sort keys, most significant first."""
        return [key.column for key in self.keys]

    def kept_as(self, names: list[str]) -> list[Column]:
        """Gives back the keys as Columns of these `names`, which hold them
        from now on, and makes those names the keys. REQUIRES: as many
        names as keys."""
        assert len(names) == len(self.keys)
        made = [key.column.alias(name) for key, name in zip(self.keys, names, strict=True)]
        self.keys = [
            _Key(F.col(name), key.product) for key, name in zip(self.keys, names, strict=True)
        ]
        return made

    def spread(self, spark: SparkSession, rows: DataFrame, count: int) -> DataFrame:
        """`rows` spread over `count` tasks by ranges of their first sort
        key, the tasks in key order; within a task, rows are in no order."""
        key, product = self.keys[0]
        return spread_in_order(spark, rows, key, product, count)


def partition_keys(spark: SparkSession, count: int) -> list[int]:
    """For each partition number 0..count-1, a bigint that Spark's hash
    partitioning into `count` partitions puts there: the least such of
    0, 1, 2, ..., as Spark's hash() (the hash of its partitioning) gives
    them."""
    found: dict[int, int] = {}
    candidates = 16 * count
    while len(found) < count:
        rows = (
            spark.range(0, candidates, numPartitions=1)
            .select(C.ID, F.pmod(F.hash(C.ID), F.lit(count)).alias(C.PARTITION))
            .groupBy(C.PARTITION)
            .agg(F.min(C.ID).alias(C.ID))
            .collect()
        )
        found = {r[C.PARTITION]: r[C.ID] for r in rows}
        candidates *= 4
    return [found[p] for p in range(count)]


def spread_in_order(
    spark: SparkSession, rows: DataFrame, key: Column, span: int, count: int
) -> DataFrame:
    """`rows` spread over `count` tasks by ranges of `key`, a Column of
    bigints from 0 through span - 1, the tasks in key order; within a task,
    rows are in no order."""
    # In floating point the ranges are not quite equal past 2^53, but a
    # greater key never goes to an earlier task, which is what the order
    # needs.
    bucket = (key.cast("double") * F.lit(float(count))) / F.lit(float(span))
    bucket = F.least(F.greatest(F.floor(bucket), F.lit(0)), F.lit(count - 1)).cast("int")
    part = F.get(F.array(*[F.lit(k).cast("bigint") for k in partition_keys(spark, count)]), bucket)
    # The partition's key is an expression of the shuffle, not a column of
    # the rows it sends.
    return rows.repartition(count, part)
