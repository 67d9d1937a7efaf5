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


def runs(positions):
    """Splits ascending positions into runs of consecutive ones: gives back a
    list of (first, last)."""
    out = []
    for p in positions:
        if out and out[-1][1] + 1 == p:
            out[-1] = (out[-1][0], p)
        else:
            out.append((p, p))
    return out


class Step:
    """Joining table `right` (index into the tables) into the accumulated
    table. `right_keys`: the right table's compared columns, in its order;
    `left_keys`: for each of them, the (table, column) it is compared with;
    `added`: the right table's columns that join the result, in order."""

    def __init__(self, right, right_keys, left_keys, added):
        self.right = right
        self.right_keys = right_keys
        self.left_keys = left_keys
        self.added = added

    def left_segments(self):
        """The left keys as runs within one table: a list of
        (table, first column, last column), in key order."""
        out = []
        for table, col in self.left_keys:
            if out and out[-1][0] == table and out[-1][2] + 1 == col:
                out[-1] = (table, out[-1][1], col)
            else:
                out.append((table, col, col))
        return out


def plan_fold(tables):
    """Plans the fold of `tables`, a list of (name, attrs) with attrs a list of
    (name, width), at least two of them. Gives back (result_attrs, steps):
    the result's attributes in order and one Step per table after the
    first."""
    result = list(tables[0][1])
    first = {}
    for col, attr in enumerate(tables[0][1]):
        first.setdefault(attr, (0, col))
    steps = []
    for t in range(1, len(tables)):
        attrs = tables[t][1]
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
            first.setdefault(attrs[col], (t, col))
            result.append(attrs[col])
        steps.append(Step(t, right_keys, left_keys, added))
    return result, steps
