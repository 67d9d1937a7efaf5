"""natjoin-spark [--master URL] [--parts] INPUT OUTPUT

Reads INPUT, writes OUTPUT, and reports as natjoin does: one line on
standard output and exit status 1 for a bad run, nothing and 0 for a good
one. Spark's own log goes to standard error.
"""

import os
import sys

from . import messages
from .header import parse_header
from .files import Paths
from .job import Job, Sizes
from .lines import Splits, find_headers, read_raw

# Spark's log settings (warnings only, to standard error) travel with the
# package, so that an installed natjoin-spark finds them too.
CONF_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "conf")


class Failure(Exception):
    """A run that ends with one of natjoin's messages."""


def parse_args(argv, submitted=False):
    """Gives back (master, parts, input, output), or None for a wrong
    argument count. Under spark-submit, which gives the master, the master
    is None and --master is not taken."""
    master, parts = (None if submitted else "local[*]"), False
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
    return master, parts, args[0], args[1]


def session(master, conf=()):
    """A SparkSession for the job; master None for the one spark-submit
    gives."""
    os.environ.setdefault("SPARK_CONF_DIR", CONF_DIR)
    if master is not None and master.startswith("local"):
        # Everything is on this machine: no address but the loopback's.
        os.environ.setdefault("SPARK_LOCAL_IP", "127.0.0.1")
    from pyspark.sql import SparkSession
    builder = SparkSession.builder
    if master is not None:
        builder = builder.master(master)
    builder = (builder.appName("natjoin-spark")
               .config("spark.ui.showConsoleProgress", "false")
               .config("spark.sql.ansi.enabled", "true")
               # The output directory holds part files only: no _SUCCESS, and
               # no ".NAME.crc" beside each part on the local file system.
               .config("spark.hadoop.mapreduce.fileoutputcommitter.marksuccessfuljobs", "false")
               .config("spark.hadoop.fs.file.impl", "org.apache.hadoop.fs.RawLocalFileSystem")
               .config("spark.sql.files.maxPartitionBytes", "32m"))
    for key, value in conf:
        builder = builder.config(key, value)
    spark = builder.getOrCreate()
    spark.sparkContext.setLogLevel("WARN")
    return spark


def check_headers(headers):
    """Parses the headers, (line number, bytes) in file order; the first that
    is not well-formed ends the run with its line number."""
    parsed = []
    for line, text in headers:
        header = parse_header(text)
        if header is None:
            raise Failure(messages.bad_header(line))
        parsed.append((line, header[0], header[1]))
    return parsed


def _memory_bytes(text):
    units = {"k": 1 << 10, "m": 1 << 20, "g": 1 << 30, "t": 1 << 40}
    text = text.strip().lower().rstrip("b")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def sizes(spark, paths, source, splits):
    """What the job may assume of sizes: a table is sent whole to every task
    (where its join would otherwise shuffle both sides) while it is at most
    1/16 of a task's memory, and 64 MiB."""
    conf = spark.sparkContext.getConf()
    local = spark.sparkContext.master.startswith("local")
    memory = _memory_bytes(conf.get("spark.driver.memory" if local else "spark.executor.memory",
                                    "1g"))
    length = paths.length(source)
    per_line = length / max(splits.lines, 1)
    partition = _memory_bytes(spark.conf.get("spark.sql.adaptive.advisoryPartitionSizeInBytes",
                                             "64m"))
    limit = min(memory // 16, 64 << 20)
    # Settings the differential test uses to take every path: no table sent
    # whole, or no trust in the order Spark reads splits in.
    limit = int(spark.conf.get("natjoin.broadcastLimit", str(limit)))
    if spark.conf.get("natjoin.readsUnordered", "false") == "true":
        splits.in_file_order = False
    return Sizes(per_line, limit, partition)


def run(spark, source, target, parts=False):
    """One run of the job in `spark`. Gives back (exit status, message or
    None)."""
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
            splits = Splits(raw)
            headers = find_headers(spark, raw, splits)
        except Failure:
            raise
        except Exception as e:
            print(e, file=sys.stderr)
            raise Failure(messages.READ_FAILED)
        parsed = check_headers(headers)
        scratch = paths.scratch_beside(target)
        try:
            job = Job(spark, raw, splits, sizes(spark, paths, source, splits))
            frame = job.output(parsed)
            frame.write.option("compression", "none").text(scratch)
            if parts:
                paths.move_dir(scratch, target)
            else:
                paths.concatenate(scratch, target)
        except Exception as e:
            print(e, file=sys.stderr)
            paths.remove(scratch)
            raise Failure(messages.WRITE_FAILED)
    except Failure as f:
        return 1, str(f)
    return 0, None


def main(argv=None, submitted=False):
    args = parse_args(sys.argv[1:] if argv is None else argv, submitted)
    if args is None:
        print(messages.WRONG_ARG_COUNT, flush=True)
        return 1
    master, parts, source, target = args
    spark = session(master)
    try:
        status, message = run(spark, source, target, parts)
    finally:
        spark.stop()
    if message:
        print(message, flush=True)
    return status
