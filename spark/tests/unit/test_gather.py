"""Gathering a job's part files into one file while the job writes them."""

import errno
import os
import stat
import threading
import time

import pytest

from natjoin_spark import gather


def commit(directory, number, data):
    """A part file as a committing task leaves it: written aside, then
    renamed into the directory."""
    aside = directory.parent / ("aside-%d" % number)
    aside.write_bytes(data)
    os.rename(aside, directory / ("part-%05d-job-c000.txt" % number))


def wait_until(condition):
    deadline = time.monotonic() + 10
    while not condition():
        assert time.monotonic() < deadline, "timed out"
        time.sleep(0.01)


@pytest.fixture
def dirs(tmp_path):
    parts = tmp_path / "parts"
    parts.mkdir()
    return parts, str(tmp_path / "temp"), tmp_path / "out"


def test_parts_are_copied_in_order_as_they_come(dirs):
    parts, temp, out = dirs
    g = gather.Gatherer(str(parts), temp, str(out))
    try:
        commit(parts, 1, b"second\n")
        commit(parts, 0, b"first\n")
        # Both are copied, in order, and removed while the job runs.
        wait_until(lambda: not os.listdir(parts))
        commit(parts, 3, b"fourth\n")  # 2 has no rows, so no file
        commit(parts, 4, b"x" * (3 << 20) + b"\n")
        time.sleep(3 * gather.Gatherer.POLL_SECONDS)
        # Behind the gap, nothing is copied before the job is done.
        assert sorted(os.listdir(parts)) == ["part-00003-job-c000.txt", "part-00004-job-c000.txt"]
        assert not out.exists()
    except BaseException:
        g.abandon()
        raise
    g.finish()
    assert out.read_bytes() == b"first\nsecond\nfourth\n" + b"x" * (3 << 20) + b"\n"
    assert not os.listdir(parts) and not os.path.exists(temp)


def test_an_output_that_exists_is_replaced_with_its_permissions(dirs):
    parts, temp, out = dirs
    out.write_bytes(b"an earlier output, and longer\n")
    os.chmod(out, 0o640)
    linked = out.parent / "hard link"
    os.link(out, linked)
    g = gather.Gatherer(str(parts), temp, str(out))
    commit(parts, 0, b"new\n")
    g.finish()
    assert out.read_bytes() == b"new\n"
    assert stat.S_IMODE(out.stat().st_mode) == 0o640
    # Replaced, not written in place: a hard link keeps the old bytes.
    assert linked.read_bytes() == b"an earlier output, and longer\n"
    assert not os.path.exists(temp)


def test_an_output_made_meanwhile_is_replaced(dirs):
    parts, temp, out = dirs
    g = gather.Gatherer(str(parts), temp, str(out))
    commit(parts, 0, b"new\n")
    out.write_bytes(b"made while the job ran, and longer\n")
    g.finish()
    assert out.read_bytes() == b"new\n" and not os.path.exists(temp)


def test_through_a_symbolic_link_the_file_it_leads_to_is_replaced(dirs, tmp_path):
    parts, temp, out = dirs
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    real = elsewhere / "real"
    real.write_bytes(b"old\n")
    os.link(real, tmp_path / "hard link")
    out.symlink_to(real)
    g = gather.Gatherer(str(parts), temp, str(out))
    commit(parts, 0, b"new\n")
    g.finish()
    assert out.is_symlink() and os.readlink(out) == str(real)
    assert real.read_bytes() == b"new\n"
    assert (tmp_path / "hard link").read_bytes() == b"old\n"
    assert os.listdir(elsewhere) == ["real"] and not os.path.exists(temp)


def test_a_file_on_another_file_system_is_written_in_place(dirs, monkeypatch):
    parts, temp, out = dirs
    out.write_bytes(b"an earlier output, and longer\n")
    inode = out.stat().st_ino

    def across(src, dst):
        raise OSError(errno.EXDEV, "invalid cross-device link")

    monkeypatch.setattr(os, "replace", across)
    g = gather.Gatherer(str(parts), temp, str(out))
    commit(parts, 0, b"new\n")
    g.finish()
    assert out.read_bytes() == b"new\n"
    assert out.stat().st_ino == inode and not os.path.exists(temp)


def test_a_failed_replace_leaves_the_output_as_it_was(dirs, monkeypatch):
    parts, temp, out = dirs
    out.write_bytes(b"old\n")

    def refused(src, dst):
        raise OSError(errno.EACCES, "permission denied")

    monkeypatch.setattr(os, "replace", refused)
    g = gather.Gatherer(str(parts), temp, str(out))
    commit(parts, 0, b"new\n")
    with pytest.raises(OSError):
        g.finish()
    g.abandon()
    assert out.read_bytes() == b"old\n" and not os.path.exists(temp)


def test_abandoned_leaves_no_file(dirs):
    parts, temp, out = dirs
    g = gather.Gatherer(str(parts), temp, str(out))
    commit(parts, 0, b"first\n")
    wait_until(lambda: not os.listdir(parts))
    g.abandon()
    assert not out.exists() and not os.path.exists(temp)


def test_a_failed_copy_is_raised_by_finish(dirs, monkeypatch):
    parts, temp, out = dirs

    def broken(*args):
        raise OSError(errno.EIO, "input/output error")

    monkeypatch.setattr(os, "readv", broken)
    g = gather.Gatherer(str(parts), temp, str(out))
    commit(parts, 0, b"first\n")
    with pytest.raises(OSError) as raised:
        g.finish()
    assert raised.value.errno == errno.EIO
    g.abandon()
    assert not out.exists() and not os.path.exists(temp)


def test_a_file_that_is_not_regular_is_written_into_never_replaced(dirs, tmp_path):
    parts, temp, _ = dirs
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()), daemon=True)
    reader.start()
    g = gather.Gatherer(str(parts), temp, str(fifo))
    commit(parts, 0, b"new\n")
    g.finish()
    reader.join(10)
    assert got == [b"new\n"]
    assert stat.S_ISFIFO(os.lstat(fifo).st_mode) and not os.path.exists(temp)
