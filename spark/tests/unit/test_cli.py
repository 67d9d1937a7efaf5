"""The command line and the messages, as natjoin's own."""

from natjoin_spark import messages
from natjoin_spark.cli import main, parse_args


def test_arguments():
    assert parse_args(["in", "out"]) == ("local[*]", False, "in", "out")
    assert parse_args(["--master", "local[2]", "--parts", "in", "out"]) == (
        "local[2]",
        True,
        "in",
        "out",
    )
    # Under spark-submit the master is spark-submit's, and --master is no option.
    assert parse_args(["--parts", "in", "out"], submitted=True) == (None, True, "in", "out")
    assert parse_args(["--master", "x", "in", "out"], submitted=True) is None


def test_a_wrong_argument_count_is_natjoin_message(capsys):
    for argv in ([], ["one"], ["a", "b", "c"], ["--master"]):
        assert parse_args(argv) is None
        assert main(argv) == 1
        assert capsys.readouterr().out == messages.WRONG_ARG_COUNT + "\n"


def test_messages_word_for_word():
    assert messages.WRONG_ARG_COUNT == "Nem megfelelo argumentumszam!"
    assert messages.BAD_INPUT == "Hibas filenev!"
    assert messages.BAD_OUTPUT == "Hibas kimeneti filenev!"
    assert messages.SAME_FILE == "A bemeneti es a kimeneti file azonos!"
    assert messages.READ_FAILED == "Hiba a bemeneti file olvasasakor!"
    assert messages.WRITE_FAILED == "Hiba a kimeneti file irasakor!"
    assert messages.NO_MEMORY == "Nincs eleg memoria!"
    assert messages.bad_header(7) == "Hibas tablafejlec a(z) 7. sorban!"
