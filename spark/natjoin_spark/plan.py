"""The left-to-right fold of a file's tables, planned from their headers.

natjoin folds the tables by nested loops: ((t0 join t1) join t2) ... The
accumulated table's columns are its own followed by each right table's
attributes that it lacks (an attribute is a name and a width); a right
column whose attribute the accumulated table has is compared with the first
accumulated column of that attribute and is not added. So every comparison
and every output column goes back to one column of one input table, which is
what this plan records: the Spark job never builds the accumulated rows
column by column, only the pieces of text each table gives them.
"""

from collections.abc import Sequence
from dataclasses import dataclass
from typing import NamedTuple

from .header import Attr, Header


class Run(NamedTuple):
    """Consecutive positions first..last."""

    first: int
    last: int


def runs(positions: Sequence[int]) -> list[Run]:
    """Splits ascending positions into runs of consecutive ones."""
    out: list[Run] = []
    for p in positions:
        if out and out[-1].last + 1 == p:
            out[-1] = Run(out[-1].first, p)
        else:
            out.append(Run(p, p))
    return out


class ColumnOf(NamedTuple):
    """A column of one of the tables: the table's index and the column's."""

    table: int
    column: int


class Segment(NamedTuple):
    """Columns first..last of one table."""

    table: int
    first: int
    last: int


@dataclass(frozen=True)
class Step:
    """Joining table `right` (index into the tables) into the accumulated
    table. `right_keys`: the right table's compared columns, in its order;
    `left_keys`: for each of them, the column it is compared with;
    `added`: the right table's columns that join the result, in order."""

    right: int
    right_keys: list[int]
    left_keys: list[ColumnOf]
    added: list[int]

    def left_segments(self) -> list[Segment]:
        """The left keys as runs within one table, in key order."""
        out: list[Segment] = []
        for table, col in self.left_keys:
            if out and out[-1].table == table and out[-1].last + 1 == col:
                out[-1] = Segment(table, out[-1].first, col)
            else:
                out.append(Segment(table, col, col))
        return out


class Fold(NamedTuple):
    """The plan of a fold: the result's attributes in order, and one Step
    per table after the first."""

    result: list[Attr]
    steps: list[Step]


def plan_fold(tables: Sequence[Header]) -> Fold:
    """Plans the fold of `tables`, at least two of them."""
    result = list(tables[0].attrs)
    first: dict[Attr, ColumnOf] = {}
    for col, attr in enumerate(tables[0].attrs):
        first.setdefault(attr, ColumnOf(0, col))
    steps = []
    for t in range(1, len(tables)):
        attrs = tables[t].attrs
        right_keys, left_keys, added = [], [], []
        for col, attr in enumerate(attrs):
            if attr in first:
                right_keys.append(col)
                left_keys.append(first[attr])
            else:
                added.append(col)
        # Only now do the added columns count: a right table's repeated
        # attribute that the left lacks is added as often as it appears.
        for col in added:
            first.setdefault(attrs[col], ColumnOf(t, col))
            result.append(attrs[col])
        steps.append(Step(t, right_keys, left_keys, added))
    return Fold(result, steps)
