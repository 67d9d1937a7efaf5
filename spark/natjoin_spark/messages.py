"""natjoin's messages, word for word."""

WRONG_ARG_COUNT = "Nem megfelelo argumentumszam!"
BAD_INPUT = "Hibas filenev!"
BAD_OUTPUT = "Hibas kimeneti filenev!"
SAME_FILE = "A bemeneti es a kimeneti file azonos!"
READ_FAILED = "Hiba a bemeneti file olvasasakor!"
WRITE_FAILED = "Hiba a kimeneti file irasakor!"
NO_MEMORY = "Nincs eleg memoria!"


def bad_header(line: int) -> str:
    return "Hibas tablafejlec a(z) %d. sorban!" % line
