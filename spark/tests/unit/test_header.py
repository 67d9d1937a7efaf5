"""The header parser against the one list of header cases that natjoin's
own reader tests read too (tests/data/header_cases.txt): the same lines are
accepted, with the same name, attributes and rewritten form, and the same
lines rejected, with the same message for their line."""

import os

import pytest

from natjoin_spark import messages
from natjoin_spark.header import Attr, Header, Table, format_header, parse_header, tables_of

CASES = os.path.join(
    os.path.dirname(__file__), "..", "..", "..", "tests", "data", "header_cases.txt"
)
ESCAPES = {"t": "\t", "v": "\v", "f": "\f", "r": "\r", "\\": "\\"}


def unescaped(field):
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 1 < len(field):
            out.append(ESCAPES.get(field[i + 1], field[i + 1]))
            i += 2
        else:
            out.append(field[i])
            i += 1
    return "".join(out).encode()


def read_cases():
    cases = []
    with open(CASES, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if fields[0] == "accept":
                assert len(fields) == 6, line
                attrs = []
                for pair in fields[4].split("|"):
                    name, width = pair.rsplit("=", 1)
                    attrs.append((name.encode(), int(width)))
                cases.append(
                    (
                        "accept",
                        int(fields[1]),
                        unescaped(fields[2]),
                        unescaped(fields[3]),
                        attrs,
                        unescaped(fields[5]),
                    )
                )
            else:
                assert fields[0] == "reject" and len(fields) == 3, line
                cases.append(("reject", int(fields[1]), unescaped(fields[2])))
    return cases


ACCEPTED = [c for c in read_cases() if c[0] == "accept"]
REJECTED = [c for c in read_cases() if c[0] == "reject"]


def test_the_cases_are_read():
    assert len(ACCEPTED) >= 10 and len(REJECTED) >= 30


@pytest.mark.parametrize("case", ACCEPTED, ids=lambda c: repr(c[2]))
def test_accepted_headers(case):
    _, line, header, name, attrs, rewritten = case
    parsed = parse_header(line, header)
    assert parsed == Header(line, name, attrs)
    assert format_header(name, attrs) == rewritten
    assert parsed.formatted == rewritten and parsed.width == len(attrs)


@pytest.mark.parametrize("case", REJECTED, ids=lambda c: repr(c[2]))
def test_rejected_headers_and_their_message(case):
    _, line, header = case
    assert parse_header(line, header) is None
    assert messages.bad_header(line) == "Hibas tablafejlec a(z) %d. sorban!" % line


def test_each_table_ends_on_the_line_before_the_next_header():
    first = Header(2, b"t", [Attr(b"a", 0)])
    second = Header(6, b"u", [Attr(b"a", 0), Attr(b"b", 3)])
    assert tables_of([first, second]) == [Table(first, 5), Table(second, None)]
    assert tables_of([first, second])[1].first_row == 7
    assert tables_of([]) == []
