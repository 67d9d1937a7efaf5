"""One local file gathered from the part files of a Spark job while the job
writes them.

Spark's tasks each write a part file; natjoin's output is one file. Copied
after the job, every byte of the output is written to the disk twice, and
on a machine whose disk takes the writes slower than the tasks make them
the copy comes after the job, adding its whole time to the run. Copied as
each part is committed, and removed at once, a part is mostly gone before
the kernel has written it back, and the copy runs while later tasks do.
"""

import errno
import fcntl
import mmap
import os
import stat
import threading
from collections.abc import Iterable


def _part_number(name: str) -> int:
    """The partition number of a part file's name ("part-00012-...")."""
    return int(name.split("-")[1])


# The output is written around the page cache (O_DIRECT) where the file
# system allows it. Bytes written through the page cache cost the writer
# far more system time than the copy itself (with copy_file_range too),
# and the copy runs beside the tasks, on the same cores: what it takes,
# they lose.
BLOCK = 4096  # what the offsets and lengths of direct writes are multiples of
BUFFER = 8 << 20  # the bytes gathered for each write; a multiple of BLOCK


def _set_direct(fd: int, on: bool) -> bool:
    """Turns writing around the page cache on or off for `fd`. Gives back
    whether it is on: a platform without the flag, or a file system that
    cannot, leaves it off."""
    direct = getattr(os, "O_DIRECT", None)
    if direct is None:
        return False
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    try:
        fcntl.fcntl(fd, fcntl.F_SETFL, flags | direct if on else flags & ~direct)
    except OSError:
        return False
    return on


class Appender:
    """Appends files, in the order given, to the new file open for writing
    as `fd`, from its start. `close` writes what is still held and closes
    `fd`; the appended bytes are in the file only then. Raises what reading
    or writing raised."""

    def __init__(self, fd: int):
        assert BUFFER % BLOCK == 0
        self.fd = fd
        self.closed = False
        self.buffer = mmap.mmap(-1, BUFFER)  # page-aligned, as direct writes need
        self.view = memoryview(self.buffer)
        self.fill = 0
        self.direct = _set_direct(fd, True)

    def append(self, src: int) -> None:
        """Appends the file open as `src`, from where it stands to its end."""
        while True:
            with self.view[self.fill :] as room:
                n = os.readv(src, [room])
            if n == 0:
                return
            self.fill += n
            if self.fill == BUFFER:
                self._write(BUFFER)

    def _write(self, length: int) -> None:
        """Writes the first `length` bytes held, keeping the rest."""
        done = 0
        while done < length:
            try:
                with self.view[done:length] as part:
                    done += os.write(self.fd, part)
            except OSError as e:
                # A file system that took the flag but not the write.
                if not self.direct or e.errno != errno.EINVAL:
                    raise
                self.direct = _set_direct(self.fd, False)
                continue
            if done < length and self.direct:
                # What is left is not aligned.
                self.direct = _set_direct(self.fd, False)
        rest = self.fill - length
        self.buffer.move(0, length, rest)
        self.fill = rest

    def close(self) -> None:
        """Writes what is still held and closes `fd`."""
        try:
            if self.direct and self.fill >= BLOCK:
                self._write(self.fill - self.fill % BLOCK)
            if self.fill:
                self.direct = _set_direct(self.fd, False)
                self._write(self.fill)
        finally:
            self.abandon()

    def abandon(self) -> None:
        """Closes `fd` without writing what is still held."""
        if not self.closed:
            os.close(self.fd)
            self.closed = True
            self.view.release()
            self.buffer.close()


def concatenate_files(parts: Iterable[str], target: str) -> None:
    """Writes the files `parts`, in turn, into `target` (truncated, the same
    file where it exists)."""
    out = Appender(os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666))
    try:
        for part in parts:
            with open(part, "rb") as f:
                out.append(f.fileno())
    except BaseException:
        out.abandon()
        raise
    out.close()


def put_in_place(new: str, target: str) -> None:
    """Puts the file `new` in place of `target` in one step, so that a
    reader of `target` finds the old bytes or the new ones, never part of
    either: a `target` that does not exist is linked in; a regular file
    `target`, or the one a symbolic link `target` leads to, is replaced,
    its permissions and, where this process may give files away, its owner
    and group kept. `new` is gone after. Anything else (a device, a FIFO)
    is written into, never replaced; so is a file on another file system
    than `new` (a symbolic link that leads there), as no rename reaches
    it."""
    try:
        os.link(new, target)
        os.remove(new)
        return
    except FileExistsError:
        pass
    replaced = os.path.realpath(target)
    st = os.stat(replaced)
    if not stat.S_ISREG(st.st_mode):
        concatenate_files([new], target)
        os.remove(new)
        return
    os.chmod(new, stat.S_IMODE(st.st_mode))
    try:
        os.chown(new, st.st_uid, st.st_gid)
    except PermissionError:  # not ours to give away: the new file stays ours
        pass
    try:
        os.replace(new, replaced)
    except OSError as e:
        if e.errno != errno.EXDEV:
            raise
        concatenate_files([new], replaced)
        os.remove(new)


class Gatherer:
    """Gathers the part files ("part-N-...") that a job commits into the
    local directory `parts`, in order of N, into the new local file `temp`,
    removing each once copied; `finish` puts `temp` in place of `target`
    (see put_in_place).
    A part is copied while the job runs only when every part before it has
    been: a partition with no rows has no part file, so the gap it leaves is
    closed only once the job is done."""

    POLL_SECONDS = 0.2

    def __init__(self, parts: str, temp: str, target: str):
        self.parts, self.temp, self.target = parts, temp, target
        self.out = Appender(os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666))
        self.next = 0
        self.error: Exception | None = None
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _committed(self) -> dict[int, str]:
        """The part files in the directory now, by partition number."""
        try:
            names = os.listdir(self.parts)
        except FileNotFoundError:  # the job has not made the directory yet
            return {}
        return {_part_number(n): n for n in names if n.startswith("part-")}

    def _copy(self, name: str) -> None:
        path = os.path.join(self.parts, name)
        with open(path, "rb") as f:
            self.out.append(f.fileno())
        os.remove(path)

    def _run(self) -> None:
        try:
            while not self.stop.wait(self.POLL_SECONDS):
                committed = self._committed()
                while self.next in committed:
                    self._copy(committed[self.next])
                    self.next += 1
        except Exception as e:  # raised again by finish()
            self.error = e

    def _halt(self) -> None:
        self.stop.set()
        self.thread.join()

    def finish(self) -> None:
        """After the job has written every part: copies the parts not yet
        copied and puts the file in place of `target`. Raises what copying
        or placing raised."""
        self._halt()
        if self.error is not None:
            raise self.error
        committed = self._committed()
        for number in sorted(committed):
            self._copy(committed[number])
        self.out.close()
        put_in_place(self.temp, self.target)

    def abandon(self) -> None:
        """Stops copying and removes the file; `target` is left as it is."""
        self._halt()
        self.out.abandon()
        try:
            os.remove(self.temp)
        except FileNotFoundError:
            pass
