"""The JVM's standard error, passed on to natjoin-spark's but for Java's
notice of the incubator module that Spark's launcher adds."""

import os
import threading

from natjoin_spark import gateway

NOTICE = gateway.INCUBATOR_NOTICE


def passed_on(tmp_path, *pieces):
    """What pass_on gives a file of what is written to it in `pieces`."""
    source, sink = os.pipe()
    target = os.open(tmp_path / "target", os.O_WRONLY | os.O_CREAT | os.O_TRUNC)
    copier = threading.Thread(target=gateway.pass_on, args=(source, target))
    copier.start()
    for piece in pieces:
        os.write(sink, piece)
    os.close(sink)
    copier.join(10)
    assert not copier.is_alive()
    os.close(source)
    os.close(target)
    return (tmp_path / "target").read_bytes()


def test_the_notice_that_comes_first_is_dropped(tmp_path):
    assert NOTICE == b"WARNING: Using incubator modules: jdk.incubator.vector\n"
    assert passed_on(tmp_path, NOTICE + b"Spark's log\n", b"more\n") == b"Spark's log\nmore\n"
    assert passed_on(tmp_path, *[NOTICE[i : i + 1] for i in range(len(NOTICE))], b"x") == b"x"
    assert passed_on(tmp_path, NOTICE) == b""


def test_everything_else_is_passed_on_as_it_is(tmp_path):
    assert passed_on(tmp_path) == b""
    assert passed_on(tmp_path, b"an error\n", NOTICE) == b"an error\n" + NOTICE
    other = b"WARNING: Using incubator modules: jdk.incubator.vector, jdk.incubator.x\n"
    assert passed_on(tmp_path, other) == other
    assert passed_on(tmp_path, NOTICE[:20]) == NOTICE[:20]
    assert passed_on(tmp_path, NOTICE[:20], b"\xff" * 200_000) == NOTICE[:20] + b"\xff" * 200_000


def test_a_standard_error_that_takes_no_more_is_still_read():
    source, sink = os.pipe()
    closed, target = os.pipe()
    os.close(closed)  # writes to `target` fail
    copier = threading.Thread(target=gateway.pass_on, args=(source, target))
    copier.start()
    # Far more than a pipe holds: the writer finishes only if it is read.
    writer = threading.Thread(target=lambda: os.write(sink, b"x" * (4 << 20)))
    writer.start()
    writer.join(10)
    assert not writer.is_alive()
    os.close(sink)
    copier.join(10)
    assert not copier.is_alive()
    os.close(source)
    os.close(target)
