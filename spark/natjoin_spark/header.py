"""A table's header line: "name(attr type, attr type, ...)", the record of
a header once parsed (Header: its line, name and attributes), and the
tables that the headers mark out in the input (Table).

Everything here works on bytes, as the input holds them: names are never
decoded, so a header is written back exactly as natjoin writes it.
"""

from collections.abc import Sequence
from dataclasses import dataclass
from typing import NamedTuple

_ATOI_SPACE = b" \t\n\v\f\r"
_INT32_MAX = 2**31 - 1


class Attr(NamedTuple):
    """An attribute: its name, and its width (0 for int, N for char(N))."""

    name: bytes
    width: int


@dataclass(frozen=True)
class Header:
    """A well-formed header: the number of its line, its table's name and
    its attributes."""

    line: int
    name: bytes
    attrs: list[Attr]

    @property
    def width(self) -> int:
        return len(self.attrs)

    @property
    def formatted(self) -> bytes:
        """The header as natjoin writes it (see format_header)."""
        return format_header(self.name, self.attrs)


@dataclass(frozen=True)
class Table:
    """A table of the input: its header, and the number of its last line
    (None: the input's last)."""

    header: Header
    last: int | None

    @property
    def first_row(self) -> int:
        """The number of the line after the header, where its rows begin."""
        return self.header.line + 1


def tables_of(headers: Sequence[Header]) -> list[Table]:
    """The tables of the input whose headers, in file order, are `headers`:
    each ends on the line before the next header, the last with the input."""
    tables = []
    for i, header in enumerate(headers):
        last = headers[i + 1].line - 1 if i + 1 < len(headers) else None
        tables.append(Table(header, last))
    return tables


def _parse_width(text: bytes) -> int | None:
    """The width inside "char(...)": optional blanks, an optional sign and at
    least one digit, in the 32-bit signed range; None if it is not one."""
    i = 0
    while i < len(text) and text[i] in _ATOI_SPACE:
        i += 1
    negative = False
    if i < len(text) and text[i] in b"+-":
        negative = text[i] == ord("-")
        i += 1
    if i == len(text):
        return None
    value = 0
    for c in text[i:]:
        if not 0x30 <= c <= 0x39:
            return None
        value = value * 10 + (c - 0x30)
        if value > _INT32_MAX + 1:
            return None
    if negative:
        value = -value
    if value > _INT32_MAX:
        return None
    return value


def _parse_attr(text: bytes) -> Attr | None:
    """One attribute, a name without blanks, one blank and a type: gives back
    (name, width), or None."""
    blank = text.find(b" ")
    if blank <= 0:
        return None
    kind = text[blank + 1 :]
    if kind == b"int":
        return Attr(text[:blank], 0)
    if len(kind) <= 5 or not kind.startswith(b"char(") or not kind.endswith(b")"):
        return None
    width = _parse_width(kind[5:-1])
    return None if width is None else Attr(text[:blank], width)


def parse_header(number: int, line: bytes) -> Header | None:
    """Parses line `number`, a header line (bytes, without its line end):
    its name and attributes, each a name and a width (0 for int and N for
    char(N)). The name is everything before the first "(" and may hold
    commas; attributes are separated by ", "; ")" ends the line. Gives back
    None if the line is not such a header."""
    open_ = line.find(b"(")
    if open_ < 0 or not line.endswith(b")") or open_ + 2 >= len(line):
        return None
    attrs = []
    listed = line[open_ + 1 : -1]
    start = 0
    while True:
        comma = listed.find(b",", start)
        attr = _parse_attr(listed[start:] if comma < 0 else listed[start:comma])
        if attr is None:
            return None
        attrs.append(attr)
        if comma < 0:
            return Header(number, line[:open_], attrs)
        if comma + 1 >= len(listed) or listed[comma + 1] != 0x20:
            return None
        start = comma + 2


def format_header(name: bytes, attrs: list[Attr]) -> bytes:
    """The header as natjoin writes it: types normalised ("char(+4)" is
    "char(4)", "char(0)" is "int"), attributes separated by ", "."""

    def kind(width: int) -> bytes:
        return b"int" if width == 0 else b"char(%d)" % width

    return name + b"(" + b", ".join(a + b" " + kind(w) for a, w in attrs) + b")"
