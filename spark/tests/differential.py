"""Differential test: natjoin-spark against natjoin on the same inputs.

    python differential.py NATJOIN REPO [--random N] [--seed S]

Runs every example (REPO/examples/*.txt), every fixture (REPO/tests/
fixtures/*.in), N random inputs of gen.py and the argument and file errors
through both programs, in one SparkSession, and compares the output's bytes,
the message and the exit status. The random inputs are read in splits of a
few dozen bytes now and then, so that headers, tables and CR LF line ends
fall across split boundaries. Prints each difference and a closing line
"N passed, N failed"; exits 1 on any difference. natjoin_spark is the
package that the Python running this has installed (spark/ci.sh installs
it into spark/.venv).
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

import gen

from natjoin_spark import cli
from natjoin_spark.gateway import Jvm


class Outcome:
    def __init__(self, status, message, output):
        self.status, self.message, self.output = status, message, output

    def __eq__(self, other):
        return (self.status, self.message, self.output) == (
            other.status,
            other.message,
            other.output,
        )

    def __repr__(self):
        out = self.output
        if out is not None and len(out) > 300:
            out = out[:300] + b"..."
        return "status %s, message %r, output %r" % (self.status, self.message, out)


def read_or_none(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except (FileNotFoundError, IsADirectoryError):
        return None


def run_natjoin(natjoin, args, output):
    p = subprocess.run([natjoin] + args, capture_output=True, timeout=300)
    message = p.stdout.decode().rstrip("\n") or None
    return Outcome(p.returncode, message, read_or_none(output) if output else None)


def run_spark(spark, args, output):
    parsed = cli.parse_args(args)
    if parsed is None:
        # A command line the job refuses never reaches Spark: the
        # command itself is run, as a user runs it, for what it says.
        p = subprocess.run(
            [sys.executable, "-m", "natjoin_spark"] + args, capture_output=True, timeout=300
        )
        message = p.stdout.decode().rstrip("\n") or None
        return Outcome(p.returncode, message, read_or_none(output) if output else None)
    _, parts, source, target = parsed
    status, message = cli.run(spark, source, target, parts)
    return Outcome(status, message, read_or_none(output) if output else None)


class Checker:
    def __init__(self, spark, natjoin, scratch):
        self.spark, self.natjoin, self.scratch = spark, natjoin, scratch
        self.passed, self.failed = 0, []

    def compare(self, name, args, output=None, setup=None):
        """Runs both programs with `args` (after `setup()`, which prepares the
        files, before each) and compares what they did."""
        if setup:
            setup()
        expected = run_natjoin(self.natjoin, args, output)
        if setup:
            setup()
        got = run_spark(self.spark, args, output)
        if got == expected:
            self.passed += 1
        else:
            self.failed.append(name)
            print(
                "DIFFERS: %s\n  natjoin:       %r\n  natjoin-spark: %r" % (name, expected, got),
                flush=True,
            )

    def compare_input(self, name, data):
        source = os.path.join(self.scratch, "in.txt")
        target = os.path.join(self.scratch, "out.txt")
        with open(source, "wb") as f:
            f.write(data)
        for p in (target,):
            if os.path.exists(p):
                os.remove(p)
        self.compare(
            name,
            [source, target],
            target,
            setup=lambda: os.path.exists(target) and os.remove(target),
        )


def file_cases(checker, repo):
    s = checker.scratch
    source = os.path.join(s, "staff.txt")
    shutil.copy(os.path.join(repo, "examples", "staff.txt"), source)
    out = os.path.join(s, "o.txt")
    link = os.path.join(s, "link.txt")
    hard = os.path.join(s, "hard.txt")
    for p in (link, hard):
        if os.path.lexists(p):
            os.remove(p)
    os.symlink(source, link)
    os.link(source, hard)
    os.makedirs(os.path.join(s, "adir"), exist_ok=True)
    c = checker.compare
    c("no arguments", [])
    c("one argument", [source])
    c("three arguments", [source, out, out])
    c("missing input", [os.path.join(s, "missing.txt"), out], out)
    c("input is a directory", [os.path.join(s, "adir"), out], out)
    c("output is the input", [source, source], source)
    c("output is the input by another path", [source, s + "/./staff.txt"], source)
    c("output is a link to the input", [source, link], source)
    c("output is a hard link to the input", [source, hard], source)
    c("output in a missing directory", [source, os.path.join(s, "nodir", "o.txt")])
    c("output is a directory", [source, os.path.join(s, "adir")])
    c("output that fails to be written", [source, "/dev/full"])

    def old_output():
        with open(out, "wb") as f:
            f.write(b"old output\n")

    c(
        "bad header leaves an old output",
        [os.path.join(repo, "tests", "fixtures", "bad_fifth_header.in"), out],
        out,
        setup=old_output,
    )
    c("an old output is replaced", [source, out], out, setup=old_output)


def parts_case(checker, repo):
    """With --parts, the part files in name order are the output."""
    source = os.path.join(repo, "examples", "star_schema.txt")
    target = os.path.join(checker.scratch, "parts")
    expected = read_or_none(os.path.join(repo, "examples", "star_schema.expected"))
    status, message = cli.run(checker.spark, source, target, parts=True)
    names = sorted(os.listdir(target)) if os.path.isdir(target) else []
    got = b"".join(read_or_none(os.path.join(target, n)) for n in names)
    if (
        status == 0
        and message is None
        and got == expected
        and names
        and all(n.startswith("part-") for n in names)
    ):
        checker.passed += 1
    else:
        checker.failed.append("--parts")
        print("DIFFERS: --parts: status %s, message %r, files %r" % (status, message, names))


def random_cases(checker, cases, threads):
    """Runs the random cases on `threads` threads, each with a session of its
    own (the split size is a session's setting) on the one SparkContext, so
    that small jobs overlap."""

    def work(part):
        scratch = tempfile.mkdtemp(dir=checker.scratch)
        mine = Checker(checker.spark.newSession(), checker.natjoin, scratch)
        for seed, split, path in part:
            conf = mine.spark.conf
            conf.set("spark.sql.files.maxPartitionBytes", split)
            # Joins that shuffle (no table sent whole), joins of both kinds
            # (only tables that take under 600 bytes once built sent whole),
            # and reads whose order is not trusted, as well as the usual.
            limit = {"shuffle": "0", "mixed": "600"}.get(path)
            if limit is None:
                conf.unset("spark.natjoin.broadcastLimit")
            else:
                conf.set("spark.natjoin.broadcastLimit", limit)
            conf.set("spark.natjoin.readsUnordered", "true" if path == "unordered" else "false")
            # Now and then Spark is told to read several splits in one task.
            if seed % 3 == 0:
                conf.set("spark.sql.files.maxPartitionNum", "2")
            else:
                conf.unset("spark.sql.files.maxPartitionNum")
            mine.compare_input(
                "random seed %d (splits of %s, %s)" % (seed, split, path),
                gen.generate(random.Random(seed)),
            )
        return mine

    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        for mine in pool.map(work, [cases[i::threads] for i in range(threads)]):
            checker.passed += mine.passed
            checker.failed += mine.failed


def partitioning_case(checker):
    """Rows spread by order.spread_in_order land in partitions in key order,
    every partition taking some."""
    from pyspark.sql import functions as F

    from natjoin_spark.order import spread_in_order

    spark = checker.spark
    rows = spark.range(0, 20000).select(
        ((F.col("id") * 7919) % 20000).alias("k"), (F.col("id") % 3).alias("j")
    )
    spread = (
        spread_in_order(spark, rows, F.col("k"), 20000, 7)
        .sortWithinPartitions("k", "j")
        .select(F.spark_partition_id().alias("p"), "k", "j")
        .collect()
    )
    keys = [(r.k, r.j) for r in spread]
    parts = [r.p for r in spread]
    if keys == sorted(keys) and parts == sorted(parts) and len(set(parts)) == 7:
        checker.passed += 1
    else:
        checker.failed.append("partitioning")
        print(
            "DIFFERS: partitioning: keys in order: %s, partitions: %s"
            % (keys == sorted(keys), sorted(set(parts)))
        )


def line_order_case(checker):
    """Rows put in order by order.LineOrder, by line numbers of three
    tables, where one key cannot hold them all: spread and sorted, they come
    in the order of the line numbers themselves."""
    from pyspark.sql import functions as F

    from natjoin_spark import order

    spark = checker.spark
    rows = spark.range(0, 6000).select(
        ((F.col("id") * 7919) % 50 + 3).alias("a"),
        ((F.col("id") * 104729) % 40 + 60).alias("b"),
        (F.col("id") % 30 + 200).alias("c"),
    )
    limit = order.MAX_KEY_PRODUCT
    order.MAX_KEY_PRODUCT = 2500  # a and b in one key, c in a second
    try:
        lines = order.LineOrder()
        for name, first, span in (("a", 3, 50), ("b", 60, 40), ("c", 200, 30)):
            lines.add(F.col(name), first, span)
        keys = len(lines.keys)
        spread = (
            lines.spread(spark, rows, 5)
            .sortWithinPartitions(*lines.columns())
            .select(F.spark_partition_id().alias("p"), "a", "b", "c")
            .collect()
        )
    finally:
        order.MAX_KEY_PRODUCT = limit
    got = [(r.a, r.b, r.c) for r in spread]
    parts = [r.p for r in spread]
    if keys == 2 and got == sorted(got) and parts == sorted(parts) and len(set(parts)) == 5:
        checker.passed += 1
    else:
        checker.failed.append("line order")
        print(
            "DIFFERS: line order: %d keys, rows in order: %s, partitions: %s"
            % (keys, got == sorted(got), sorted(set(parts)))
        )


def header_like_cases(checker):
    """Inputs whose headers the counting pass cannot give: more lines that
    look like headers (they end with ")") than it gathers, and one header's
    text three times in one split."""
    rows = b"".join(b"%d,v%d)\n" % (i % 7, i) for i in range(9000))
    checker.compare_input(
        "many lines that look like headers",
        b"title\nt(a int, b char(9))\n" + rows + b"\nu(a int)\n5\n3\n",
    )
    checker.compare_input(
        "one header three times", b"title\nt(a int)\n1\n\nt(a int)\n2\n\nt(a int)\n1\n"
    )
    wide = b", ".join(b"c%d int" % i for i in range(12000))
    checker.compare_input(
        "a header longer than the counting pass gathers",
        b"title\nt(" + wide + b")\n" + b",".join([b"1"] * 12000) + b"\n\nu(c5 int)\n1\n",
    )


def lowered_header_like_case(checker):
    """The recount of the counting pass, reached with a few tables: its
    limit on the texts of lines that may be headers lowered below what they
    have (three headers and rows whose last value ends with ")"), as
    line_order_case lowers order.MAX_KEY_PRODUCT. The counting pass must
    count twice, the second time without the texts, and the output must be
    natjoin's."""
    from natjoin_spark import columns, lines

    limit, counted = lines.MAX_HEADER_LIKE, lines._counted
    keys = []

    def counting(frame, *by):
        keys.append(by)
        return counted(frame, *by)

    lines.MAX_HEADER_LIKE = 3
    lines._counted = counting
    try:
        failed = len(checker.failed)
        checker.compare_input(
            "the counting pass counted again, its limit lowered",
            b"title\n\nt(a int, b char(3))\n1,x)\n2,y\n\nu(a int)\n1\n2)\n\n"
            b"v(b char(3), c int)\nx),5\n",
        )
    finally:
        lines.MAX_HEADER_LIKE, lines._counted = limit, counted
    grouped = [(columns.SPLIT_START, columns.HEADER_LIKE), (columns.SPLIT_START,)]
    if keys != grouped and len(checker.failed) == failed:
        checker.passed -= 1
        checker.failed.append("lowered header-like limit")
        print("DIFFERS: lowered header-like limit: the counting pass grouped by %r" % keys)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("natjoin")
    ap.add_argument("repo")
    ap.add_argument("--random", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--master", default="local[2]")
    ap.add_argument("--threads", type=int, default=4)
    a = ap.parse_args()
    start = time.time()
    jvm = Jvm(
        cli.settings(
            a.master, [("spark.sql.shuffle.partitions", "4"), ("spark.default.parallelism", "2")]
        )
    )
    spark = cli.session(jvm)
    scratch = tempfile.mkdtemp(prefix="natjoin-spark-diff.")
    checker = Checker(spark, os.path.abspath(a.natjoin), scratch)
    try:
        examples = sorted(
            f for f in os.listdir(os.path.join(a.repo, "examples")) if f.endswith(".txt")
        )
        for f in examples:
            with open(os.path.join(a.repo, "examples", f), "rb") as fh:
                checker.compare_input("examples/" + f, fh.read())
        fixtures = sorted(
            f for f in os.listdir(os.path.join(a.repo, "tests", "fixtures")) if f.endswith(".in")
        )
        for f in fixtures:
            with open(os.path.join(a.repo, "tests", "fixtures", f), "rb") as fh:
                checker.compare_input("tests/fixtures/" + f, fh.read())
        file_cases(checker, a.repo)
        header_like_cases(checker)
        lowered_header_like_case(checker)
        partitioning_case(checker)
        line_order_case(checker)
        parts_case(checker, a.repo)
        rng = random.Random(a.seed)
        cases = [
            (
                rng.randrange(1 << 30),
                rng.choice(["32m", "64b", "200b"]),
                rng.choice(["usual", "usual", "shuffle", "mixed", "unordered"]),
            )
            for _ in range(a.random)
        ]
        random_cases(checker, cases, a.threads)
    finally:
        spark.stop()
        jvm.end()
        shutil.rmtree(scratch, ignore_errors=True)
    print("differential: %.0f s" % (time.time() - start))
    print("%d passed, %d failed" % (checker.passed, len(checker.failed)))
    return 1 if checker.failed else 0


if __name__ == "__main__":
    sys.exit(main())
