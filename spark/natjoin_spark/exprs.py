"""Column expressions the job is built of. They work on the input's bytes:
Spark keeps a line as the bytes it read, and these functions (octet_length,
replace, substring_index, binary substrings) never decode them, where split,
length or substr would take the bytes for UTF-8 and change what is not."""

from collections.abc import Sequence

from pyspark.sql import Column, DataFrame
from pyspark.sql import functions as F


def lit_bytes(data: bytes) -> Column:
    """A string literal of exactly these bytes."""
    return F.lit(bytearray(data)).cast("string")


def strip_cr(value: Column) -> Column:
    """The line without one carriage return at its end: natjoin ends lines at
    LF and drops a CR before it."""
    bytes_ = value.cast("binary")
    return F.when(
        value.endswith("\r"), F.substring(bytes_, 1, F.octet_length(value) - 1).cast("string")
    ).otherwise(value)


def commas_from_normalised(value: Column, normalised: Column) -> Column:
    """The commas of `value`, given `normalised` = normalise(value): each
    comma became two bytes, so no second pass over the bytes is needed."""
    return F.octet_length(normalised) - F.octet_length(value)


def normalise(text: Column) -> Column:
    """Values separated by bare commas, written separated by ", "."""
    return F.replace(text, F.lit(","), F.lit(", "))


def value_range(row: Column, first: int, last: int, width: int) -> Column:
    """Values first..last (0-based, inclusive) of a row of `width` values,
    still separated by bare commas. REQUIRES: the row has `width` values."""
    assert 0 <= first <= last < width
    if first == 0 and last == width - 1:
        return row
    if first == 0:
        return F.substring_index(row, ",", last + 1)
    if last == width - 1:
        return F.substring_index(row, ",", -(width - first))
    return F.substring_index(F.substring_index(row, ",", last + 1), ",", -(last - first + 1))


def joined(parts: Sequence[Column], sep: str) -> Column:
    """Strings joined by `sep`; the one part itself if there is one."""
    return parts[0] if len(parts) == 1 else F.concat_ws(sep, *parts)


def range_lookup(col: Column, keys: Sequence[int], values: Sequence[int], below: int) -> Column:
    """values[i] for the largest keys[i] <= col, or `below` where col is under
    keys[0]; keys ascending. A balanced tree of comparisons, so that each row
    takes log2(len(keys)) of them however many keys there are."""

    def tree(lo: int, hi: int) -> Column:  # col >= keys[lo]; the answer is in values[lo:hi]
        if hi - lo == 1:
            return F.lit(values[lo])
        mid = (lo + hi) // 2
        return F.when(col < F.lit(keys[mid]), tree(lo, mid)).otherwise(tree(mid, hi))

    if not keys:
        return F.lit(below)
    return F.when(col < F.lit(keys[0]), F.lit(below)).otherwise(tree(0, len(keys)))


# Spark moves a filter below the projection that computes what it tests,
# and so computes it twice, once to filter and once to keep: where that is
# a replace over every line, the work on each line doubles. A generator is
# a step Spark moves nothing through: each row gives an array of zero or
# one rows, computed once.
def keep_where(frame: DataFrame, condition: Column, columns: Sequence[str]) -> DataFrame:
    """The `columns` (names of `frame`'s columns) of the rows of `frame`
    where `condition` holds."""
    kept = F.when(condition, F.array(F.struct(*[F.col(c) for c in columns])))
    return frame.select(F.inline(kept))


def keep_not_null(frame: DataFrame, column: str) -> DataFrame:
    """`frame`'s `column`, where it is not null."""
    value = F.col(column)
    return frame.select(F.explode(F.when(value.isNotNull(), F.array(value))).alias(column))
