"""Putting joined rows in nested-loop order across tasks.

The result's rows are ordered by the line numbers of their rows in the first
table, then the second, and so on. Where no join moved the first table's
rows between tasks (every later table was sent whole to each task), the
rows are still in the tasks that read them, in file order, and sorting
within each task is enough. Otherwise they are sent, by ranges of the first
table's line numbers, to tasks in line order and sorted there.

The ranges are known beforehand (the first table's lines are numbered), so
no sample of the rows is taken: each range is given a value whose hash puts
it in the partition of its own number, and Spark's hash partitioning does
the rest.
"""

from pyspark.sql import functions as F

_MASK = 0xFFFFFFFF


def _rotl(x, r):
    return ((x << r) | (x >> (32 - r))) & _MASK


def _mix_k1(k1):
    k1 = (k1 * 0xCC9E2D51) & _MASK
    k1 = _rotl(k1, 15)
    return (k1 * 0x1B873593) & _MASK


def _mix_h1(h1, k1):
    h1 ^= k1
    h1 = _rotl(h1, 13)
    return (h1 * 5 + 0xE6546B64) & _MASK


def spark_hash_long(value, seed=42):
    """Spark's hash() of a bigint: Murmur3 x86_32 of its two halves, low
    first, seed 42; as a signed 32-bit number."""
    value &= 0xFFFFFFFFFFFFFFFF
    h1 = _mix_h1(seed, _mix_k1(value & _MASK))
    h1 = _mix_h1(h1, _mix_k1(value >> 32))
    h1 ^= 8
    h1 ^= h1 >> 16
    h1 = (h1 * 0x85EBCA6B) & _MASK
    h1 ^= h1 >> 13
    h1 = (h1 * 0xC2B2AE35) & _MASK
    h1 ^= h1 >> 16
    return h1 - (1 << 32) if h1 >= 1 << 31 else h1


def partition_keys(count):
    """For each partition number 0..count-1, a bigint that Spark's hash
    partitioning into `count` partitions puts there."""
    keys = [None] * count
    found, v = 0, 0
    while found < count:
        p = spark_hash_long(v) % count
        if keys[p] is None:
            keys[p] = v
            found += 1
        v += 1
    return keys


def in_line_order(rows, keys, first, last, count):
    """`rows` sorted by the columns `keys` (line numbers, the first table's
    first), spread over `count` tasks by ranges of the first key, which runs
    from `first` to `last`."""
    span = last - first + 1
    bucket = ((F.col(keys[0]) - F.lit(first)) * F.lit(count)) / F.lit(span)
    bucket = F.least(F.greatest(F.floor(bucket), F.lit(0)), F.lit(count - 1)).cast("int")
    part = F.get(F.array(*[F.lit(k).cast("bigint") for k in partition_keys(count)]), bucket)
    return (rows.withColumn("_part", part).repartition(count, "_part").drop("_part")
            .sortWithinPartitions(*keys))
