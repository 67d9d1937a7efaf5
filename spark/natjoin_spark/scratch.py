"""The scratch directory of a run on this machine's file system, beside its
OUTPUT, and how a later run on the same OUTPUT tells whether the run that
made one has ended.

A run holds a lock (flock) on the file `lock` in its scratch directory
until it has removed the directory; the kernel lets the lock go when the
run's process ends, however it ends. So a later run that can take the lock
knows that the run has ended, and removes what a killed run left. A run
whose lock is held is running: its directory is left. Where there is no
lock to take (no lock file, or a file system that gives no locks), nothing
is sure: the directory is left, and named on standard error. Age is never
a reason: a long run is not a dead one.
"""

import errno
import fcntl
import hashlib
import os
import re
import shutil
import uuid
from dataclasses import dataclass

PREFIX = ".natjoin-spark-"
LOCK = "lock"


def output_tag(output_name: str) -> str:
    """What the scratch directories of runs on the output named so (in its
    directory) are named by: a hash of the name, which may hold any byte."""
    data = output_name.encode("utf-8", "surrogateescape")
    return hashlib.sha256(data).hexdigest()[:16]


def scratch_name(tag: str) -> str:
    """A new scratch directory's name, for a run on the output of `tag`."""
    return PREFIX + tag + "-" + uuid.uuid4().hex


def is_scratch_of(name: str, tag: str) -> bool:
    """Whether `name` is that of a scratch directory of a run on the output
    of `tag`."""
    return re.fullmatch(re.escape(PREFIX + tag) + "-[0-9a-f]{32}", name) is not None


@dataclass(frozen=True)
class LocalScratch:
    """A scratch directory on this machine, and the descriptor of its lock
    file, locked; None where the file system gives no lock (then there is
    no lock file, and later runs leave the directory)."""

    path: str
    lock: int | None

    def remove(self) -> None:
        """Removes the directory, then lets the lock go."""
        shutil.rmtree(self.path, ignore_errors=True)
        if self.lock is not None:
            os.close(self.lock)


def _lock(fd: int) -> bool | None:
    """Takes the lock on `fd` without waiting: True where it is taken,
    False where another holds it, None where the file system gives none."""
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN, errno.EACCES):
            return False
        return None
    return True


def claim(directory: str, tag: str) -> LocalScratch:
    """Makes a scratch directory in `directory` for a run on the output of
    `tag`, its lock held. It is made under another name and renamed once
    locked, so that no run ever sees it unlocked."""
    name = scratch_name(tag)
    staging = os.path.join(directory, name + ".new")
    os.mkdir(staging)
    lock_path = os.path.join(staging, LOCK)
    fd = None
    try:
        fd = os.open(lock_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        if not _lock(fd):
            # An unlocked lock file would tell a later run that this one
            # has ended: without a lock, there is none.
            os.remove(lock_path)
            os.close(fd)
            fd = None
        path = os.path.join(directory, name)
        os.rename(staging, path)
    except BaseException:
        if fd is not None:
            os.close(fd)
        shutil.rmtree(staging, ignore_errors=True)
        raise
    return LocalScratch(path, fd)


def sweep(directory: str, tag: str) -> list[str]:
    """Removes the scratch directories in `directory` of earlier runs on the
    output of `tag` that have ended. Gives back those it cannot tell of (no
    lock file, or no lock on this file system), which it leaves; those of
    live runs it leaves and does not name."""
    unsure = []
    for name in sorted(os.listdir(directory)):
        if not is_scratch_of(name, tag):
            continue
        path = os.path.join(directory, name)
        try:
            fd = os.open(os.path.join(path, LOCK), os.O_RDONLY | os.O_CLOEXEC)
        except OSError:
            # No lock file: a run that could not lock, or one removing its
            # directory just now.
            if os.path.isdir(path):
                unsure.append(path)
            continue
        try:
            locked = _lock(fd)
            if locked:
                shutil.rmtree(path, ignore_errors=True)
            elif locked is None:
                unsure.append(path)
        finally:
            os.close(fd)
    return unsure
