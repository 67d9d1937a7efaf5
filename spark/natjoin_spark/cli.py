"""natjoin-spark [--master URL] [--parts] INPUT OUTPUT

Reads INPUT, writes OUTPUT, and reports as natjoin does: one line on
standard output and exit status 1 for a bad run, nothing and 0 for a good
one. Spark's own log goes to standard error.
"""

import os
import sys
from collections.abc import Iterable, Sequence
from typing import NamedTuple

from pyspark import SparkConf, SparkContext
from pyspark.sql import SparkSession

from . import messages
from .gateway import Jvm, Paths, heap_refused, memory_ran_out
from .header import Header, parse_header
from .job import Job
from .lines import find_headers, find_splits, read_raw

# Spark's log settings (warnings only, to standard error) travel with the
# package, so that an installed natjoin-spark finds them too.
CONF_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "conf")


class Failure(Exception):
    """A run that ends with one of natjoin's messages."""


class Args(NamedTuple):
    """The command line: Spark's master (None: the one spark-submit gives),
    whether OUTPUT is a directory of parts, INPUT and OUTPUT."""

    master: str | None
    parts: bool
    source: str
    target: str


class Outcome(NamedTuple):
    """How a run ended: its exit status, and its message (None for none)."""

    status: int
    message: str | None


def parse_args(argv: Sequence[str], submitted: bool = False) -> Args | None:
    """The command line, or None for a wrong argument count. Under
    spark-submit, which gives the master, --master is not taken."""
    master: str | None = None if submitted else "local[*]"
    parts = False
    args = list(argv)
    options = ("--parts",) if submitted else ("--master", "--parts")
    while args and args[0] in options:
        if args[0] == "--parts":
            parts = True
            args.pop(0)
        elif len(args) >= 2:
            master = args[1]
            del args[:2]
        else:
            return None
    if len(args) != 2:
        return None
    return Args(master, parts, args[0], args[1])


def settings(master: str | None, extra: Iterable[tuple[str, str]] = ()) -> SparkConf:
    """The job's Spark settings, with `extra` after them; master None for
    the one spark-submit gives. Sets the environment that the JVM is to
    start in, where it is not set."""
    os.environ.setdefault("SPARK_CONF_DIR", CONF_DIR)
    if master is not None and master.startswith("local"):
        # Everything is on this machine: no address but the loopback's.
        os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    conf = SparkConf()
    if master is not None:
        conf.setMaster(master)
    (
        conf.setAppName("natjoin-spark")
        .set("spark.ui.showConsoleProgress", "false")
        .set("spark.sql.ansi.enabled", "true")
        # The output directory holds part files only: no _SUCCESS, and
        # no ".NAME.crc" beside each part on the local file system.
        .set("spark.hadoop.mapreduce.fileoutputcommitter.marksuccessfuljobs", "false")
        .set("spark.hadoop.fs.file.impl", "org.apache.hadoop.fs.RawLocalFileSystem")
        .set("spark.sql.files.maxPartitionBytes", "32m")
        # A generated method past HotSpot's limit of 8000 bytes of
        # bytecode is never compiled, and runs interpreted, many
        # times slower: Spark then generates a stage's code in
        # smaller pieces instead. The joins and the output's many
        # columns can pass the limit.
        .set("spark.sql.codegen.hugeMethodLimit", "8000")
        # What is sent whole to every task is the job's decision,
        # made from the memory a task has (see job.py).
        .set("spark.sql.autoBroadcastJoinThreshold", "-1")
    )
    if master is not None and master.startswith("local"):
        # One executor: no task is nearer its data than another. Without
        # preferences the last stage's tasks run in partition order, the
        # tables before the result, so that the output is gathered as its
        # parts come; with them, the tables' parts can run last, and every
        # part of the result waits for them before it can be copied.
        conf.set("spark.shuffle.reduceLocality.enabled", "false")
    for key, value in extra:
        conf.set(key, value)
    return conf


def session(jvm: Jvm) -> SparkSession:
    """A SparkSession for the job on `jvm`, with the settings it was
    started with."""
    SparkContext(conf=jvm.conf, gateway=jvm.gateway)
    spark = SparkSession.builder.getOrCreate()
    spark.sparkContext.setLogLevel("WARN")
    return spark


def check_headers(lines: list[tuple[int, bytes]]) -> list[Header]:
    """Parses the header lines, each its number and its bytes, in file
    order; the first that is not well-formed ends the run with its line
    number."""
    parsed = []
    for number, text in lines:
        header = parse_header(number, text)
        if header is None:
            raise Failure(messages.bad_header(number))
        parsed.append(header)
    return parsed


def _failure(spark: SparkSession, error: BaseException, otherwise: str) -> Failure:
    """The message of a run that `error` ended: memory running out, told by
    the error itself, wherever it happened; else `otherwise`, the failed read
    or write of the step it happened in."""
    print(error, file=sys.stderr)
    if memory_ran_out(spark, error):
        return Failure(messages.NO_MEMORY)
    return Failure(otherwise)


def run(spark: SparkSession, source: str, target: str, parts: bool = False) -> Outcome:
    """One run of the job in `spark`."""
    paths = Paths(spark)
    try:
        if not paths.readable_file(source):
            raise Failure(messages.BAD_INPUT)
        if paths.same(source, target):
            raise Failure(messages.SAME_FILE)
        if not paths.writable_output(target, parts):
            raise Failure(messages.BAD_OUTPUT)
        try:
            raw = read_raw(spark, source)
            splits = find_splits(raw, paths.length(source))
            headers = find_headers(spark, raw, splits)
        except Failure:
            raise
        except Exception as e:
            raise _failure(spark, e, messages.READ_FAILED) from e
        parsed = check_headers(headers)
        scratch = None
        gather = None
        try:
            scratch = paths.claim_scratch(target)
            frame = Job(spark, raw, splits).output(parsed)
            writer = frame.write.option("compression", "none")
            gather = None if parts else paths.gatherer(scratch, target)
            if gather is not None:
                # Each task's part is moved where the gatherer sees it as
                # the task commits, not all at the job's end.
                writer = writer.option("mapreduce.fileoutputcommitter.algorithm.version", "2")
            writer.text(scratch.parts)
            if parts:
                paths.move_dir(scratch.parts, target)
            elif gather is not None:
                gather.finish()
                gather = None
            else:
                paths.concatenate(scratch.parts, target)
        except Exception as e:
            if gather is not None:
                gather.abandon()
            raise _failure(spark, e, messages.WRITE_FAILED) from e
        finally:
            if scratch is not None:
                paths.remove_scratch(scratch)
    except Failure as f:
        return Outcome(1, str(f))
    return Outcome(0, None)


def main(argv: Sequence[str] | None = None, submitted: bool = False) -> int:
    """natjoin-spark's one way in: the command natjoin-spark, `python -m
    natjoin_spark` and, with `submitted`, spark-submit's spark/submit.py.
    Gives back the exit status."""
    args = parse_args(sys.argv[1:] if argv is None else argv, submitted)
    if args is None:
        print(messages.WRONG_ARG_COUNT, flush=True)
        return 1
    jvm = None
    try:
        try:
            jvm = Jvm(settings(args.master))
            spark = session(jvm)
        except Exception as e:
            # Spark did not start: nothing was read. A heap below the least
            # Spark starts with is memory run short, as natjoin tells it.
            print(e, file=sys.stderr)
            print(messages.NO_MEMORY if heap_refused(e) else messages.READ_FAILED, flush=True)
            return 1
        try:
            status, message = run(spark, args.source, args.target, args.parts)
        finally:
            try:
                spark.stop()
            except Exception:  # a JVM that Spark already ended
                pass
    finally:
        if jvm is not None:
            jvm.end()
    if message:
        print(message, flush=True)
    return status
