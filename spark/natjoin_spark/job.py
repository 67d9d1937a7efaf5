"""The output of a run as one DataFrame of lines, in order: its partitions,
concatenated in order, are natjoin's output. (The text writer ends every row
with a LF; a row holding a LF is two lines.)

    title, ""                 the title line and an empty line
    each table: header, rows, ""
    the result: header, rows, ""

The tables' part is the input itself, line by line, in the order Spark reads
it: no row moves between tasks. The result's rows come from Spark's joins
and are put in natjoin's nested-loop order (first table's row first, then
the second's, ...) by a distributed sort on the tables' line numbers.
"""

from pyspark.sql import functions as F

from .exprs import comma_count, joined, lit_bytes, normalise, strip_cr, value_range
from .header import format_header
from .plan import plan_fold, runs


class Table:
    """A table of the input: its header's line number and the line number
    where the next table's header is (None for the last), its name and
    attributes."""

    def __init__(self, line, end, name, attrs):
        self.line = line
        self.end = end
        self.name = name
        self.attrs = attrs

    @property
    def width(self):
        return len(self.attrs)


def _lines(raw, splits):
    """line_no and v (the line without its CR) of every line."""
    return raw.select(splits.line_column().alias("line_no"), strip_cr(F.col("value")).alias("v"))


def _rows(raw, splits, table):
    """The rows of `table` that have its width: line_no and v."""
    lines = _lines(raw, splits)
    inside = F.col("line_no") > F.lit(table.line)
    if table.end is not None:
        inside = inside & (F.col("line_no") < F.lit(table.end))
    return lines.where(inside & (F.col("v") != "")
                       & (comma_count(F.col("v")) == F.lit(table.width - 1)))


def _single(spark, data):
    """A DataFrame of one line holding exactly `data`."""
    return spark.range(1).select(lit_bytes(data).alias("value"))


def _tables_part(raw, splits, tables):
    """The title and every table as natjoin writes them, one row per input
    line that is kept, in input order."""
    lines = _lines(raw, splits)
    line_no, v = F.col("line_no"), F.col("v")
    starts = [t.line for t in tables]
    tid = _table_index(line_no, starts)
    headers = F.array(*[lit_bytes((b"\n" if i else b"") + format_header(t.name, t.attrs))
                        for i, t in enumerate(tables)]) if tables else None
    widths = F.array(*[F.lit(t.width) for t in tables]) if tables else None
    out = F.when(line_no == 1, F.concat(v, F.lit("\n")))
    if tables:
        header_lines = F.array(*[F.lit(s) for s in starts])
        out = (out.when(v == "", F.lit(None))
               .when(line_no == F.get(header_lines, tid), F.get(headers, tid))
               .when(comma_count(v) == F.get(widths, tid) - 1, normalise(v)))
    part = lines.select(out.alias("value")).where(F.col("value").isNotNull())
    if not splits.in_file_order:
        part = (lines.select(line_no, out.alias("value")).where(F.col("value").isNotNull())
                .orderBy("line_no").select("value"))
    return part


def _table_index(line_no, starts):
    from .exprs import range_lookup
    return range_lookup(line_no, starts, list(range(len(starts))), -1)


def _result_rows(raw, splits, tables):
    """The join of all tables in nested-loop order: a DataFrame of `value`."""
    _, steps = plan_fold([(t.name, t.attrs) for t in tables])
    # Each left key of a step is made of runs of columns of earlier tables;
    # each such table computes its runs as columns when it is read, named by
    # position (attribute names may differ only in case, and Spark's column
    # names do not).
    segments = {}   # table -> list of (column name, first, last)
    step_left = []  # per step: the column names of its left key, in order
    for s, step in enumerate(steps):
        names = []
        for j, (table, first, last) in enumerate(step.left_segments()):
            name = "s%d_%d" % (s, j)
            segments.setdefault(table, []).append((name, first, last))
            names.append(name)
        step_left.append(names)

    def read(t, extra):
        table = tables[t]
        row = F.col("v")
        cols = [F.col("line_no").alias("k%d" % t)]
        for name, first, last in segments.get(t, []):
            cols.append(value_range(row, first, last, table.width).alias(name))
        return _rows(raw, splits, table).select(*cols, *extra(row, table))

    acc = read(0, lambda row, table: [normalise(row).alias("p0")])
    pieces = ["p0"]
    for s, step in enumerate(steps):
        t = step.right

        def extra(row, table, step=step, t=t):
            cols = []
            if step.right_keys:
                cols.append(joined([value_range(row, a, b, table.width)
                                    for a, b in runs(step.right_keys)], ",").alias("rk"))
            if step.added:
                cols.append(normalise(joined([value_range(row, a, b, table.width)
                                              for a, b in runs(step.added)], ","))
                            .alias("p%d" % t))
            return cols
        right = read(t, extra)
        if step.right_keys:
            left_key = joined([F.col(n) for n in step_left[s]], ",")
            acc = (acc.withColumn("lk", left_key)
                   .join(right, F.col("lk") == F.col("rk"))
                   .drop("lk", "rk", *step_left[s]))
        else:
            acc = acc.crossJoin(right)
        if step.added:
            pieces.append("p%d" % t)
    keys = ["k%d" % t for t in range(len(tables))]
    text = F.concat_ws(", ", *[F.col(p) for p in pieces]) if len(pieces) > 1 else F.col("p0")
    return acc.select(*keys, text.alias("value")).orderBy(*keys).select("value")


def output_frame(spark, raw, splits, headers):
    """The whole output: `headers` the parsed headers in file order, a list of
    (line number, name, attrs)."""
    if splits.lines == 0:
        return _single(spark, b"\n")  # an empty input: two empty lines
    tables = [Table(line, headers[i + 1][0] if i + 1 < len(headers) else None, name, attrs)
              for i, (line, name, attrs) in enumerate(headers)]
    parts = [_tables_part(raw, splits, tables)]
    if len(tables) == 1:
        t = tables[0]
        parts.append(_single(spark, b"\n" + format_header(t.name, t.attrs)))
        parts.append(_rows(raw, splits, t).select(normalise(F.col("v")).alias("value")))
        if not splits.in_file_order:
            parts[-1] = (_rows(raw, splits, t).orderBy("line_no")
                         .select(normalise(F.col("v")).alias("value")))
        parts.append(_single(spark, b""))
    elif len(tables) >= 2:
        result, _ = plan_fold([(t.name, t.attrs) for t in tables])
        parts.append(_single(spark, b"\n" + format_header(b"result", result)))
        parts.append(_result_rows(raw, splits, tables))
        parts.append(_single(spark, b""))
    out = parts[0]
    for p in parts[1:]:
        out = out.union(p)
    return out
