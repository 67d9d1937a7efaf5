"""What the job asks of the JVM behind PySpark directly, through its py4j
gateway: the one module that does.

- The JVM is started here, so that its standard error is as quiet as
  natjoin's: Spark's launcher starts every driver with
  --add-modules=jdk.incubator.vector (for the vector API, which only
  MLlib's BLAS uses), and Java then says so on standard error at every
  start. That notice alone is not passed on.
- Paths go through Hadoop's FileSystem, so that INPUT and OUTPUT may be any
  path Spark reads and writes (a local file, hdfs://, s3a://, ...): PySpark
  has no API for checking, renaming or concatenating files on them.
- Why a call into Spark failed: the Java exception behind PySpark's error,
  and the exit status of a JVM that Spark ended. PySpark gives neither the
  class of the Java exception nor the JVM's process through a public API.
"""

import os
import subprocess
import sys
import threading
from dataclasses import dataclass
from typing import Any, NamedTuple

from pyspark import SparkConf
from pyspark.java_gateway import launch_gateway
from pyspark.sql import SparkSession

from .gather import Gatherer, concatenate_files
from .scratch import LocalScratch, claim, is_scratch_of, output_tag, scratch_name, sweep

# SparkExitCode.OOM: the status Spark ends its JVM with when a task ran out
# of Java heap.
_JVM_OOM_EXIT = 52
# The directory of a scratch directory that the job writes its parts into.
PARTS = "parts"

# An object of the JVM, through py4j, which has no types to check.
Java = Any

# What Java writes first on standard error when it starts with the vector
# API's incubator module, as Spark's launcher starts every driver.
INCUBATOR_NOTICE = b"WARNING: Using incubator modules: jdk.incubator.vector\n"
# Standard error's descriptor: where the JVM's standard error would go if
# it were not passed on.
STDERR = 2
# How long a JVM that is told to end may take to end, and to have passed
# on what it wrote, before the run ends without waiting for it.
END_SECONDS = 120


def _write_all(fd: int, data: bytes) -> bool:
    """Writes `data` to `fd`; False where `fd` takes no more."""
    view = memoryview(data)
    while view:
        try:
            view = view[os.write(fd, view) :]
        except OSError:
            return False
    return True


def pass_on(source: int, target: int) -> None:
    """Copies what is read from `source` to `target` until the end, but for
    INCUBATOR_NOTICE where it is what comes first. Goes on reading where
    `target` takes no more, so that the writer never waits on a full pipe."""
    head = b""
    while len(head) < len(INCUBATOR_NOTICE) and INCUBATOR_NOTICE.startswith(head):
        chunk = os.read(source, len(INCUBATOR_NOTICE) - len(head))
        if not chunk:
            break
        head += chunk
    data = b"" if head == INCUBATOR_NOTICE else head
    writable = True
    while True:
        if data and writable:
            writable = _write_all(target, data)
        data = os.read(source, 1 << 16)
        if not data:
            return


def _pass_on_and_close(source: int, target: int) -> None:
    try:
        pass_on(source, target)
    except OSError:  # the pipe cannot be read: nothing more comes
        pass
    finally:
        os.close(source)


class Jvm:
    """The JVM behind PySpark for a run, and its py4j gateway (`gateway`):
    started with Spark's settings `conf`, or spark-submit's, which runs
    already. What a JVM started here writes on standard error goes on to
    ours, from its first byte, but for INCUBATOR_NOTICE."""

    def __init__(self, conf: SparkConf):
        self.conf = conf
        source, sink = os.pipe()
        self._passing_on = threading.Thread(
            target=_pass_on_and_close, args=(source, STDERR), daemon=True
        )
        self._passing_on.start()
        try:
            popen = {"stderr": sink}
            self.gateway: Java = launch_gateway(conf, popen)  # type: ignore[no-untyped-call]
        except Exception:
            os.close(sink)
            # A JVM that did not start has ended: what it wrote is passed
            # on before the run tells of it.
            self._passing_on.join(timeout=END_SECONDS)
            raise
        os.close(sink)

    def end(self) -> None:
        """Ends a JVM started for the run, once Spark is stopped, and waits
        until it has ended and what it wrote has been passed on, so that
        the run's standard error is whole when it ends. spark-submit's JVM
        is left to spark-submit."""
        proc = getattr(self.gateway, "proc", None)
        if proc is not None:
            try:
                self.gateway.shutdown()
            except Exception:  # a JVM that is gone already
                pass
            # The JVM ends when its standard input does (PySpark's gateway).
            proc.stdin.close()
            try:
                proc.wait(timeout=END_SECONDS)
            except subprocess.TimeoutExpired:
                return
        self._passing_on.join(timeout=END_SECONDS)


class Found(NamedTuple):
    """A path looked up: its file system, its qualified path, and its
    FileStatus (None where nothing is there)."""

    fs: Java
    path: Java
    status: Java


@dataclass(frozen=True)
class Scratch:
    """A run's scratch directory beside its output: its path for Hadoop,
    and where it is on this machine's file system, the directory as
    scratch.py made it."""

    uri: str
    local: LocalScratch | None

    @property
    def parts(self) -> str:
        """Where the job writes its part files."""
        return self.uri + "/" + PARTS


def _name_left(path: str) -> None:
    print(
        "natjoin-spark: %s is left: it cannot be told whether the run that made it has ended"
        % path,
        file=sys.stderr,
    )


class Paths:
    """The file systems of a run's paths, through the JVM of `spark`."""

    def __init__(self, spark: SparkSession):
        self._jvm: Java = spark._jvm
        self._conf = spark._jsc.hadoopConfiguration()

    def path(self, name: str) -> Java:
        return self._jvm.org.apache.hadoop.fs.Path(name)

    def fs(self, path: Java) -> Java:
        fs = path.getFileSystem(self._conf)
        # The local file system's checksummed wrapper leaves ".NAME.crc" files
        # beside what it writes; the raw one writes only what it is given.
        if fs.getClass().getName() == "org.apache.hadoop.fs.LocalFileSystem":
            fs = fs.getRaw()
        return fs

    def status(self, name: str) -> Found:
        """`name` looked up on its file system."""
        path = self.path(name)
        fs = self.fs(path)
        qualified = fs.makeQualified(path)
        try:
            return Found(fs, qualified, fs.getFileStatus(qualified))
        except Exception as e:  # FileNotFoundException, through py4j
            if "FileNotFoundException" in str(e) or "No such file" in str(e):
                return Found(fs, qualified, None)
            raise

    def readable_file(self, name: str) -> bool:
        """Whether `name` is a file that can be opened for reading."""
        fs, path, st = self.status(name)
        if st is None or not st.isFile():
            return False
        try:
            fs.open(path).close()
        except Exception:
            return False
        return True

    def length(self, name: str) -> int:
        return int(self.status(name).status.getLen())

    def same(self, a: str, b: str) -> bool:
        """Whether paths a and b name the same file: the same qualified path or,
        on the local file system, the same inode."""
        _, pa, _ = self.status(a)
        _, pb, sb = self.status(b)
        if pa.equals(pb):
            return True
        if sb is None or pa.toUri().getScheme() != "file" or pb.toUri().getScheme() != "file":
            return False
        try:
            return os.path.samefile(pa.toUri().getPath(), pb.toUri().getPath())
        except OSError:
            return False

    def writable_output(self, name: str, parts: bool) -> bool:
        """Whether `name` can take the output: its directory exists and it is
        not a directory (a file with `parts`, or a directory that holds only
        part files of an earlier run)."""
        fs, path, st = self.status(name)
        parent = path.getParent()
        if parent is None:
            return False
        try:
            pst = fs.getFileStatus(parent)
        except Exception:
            return False
        if not pst.isDirectory():
            return False
        if st is None:
            return True
        if not parts:
            return bool(st.isFile())
        if not st.isDirectory():
            return False
        return all(s.getPath().getName().startswith("part-") for s in fs.listStatus(path))

    def claim_scratch(self, target: str) -> Scratch:
        """A new scratch directory beside `target`, for the parts before
        they take its place. On this machine, it is locked while this run
        lives, and the scratch that earlier runs on `target` left once they
        ended is removed (see scratch.py); elsewhere, or where it cannot be
        told whether they ended, their scratch is named on standard error
        and left."""
        fs, out, _ = self.status(target)
        parent = out.getParent()
        tag = output_tag(str(out.getName()))
        directory = _local_path(parent)
        if directory is not None:
            local = claim(directory, tag)
            for path in sweep(directory, tag):
                _name_left(path)
            name = os.path.basename(local.path)
            return Scratch(str(self._jvm.org.apache.hadoop.fs.Path(parent, name).toString()), local)
        for st in fs.listStatus(parent):
            if is_scratch_of(str(st.getPath().getName()), tag):
                _name_left(str(st.getPath().toString()))
        uri = self._jvm.org.apache.hadoop.fs.Path(parent, scratch_name(tag)).toString()
        return Scratch(str(uri), None)

    def remove_scratch(self, scratch: Scratch) -> None:
        """Removes `scratch` and what is in it; where the JVM that would
        remove it is gone, names it on standard error."""
        if scratch.local is not None:
            scratch.local.remove()
            return
        try:
            self.remove(scratch.uri)
        except Exception:  # the JVM is gone: the scratch stays
            _name_left(scratch.uri)

    def parts_of(self, directory: str) -> tuple[Java, list[Java]]:
        """The part files of a directory written by Spark, in name order."""
        fs, path, _ = self.status(directory)
        names = sorted(
            (s.getPath() for s in fs.listStatus(path) if s.getPath().getName().startswith("part-")),
            key=lambda p: p.getName(),
        )
        return fs, names

    def move_dir(self, src: str, dst: str) -> None:
        """Puts directory `src` in place of `dst` (removing an earlier `dst`)."""
        fs, d, st = self.status(dst)
        _, s, _ = self.status(src)
        if st is not None:
            fs.delete(d, True)
        if not fs.rename(s, d):
            raise OSError("cannot rename %s to %s" % (src, dst))

    def gatherer(self, scratch: Scratch, dst: str) -> Gatherer | None:
        """A Gatherer of the parts a job will write into `scratch.parts`
        into a new file in `scratch`, which takes the place of `dst` at the
        end, where both are on this machine and `dst` is a regular file or
        does not exist; else None (a device or a FIFO is written in place
        once the job is done)."""
        _, out, _ = self.status(dst)
        target = _local_path(out)
        if target is None or scratch.local is None:
            return None
        if os.path.exists(target) and not os.path.isfile(target):
            return None
        directory = scratch.local.path
        return Gatherer(os.path.join(directory, PARTS), os.path.join(directory, "out"), target)

    def concatenate(self, src: str, dst: str) -> None:
        """Writes the part files of directory `src`, in name order, into the
        file `dst` (the same file where it exists), then removes `src`."""
        fs, parts = self.parts_of(src)
        out_fs, out, _ = self.status(dst)
        local = [p for p in map(_local_path, parts) if p is not None]
        target = _local_path(out)
        if target is not None and len(local) == len(parts):
            concatenate_files(local, target)
        else:
            jvm = self._jvm
            stream = out_fs.create(out, True)
            try:
                for p in parts:
                    part = fs.open(p)
                    try:
                        jvm.org.apache.hadoop.io.IOUtils.copyBytes(part, stream, 1 << 20, False)
                    finally:
                        part.close()
            finally:
                stream.close()
        fs.delete(self.status(src).path, True)

    def remove(self, name: str) -> None:
        fs, path, st = self.status(name)
        if st is not None:
            fs.delete(path, True)


def _local_path(path: Java) -> str | None:
    """The path on this machine of a qualified path of the local file
    system, or None for a path of another file system."""
    uri = path.toUri()
    return str(uri.getPath()) if uri.getScheme() == "file" else None


def _java_throwable(exc: BaseException) -> Java | None:
    """The Java exception behind a Python one raised by a call into Spark, or
    None: py4j's error holds it as java_exception; PySpark's own errors keep
    it as _origin."""
    throwable = getattr(exc, "java_exception", None)
    if throwable is None:
        throwable = getattr(exc, "_origin", None)
    return throwable


def _java_causes(exc: BaseException) -> list[Java]:
    """The Java exception behind `exc` and its chain of causes, as far as
    the JVM can be asked; empty where there is none."""
    out: list[Java] = []
    try:
        throwable = _java_throwable(exc)
        while throwable is not None and len(out) < 32:
            out.append(throwable)
            throwable = throwable.getCause()
    except Exception:  # the JVM is gone: py4j cannot ask it
        pass
    return out


# The conditions of Spark's error where a heap is below the least that
# Spark starts with: the driver's, or an executor's.
_HEAP_REFUSED = ("INVALID_DRIVER_MEMORY", "INVALID_EXECUTOR_MEMORY")


def heap_refused(exc: BaseException) -> bool:
    """Whether `exc`, raised where Spark started, means that Spark refused a
    heap smaller than the least it starts with."""
    for throwable in _java_causes(exc):
        try:
            condition = throwable.getCondition()
        except Exception:  # not one of Spark's errors
            continue
        if condition is not None and str(condition).startswith(_HEAP_REFUSED):
            return True
    return False


def _is_out_of_memory(throwable: Java) -> bool:
    """Whether the Java exception is an OutOfMemoryError (Spark's
    SparkOutOfMemoryError is one)."""
    cls = throwable.getClass()
    while cls is not None:
        if cls.getName() == "java.lang.OutOfMemoryError":
            return True
        cls = cls.getSuperclass()
    return False


def _jvm_exit_status(spark: SparkSession) -> int | None:
    """The exit status of a JVM that is ending, or None while it runs on. A
    task that runs out of heap makes Spark stop the SparkContext and end the
    JVM: the job fails (or the gateway stops answering) while the JVM still
    runs its shutdown hooks, so where the context is stopped, or cannot be
    asked, the JVM's status is waited for."""
    try:
        stopped = spark.sparkContext._jsc.sc().isStopped()
    except Exception:  # py4j cannot reach the JVM
        stopped = True
    proc = getattr(spark.sparkContext._gateway, "proc", None)
    if not stopped or proc is None:
        return None
    try:
        return int(proc.wait(timeout=120))
    except Exception:
        return None


def memory_ran_out(spark: SparkSession, exc: BaseException) -> bool:
    """Whether `exc`, raised by a call into Spark, means that memory ran out:
    a Java OutOfMemoryError anywhere in its chain of causes, a Python
    MemoryError, or the JVM ended by Spark for want of heap."""
    if isinstance(exc, MemoryError):
        return True
    try:
        if any(_is_out_of_memory(t) for t in _java_causes(exc)):
            return True
    except Exception:  # the JVM is gone: py4j cannot ask it
        pass
    return _jvm_exit_status(spark) == _JVM_OOM_EXIT
