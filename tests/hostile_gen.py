#!/usr/bin/env python3
"""Inputs for tests/hostile.sh: one hostile input per case, and what the run
on it must give.

Usage: hostile_gen.py CASE IN EXPECTED

Writes the input of CASE to IN and, if the case has one, its expected output
to EXPECTED. A case whose message depends on the input it makes (a bad header
somewhere in random bytes) writes that message, without a newline, to
EXPECTED.msg. The exit status, the output file's place and the limits of each
case are in hostile.sh's table of cases.
"""

import itertools
import random
import re
import sys


def attr_text(name, width):
    return name + (b" int" if width == 0 else b" char(%d)" % width)


def table_text(name, attrs, rows):
    """The normalised text of a table: attrs are (name, width) pairs."""
    out = [name + b"(" + b", ".join(attr_text(n, w) for n, w in attrs) + b")\n"]
    out += [b", ".join(row) + b"\n" for row in rows]
    out.append(b"\n")
    return b"".join(out)


def input_text(name, attrs, rows):
    """A table as input: values separated by bare commas, no empty line."""
    return table_text(name, attrs, [[b",".join(row)] for row in rows])[:-1]


def one_table(title, name, attrs, rows, raw):
    """Input `raw`; output: the title, the table, and the table again as the
    join of one table."""
    t = table_text(name, attrs, rows)
    return raw, title + b"\n\n" + t + t


def generate(case):
    """The input of CASE, its expected output or None, and its message or
    None if hostile.sh's table gives the message."""
    expected = message = None
    big = b"v" * (8 << 20)

    if case == "long_value_line":
        data, expected = one_table(b"T", b"t", [(b"a", 0), (b"b", 0)], [[big, b"1"]],
                                   b"T\nt(a int, b int)\n" + big + b",1\n")
    elif case == "long_joined_row":  # a joined row of 3 MiB: more than the writer's block
        value = b"v" * (3 << 20)
        t_attrs, t_rows = [(b"a", 0), (b"b", 0)], [[value, b"1"]]
        u_attrs, u_rows = [(b"b", 0), (b"c", 0)], [[b"1", b"x"]]
        data = b"T\nt(a int, b int)\n" + value + b",1\n\nu(b int, c int)\n1,x\n"
        expected = (b"T\n\n" + table_text(b"t", t_attrs, t_rows) + table_text(b"u", u_attrs, u_rows)
                    + table_text(b"result", t_attrs + u_attrs[1:], [[value, b"1", b"x"]]))
    elif case == "long_title":
        data, expected = one_table(big, b"t", [(b"a", 0)], [[b"1"]], big + b"\nt(a int)\n1\n")
    elif case == "wide_header":
        attrs = [(b"a%d" % i, i % 7) for i in range(20000)]
        row = [b"%d" % i for i in range(20000)]
        header = b"t(" + b", ".join(attr_text(n, w) for n, w in attrs) + b")\n"
        data, expected = one_table(b"T", b"t", attrs, [row], b"T\n" + header + b",".join(row) + b"\n")
    elif case == "empty_lines":
        data, expected = one_table(b"T", b"t", [(b"a", 0)], [[b"1"]],
                                   b"T\n" + b"\n" * 2000000 + b"t(a int)\n1\n")
    elif case == "empty_lines_then_bad_header":  # the header is on line 2,000,002
        data = b"T\n" + b"\n" * 2000000 + b"t(a integer)\n1\n"
    elif case == "many_tables":  # every join in a fold of 100,000 must cost no more than its own size
        n = 100000
        data = b"T\n" + b"".join(b"t%d(a%d int)\n%d\n\n" % (i, i, i) for i in range(n))
        expected = b"T\n\n" + b"".join(table_text(b"t%d" % i, [(b"a%d" % i, 0)], [[b"%d" % i]])
                                       for i in range(n))
        expected += table_text(b"result", [(b"a%d" % i, 0) for i in range(n)],
                               [[b"%d" % i for i in range(n)]])
    elif case == "wide_join":  # 100,000 attributes each, every other one shared
        n = 50000
        l_attrs = [(b"a%d" % i, 0) for i in range(n)]
        r_attrs = [a for i in range(n) for a in ((b"a%d" % i, 0), (b"b%d" % i, 5))]
        l_row = [b"%d" % i for i in range(n)]
        r_row = [v for i in range(n) for v in (b"%d" % i, b"x%d" % i)]
        data = (b"T\nl(" + b", ".join(attr_text(*a) for a in l_attrs) + b")\n" + b",".join(l_row) + b"\n\n"
                + b"r(" + b", ".join(attr_text(*a) for a in r_attrs) + b")\n" + b",".join(r_row) + b"\n")
        expected = (b"T\n\n" + table_text(b"l", l_attrs, [l_row]) + table_text(b"r", r_attrs, [r_row])
                    + table_text(b"result", l_attrs + r_attrs[1::2], [l_row + r_row[1::2]]))
    elif case == "width_too_big":
        data = b"T\nt(a char(99999999999))\n1\n"
    elif case == "width_too_small":  # on line 5
        data = b"T\nt(a int)\n1\n\nu(b char(-2147483649))\n1\n"
    elif case == "nul_and_invalid_utf8":
        t_attrs = [(b"a\0", 0), (b"\xff\xfe", 3)]
        t_rows = [[b"\0x", b"\xc0\xaf"], [b"\xed\xa0\x80", b"\0"]]
        u_attrs = [(b"\xff\xfe", 3), (b"c\x80", 0)]
        u_rows = [[b"\xc0\xaf", b"\xf8\0\xf8"], [b"\0", b""]]
        title = b"\0title \xff"
        data = (title + b"\n" + b"t\0\xfe(a\0 int, \xff\xfe char(3))\n\0x,\xc0\xaf\n\xed\xa0\x80,\0\n\n"
                + b"u\x80(\xff\xfe char(3), c\x80 int)\n\xc0\xaf,\xf8\0\xf8\n\0,\n")
        expected = (title + b"\n\n" + table_text(b"t\0\xfe", t_attrs, t_rows)
                    + table_text(b"u\x80", u_attrs, u_rows)
                    + table_text(b"result", t_attrs + u_attrs[1:],
                                 [[b"\0x", b"\xc0\xaf", b"\xf8\0\xf8"], [b"\xed\xa0\x80", b"\0", b""]]))
    elif case == "bare_cr":  # one line: the title; no table
        data = b"T\rt(a int)\r1\r2\r\ru(b int)\r3\r"
        expected = b"T\rt(a int)\r1\r2\r\ru(b int)\r3\n\n"
    elif case == "binary":  # the first non-empty line after the title is no header
        data = random.Random(20261215).randbytes(100000)
        lines = [l[:-1] if l.endswith(b"\r") else l for l in data.split(b"\n")]
        n = next(i for i in range(1, len(lines)) if lines[i])
        assert not re.fullmatch(rb"[^(]*\(.* (int|char\(.*\))\)", lines[n], re.S)
        message = "Hibas tablafejlec a(z) %d. sorban!" % (n + 1)
    elif case == "big_output":  # about 4 MiB of output
        rows = [[b"%010d" % i, b"%010d" % (i * 7)] for i in range(100000)]
        data, expected = one_table(b"T", b"t", [(b"a", 0), (b"b", 0)], rows,
                                   b"T\nt(a int, b int)\n" + b"".join(b",".join(r) + b"\n" for r in rows))
    elif case == "colliding_keys":
        # 200,000 distinct keys of 3 bytes, all shorter than one word of the
        # hash, and 200,000 keys of two values that differ only in the second:
        # a hash that left out a key's last bytes, or its last value, would put
        # each set in one cluster of the index, and the run would take minutes.
        n = 200000
        alpha = bytes(c for c in range(0x21, 0x7F) if c != 0x2C)  # printable, no comma
        keys = [bytes(k) for k in itertools.islice(itertools.product(alpha, repeat=3), n)]
        numbers = [b"%d" % i for i in range(n)]
        t_in = b"".join([k + b",0," + i + b"\n" for k, i in zip(keys, numbers)])
        t_out = b"".join([k + b", 0, " + i + b"\n" for k, i in zip(keys, numbers)])
        u_rows = b"\n".join(keys) + b"\n"
        t_header, u_header, v_header = b"t(k char(3), a int, b int)\n", b"u(k char(3))\n", b"v(a int, b int)\n"
        data = (b"T\n" + t_header + t_in + b"\n" + u_header + u_rows + b"\n" + v_header
                + b"".join([b"0," + i + b"\n" for i in numbers]))
        expected = (b"T\n\n" + t_header + t_out + b"\n" + u_header + u_rows + b"\n" + v_header
                    + b"".join([b"0, " + i + b"\n" for i in numbers]) + b"\n"
                    + b"result(k char(3), a int, b int)\n" + t_out + b"\n")
    elif case == "cartesian_too_many_rows":  # 60,000^3 rows
        data = b"T\n" + b"".join(b"t%d(a%d int)\n" % (t, t) + b"".join(b"%d\n" % i for i in range(60000))
                                 + b"\n" for t in range(3))
    elif case == "wide_value_joined":  # a value of 20 MB joined with a one-row table
        value = b"v" * (20 << 20)
        t = (b"t", [(b"a", 0), (b"b", 0)], [[value, b"1"]])
        u = (b"u", [(b"b", 0), (b"c", 0)], [[b"1", b"x"]])
        data = b"T\n" + input_text(*t) + b"\n" + input_text(*u)
        expected = (b"T\n\n" + table_text(*t) + table_text(*u)
                    + table_text(b"result", [(b"a", 0), (b"b", 0), (b"c", 0)], [[value, b"1", b"x"]]))
    elif case == "wide_values_folded":  # 40 one-row tables of 1 MB values: one joined row of 40 MB
        tables = [(b"t%d" % i, [(b"a%d" % i, 0)], [[bytes([97 + i % 26]) * (1 << 20)]]) for i in range(40)]
        data = b"T\n" + b"\n".join(input_text(*t) for t in tables)
        expected = (b"T\n\n" + b"".join(table_text(*t) for t in tables)
                    + table_text(b"result", [a for t in tables for a in t[1]],
                                 [[t[2][0][0] for t in tables]]))
    elif case == "cartesian_written":  # 46,340^2 rows to write, about 24 GB
        col = lambda: [[b"%d" % i] for i in range(46340)]
        data = b"T\n" + input_text(b"t1", [(b"a", 0)], col()) + b"\n" + input_text(b"t2", [(b"b", 0)], col())
    elif case == "cartesian_then_nothing":  # 46,340^2 rows in between, none in the result
        col = lambda v: [[b"%d" % i] for i in range(46340)]
        tables = [(b"t1", [(b"a", 0)], col(0)), (b"t2", [(b"b", 0)], col(0)), (b"t3", [(b"b", 0)], [[b"x"]])]
        data = b"T\n" + b"\n".join(input_text(*t) for t in tables)
        expected = (b"T\n\n" + b"".join(table_text(n, a, r) for n, a, r in tables)
                    + table_text(b"result", [(b"a", 0), (b"b", 0)], []))
    elif case in ("one_key_then_nothing", "one_key_too_many_rows"):
        # t1(a, c) and t2(a, b) share one value of a: their join has n^2 rows;
        # t3(b, c) meets none of them. 46,341^2 is over the row limit.
        n = 10000 if case == "one_key_then_nothing" else 46341
        t1 = (b"t1", [(b"a", 0), (b"c", 0)], [[b"1", b"%d" % i] for i in range(n)])
        t2 = (b"t2", [(b"a", 0), (b"b", 0)], [[b"1", b"%d" % i] for i in range(n)])
        t3 = (b"t3", [(b"b", 0), (b"c", 0)], [[b"x", b"y"]])
        data = b"T\n" + b"\n".join(input_text(*t) for t in (t1, t2, t3))
        expected = (b"T\n\n" + b"".join(table_text(*t) for t in (t1, t2, t3))
                    + table_text(b"result", [(b"a", 0), (b"c", 0), (b"b", 0)], []))
    elif case == "long_chain":  # 100,000 tables each keyed on the one before; the bound is 2^99,999
        n = 100000
        tables = [(b"t0", [(b"a0", 0)], [[b"0"]])]
        tables += [(b"t%d" % i, [(b"a%d" % (i - 1), 0), (b"a%d" % i, 0)], [[b"0", b"0"], [b"0", b"1"]])
                   for i in range(1, n)]
        data = b"T\n" + b"\n".join(input_text(*t) for t in tables)
        result = [[b"0"] * n, [b"0"] * (n - 1) + [b"1"]]
        expected = (b"T\n\n" + b"".join(table_text(*t) for t in tables)
                    + table_text(b"result", [(b"a%d" % i, 0) for i in range(n)], result))
    elif case == "many_keyed_tables":  # 100,000 one-row tables keyed on the first: bytes each
        n = 100000
        data = b"T\n" + b"".join(b"t%d(k int)\n1\n\n" % i for i in range(n))
        expected = (b"T\n\n" + b"".join(table_text(b"t%d" % i, [(b"k", 0)], [[b"1"]]) for i in range(n))
                    + table_text(b"result", [(b"k", 0)], [[b"1"]]))
    elif case == "shared_too_many_rows":  # 60,000^2 matching pairs
        data = b"T\n" + b"".join(b"t%d(k int, a%d int)\n" % (t, t) + b"".join(b"1,%d\n" % i for i in range(60000))
                                 + b"\n" for t in range(2))
    else:
        sys.exit("unknown case " + case)
    return data, expected, message


def main(argv):
    if len(argv) != 4:
        sys.exit("usage: hostile_gen.py CASE IN EXPECTED")
    case, in_path, expected_path = argv[1:4]
    data, expected, message = generate(case)
    if message is not None:
        with open(expected_path + ".msg", "w") as f:
            f.write(message)
    with open(in_path, "wb") as f:
        f.write(data)
    if expected is not None:
        with open(expected_path, "wb") as f:
            f.write(expected)


if __name__ == "__main__":
    main(sys.argv)
