"""Random natjoin inputs for the differential test: chains of 2 to 5 tables
over a few attributes, so that they share some and not others (Cartesian
products too); repeated attributes; few values, so that keys repeat, some
empty, some with blanks or bytes that are not UTF-8; rows of the wrong
width; CR LF line ends; runs of empty lines; a last line without its LF;
now and then a header that is not well-formed, a single table or none."""

import random

NAMES = [b"a", b"b", b"c", b"A", b"id"]
TYPES = [b"int", b"char(3)", b"char( 3)", b"char(+3)", b"char(0)", b"char(-2)"]
VALUES = [b"1", b"2", b"3", b"", b" 1", b"x y", b"\xc3\xa9", b"\xff", b"01"]
BAD_HEADERS = [
    b"t(a int",
    b"t(a int,b int)",
    b"t a int",
    b"t(a  int)",
    b"t(a char(x))",
    b"t(a int) ",
    b"t()",
    b"t(a char(3)",
    b"t(a int, )",
    b"t(a char(2147483648))",
]


def header(rng, name):
    count = rng.randint(1, 4)
    attrs = []
    for _ in range(count):
        if attrs and rng.random() < 0.15:
            attrs.append(rng.choice(attrs))  # a repeated attribute
        else:
            attrs.append(rng.choice(NAMES) + b" " + rng.choice(TYPES))
    return name + b"(" + b", ".join(attrs) + b")", count


def row(rng, width):
    if rng.random() < 0.08:
        width = max(1, width + rng.choice([-1, 1]))  # the wrong width: dropped
    return b",".join(rng.choice(VALUES) for _ in range(width))


def table(rng, name):
    text, width = header(rng, name)
    lines = [text]
    for _ in range(rng.choice([0, 1, 2, 3, 5, 8, 12])):
        lines.append(row(rng, width))
    return lines


def generate(rng):
    """One input, as bytes."""
    shape = rng.random()
    if shape < 0.03:
        return b""
    title = rng.choice([b"Random tables", b"", b"title, with (parens)", b"\xe9\xff"])
    if shape < 0.06:
        return title + rng.choice([b"", b"\n", b"\n\n\n"])
    count = 1 if shape < 0.12 else rng.randint(2, 5)
    lines = [title]
    for i in range(count):
        if i or rng.random() < 0.3:
            lines.extend([b""] * rng.choice([1, 1, 1, 2, 3]))
        lines.extend(table(rng, rng.choice([b"t", b"r", b"s,x", b"T"]) + b"%d" % i))
    if rng.random() < 0.1:
        # Headers that are not well-formed, somewhere after the first table:
        # the first of them is the one reported.
        for _ in range(rng.choice([1, 1, 2])):
            at = rng.randrange(2, len(lines) + 1)
            lines[at:at] = [b"", rng.choice(BAD_HEADERS)]
    lines.extend([b""] * rng.choice([0, 0, 1, 2]))
    end = b"\r\n" if rng.random() < 0.2 else b"\n"
    if rng.random() < 0.1:
        # Some lines only with CR LF, and a CR that is a value's own.
        return b"".join(line + rng.choice([b"\n", b"\r\n"]) for line in lines) + b"\r"
    text = end.join(lines)
    return text if rng.random() < 0.3 else text + end


if __name__ == "__main__":
    import sys

    sys.stdout.buffer.write(generate(random.Random(int(sys.argv[1]))))
