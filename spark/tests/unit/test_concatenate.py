"""The copy of the output's parts into one file on this machine."""

import errno
import fcntl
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


# Parts that end inside a block, on a block's end, inside and on the end of
# the buffer (made two blocks long), and the empty one.
CONTENTS = [
    b"title\n\n",
    b"",
    b"x" * (gather.BLOCK - 7),
    b"y" * (2 * gather.BLOCK),
    b"z" * (3 * gather.BLOCK + 11) + b"\n",
    b"last\n",
]


@pytest.mark.parametrize("direct", [True, False])
def test_parts_go_in_order_into_the_same_file(tmp_path, monkeypatch, direct):
    monkeypatch.setattr(gather, "BUFFER", 2 * gather.BLOCK)
    if not direct:
        # A file system that cannot write around the page cache.
        monkeypatch.setattr(gather, "_set_direct", lambda fd, on: False)
    parts = write_parts(tmp_path, CONTENTS)
    target = tmp_path / "out"
    target.write_bytes(b"an earlier output, longer than nothing" * 100000)
    inode = target.stat().st_ino
    gather.concatenate_files(parts, str(target))
    assert target.read_bytes() == b"".join(CONTENTS)
    assert target.stat().st_ino == inode


def test_a_platform_without_direct_writes_goes_through_the_cache(tmp_path, monkeypatch):
    monkeypatch.setattr(gather, "BUFFER", 2 * gather.BLOCK)
    monkeypatch.delattr(os, "O_DIRECT")
    parts = write_parts(tmp_path, CONTENTS)
    gather.concatenate_files(parts, str(tmp_path / "out"))
    assert (tmp_path / "out").read_bytes() == b"".join(CONTENTS)


def test_a_write_refused_after_the_flag_was_taken_goes_through_the_cache(tmp_path, monkeypatch):
    monkeypatch.setattr(gather, "BUFFER", 2 * gather.BLOCK)
    write = os.write

    def refuse_direct(fd, data):
        if os.O_DIRECT & fcntl.fcntl(fd, fcntl.F_GETFL):
            raise OSError(errno.EINVAL, "invalid argument")
        return write(fd, data)

    monkeypatch.setattr(os, "write", refuse_direct)
    parts = write_parts(tmp_path, CONTENTS)
    gather.concatenate_files(parts, str(tmp_path / "out"))
    assert (tmp_path / "out").read_bytes() == b"".join(CONTENTS)


def test_a_failed_write_is_raised(tmp_path, monkeypatch):
    def full(*args):
        raise OSError(errno.ENOSPC, "no space")

    monkeypatch.setattr(os, "write", full)
    parts = write_parts(tmp_path, [b"a\n"])
    with pytest.raises(OSError) as raised:
        gather.concatenate_files(parts, str(tmp_path / "out"))
    assert raised.value.errno == errno.ENOSPC
