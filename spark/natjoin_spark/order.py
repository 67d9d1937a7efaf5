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

from pyspark.sql import functions as F


def partition_keys(spark, count):
    """For each partition number 0..count-1, a bigint that Spark's hash
    partitioning into `count` partitions puts there: the least such of
    0, 1, 2, ..., as Spark's hash() (the hash of its partitioning) gives
    them."""
    found, candidates = {}, 16 * count
    while len(found) < count:
        rows = (spark.range(0, candidates, numPartitions=1)
                .select("id", F.pmod(F.hash("id"), F.lit(count)).alias("part"))
                .groupBy("part").agg(F.min("id").alias("id"))
                .collect())
        found = {r.part: r.id for r in rows}
        candidates *= 4
    return [found[p] for p in range(count)]


def spread_in_line_order(spark, rows, key, first, last, count):
    """`rows` spread over `count` tasks by ranges of the column `key` (the
    first table's line numbers, which run from `first` to `last`), the tasks
    in line order; within a task, rows are in no order."""
    span = last - first + 1
    bucket = ((F.col(key) - F.lit(first)) * F.lit(count)) / F.lit(span)
    bucket = F.least(F.greatest(F.floor(bucket), F.lit(0)), F.lit(count - 1)).cast("int")
    part = F.get(F.array(*[F.lit(k).cast("bigint") for k in partition_keys(spark, count)]),
                 bucket)
    # The partition's key is an expression of the shuffle, not a column of
    # the rows it sends.
    return rows.repartition(count, part)
