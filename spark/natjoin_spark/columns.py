"""The names of the columns of the job's DataFrames, in one place: each
module builds and reads its frames' columns by these names only, so that
two modules cannot disagree on what a column is called."""

# What Spark's text source gives each line, and what the output's lines are.
VALUE = "value"
# A line's split: the split's start, and an id that grows by one from line
# to line within a task (see lines.py).
BS = "bs"
MID = "mid"
# The counting pass: a line that may be a header (its text, or null), and
# whether a line is empty; what it gathers by split: the lines, the least
# and greatest ids, the empty lines and their least and greatest ids.
LIKE = "like"
EMPTY = "empty"
COUNT = "n"
LO = "lo"
HI = "hi"
EMPTY_LO = "empty_lo"
EMPTY_HI = "empty_hi"
# A line that may be a header, as bytes, where the driver gathers them.
LINE = "line"
# A line's number in the input, its text without a CR (v), and that text
# with its values separated by ", " (n).
LINE_NO = "line_no"
V = "v"
N = "n"
# A join's left key, its right key, and the right table's rows gathered by
# key into an array (m).
LK = "lk"
RK = "rk"
M = "m"
# The joined rows' pieces of output made one piece before they are spread.
PV = "pv"
# spark.range's column, and the partition a value is hashed to.
ID = "id"
PARTITION = "part"


def segment(step: int, j: int) -> str:
    """The `j`th run of columns of one table in the left key of `step`."""
    return "s%d_%d" % (step, j)


def line_key(table: int) -> str:
    """The line number of a joined row's row in `table`."""
    return "k%d" % table


def piece(table: int) -> str:
    """The piece of output that `table` gives a joined row."""
    return "p%d" % table


def order_key(i: int) -> str:
    """The `i`th sort key of the joined rows, once spread."""
    return "o%d" % i
