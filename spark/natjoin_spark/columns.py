"""The names of the columns of the job's DataFrames, in one place: each
module builds and reads its frames' columns by these names only, so that
two modules cannot disagree on what a column is called, and no two columns
share a name."""

# A line as Spark's text source gives it (the name is the source's), and a
# line of the output.
VALUE = "value"
# Where a line was read: the start of its split, and an id that grows by
# one from line to line within a task (see lines.py).
SPLIT_START = "split_start"
LINE_ID = "line_id"
# The counting pass: the bytes of a line that may be a header (null for
# any other), and whether a line is empty; what it gathers by split: the
# count of lines, their least and greatest ids, the count of empty lines
# and their least and greatest ids.
HEADER_LIKE = "header_like"
IS_EMPTY = "is_empty"
LINES = "lines"
FIRST_ID = "first_id"
LAST_ID = "last_id"
EMPTY_LINES = "empty_lines"
FIRST_EMPTY_ID = "first_empty_id"
LAST_EMPTY_ID = "last_empty_id"
# The bytes of a line that is a header by its place, where the driver
# gathers them.
HEADER_BYTES = "header_bytes"
# A line's number in the input, its text without a CR, and that text with
# its values separated by ", " as natjoin writes them.
LINE_NUMBER = "line_number"
TEXT = "text"
NORMALISED = "normalised"
# A join's key on its left side and on its right side, and the right
# table's rows gathered by key into an array: the matches of a key.
LEFT_KEY = "left_key"
RIGHT_KEY = "right_key"
MATCHES = "matches"
# The joined rows' pieces of output, made one before the rows are spread.
JOINED_PIECES = "joined_pieces"
# spark.range's column (the name is spark.range's), and the partition a
# value is hashed to.
ID = "id"
PARTITION = "partition"


def left_key_run(step: int, j: int) -> str:
    """The `j`th run of columns of one table in the left key of `step`."""
    return "left_key_%d_run_%d" % (step, j)


def line_number_in(table: int) -> str:
    """The line number of a joined row's row in `table`."""
    return "line_number_in_%d" % table


def output_piece(table: int) -> str:
    """The piece of output that `table` gives a joined row."""
    return "output_piece_%d" % table


def sort_key(i: int) -> str:
    """The `i`th sort key of the joined rows, once spread."""
    return "sort_key_%d" % i
