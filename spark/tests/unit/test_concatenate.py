"""The copy of the output's parts into one file on this machine."""

import errno
import os

import pytest

from natjoin_spark import gather


def write_parts(directory, contents):
    paths = []
    for i, data in enumerate(contents):
        path = directory / ("part-%05d" % i)
        path.write_bytes(data)
        paths.append(str(path))
    return paths


@pytest.mark.parametrize("kernel_copies", [True, False])
def test_parts_go_in_order_into_the_same_file(tmp_path, monkeypatch, kernel_copies):
    if not kernel_copies:
        # A kernel or file system that cannot copy between the files: the
        # bytes go through the process instead.
        def refuse(*args):
            raise OSError(errno.EXDEV, "cross-device")
        monkeypatch.setattr(os, "copy_file_range", refuse)
    contents = [b"title\n\n", b"", b"x" * (3 << 20) + b"\n", b"last\n"]
    parts = write_parts(tmp_path, contents)
    target = tmp_path / "out"
    target.write_bytes(b"an earlier output, longer than nothing" * 100000)
    inode = target.stat().st_ino
    gather.concatenate_files(parts, str(target))
    assert target.read_bytes() == b"".join(contents)
    assert target.stat().st_ino == inode


def test_a_failed_copy_is_raised(tmp_path, monkeypatch):
    def full(*args):
        raise OSError(errno.ENOSPC, "no space")
    monkeypatch.setattr(os, "copy_file_range", full)
    parts = write_parts(tmp_path, [b"a\n"])
    with pytest.raises(OSError):
        gather.concatenate_files(parts, str(tmp_path / "out"))
