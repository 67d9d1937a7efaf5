"""One local file gathered from the part files of a Spark job while the job
writes them.

Spark's tasks each write a part file; natjoin's output is one file. Copied
after the job, every byte of the output is written to the disk twice, and
on a machine whose disk takes the writes slower than the tasks make them
(m2m at 16M rows: 4.8 GB of parts) the copy alone took 13.5 s. Copied as
each part is committed, and removed at once, a part is mostly gone before
the kernel has written it back, and the copy runs while later tasks do.
"""

import errno
import os
import threading


def _part_number(name):
    """The partition number of a part file's name ("part-00012-...")."""
    return int(name.split("-")[1])


def _copy_all(src, dst):
    """Copies the file open as `src`, from where it stands to its end, to
    `dst` (open for writing, at where it stands)."""
    try:
        while os.copy_file_range(src, dst, 1 << 30) > 0:
            pass
        return
    except OSError as e:
        # Where the kernel or the file systems cannot copy between the two
        # files, the bytes go through this process (only the bytes not yet
        # copied: both offsets have moved by what was).
        if e.errno not in (errno.EXDEV, errno.ENOSYS, errno.EINVAL, errno.EOPNOTSUPP):
            raise
    while True:
        chunk = os.read(src, 1 << 20)
        if not chunk:
            return
        view = memoryview(chunk)
        while view:
            view = view[os.write(dst, view):]


def concatenate_files(parts, target):
    """Writes the files `parts`, in turn, into `target` (truncated, the same
    file where it exists). The kernel copies the bytes (copy_file_range):
    star 16M's 1.8 GB of parts, just written, took 4.2 s through the JVM,
    3.0 s this way."""
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666)
    try:
        for part in parts:
            with open(part, "rb") as f:
                _copy_all(f.fileno(), fd)
    finally:
        os.close(fd)


class Gatherer:
    """Gathers the part files ("part-N-...") that a job commits into the
    local directory `parts`, in order of N, into the new local file `temp`,
    removing each once copied; `finish` puts `temp` in place of `target`.
    A part is copied while the job runs only when every part before it has
    been: a partition with no rows has no part file, so the gap it leaves is
    closed only once the job is done."""

    POLL_SECONDS = 0.2

    def __init__(self, parts, temp, target):
        self.parts, self.temp, self.target = parts, temp, target
        self.fd = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        self.next = 0
        self.error = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _committed(self):
        """The part files in the directory now, by partition number."""
        try:
            names = os.listdir(self.parts)
        except FileNotFoundError:  # the job has not made the directory yet
            return {}
        return {_part_number(n): n for n in names if n.startswith("part-")}

    def _copy(self, name):
        path = os.path.join(self.parts, name)
        with open(path, "rb") as f:
            _copy_all(f.fileno(), self.fd)
        os.remove(path)

    def _run(self):
        try:
            while not self.stop.wait(self.POLL_SECONDS):
                committed = self._committed()
                while self.next in committed:
                    self._copy(committed[self.next])
                    self.next += 1
        except Exception as e:  # raised again by finish()
            self.error = e

    def _halt(self):
        self.stop.set()
        self.thread.join()

    def finish(self):
        """After the job has written every part: copies the parts not yet
        copied and puts the file in place of `target`, which must not exist
        (where it has come to exist meanwhile, the file is copied into it).
        Raises what copying or placing raised."""
        self._halt()
        if self.error is not None:
            raise self.error
        committed = self._committed()
        for number in sorted(committed):
            self._copy(committed[number])
        os.close(self.fd)
        self.fd = None
        try:
            os.link(self.temp, self.target)
        except FileExistsError:
            concatenate_files([self.temp], self.target)
        os.remove(self.temp)

    def abandon(self):
        """Stops copying and removes the file; `target` is left as it is."""
        self._halt()
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        try:
            os.remove(self.temp)
        except FileNotFoundError:
            pass
