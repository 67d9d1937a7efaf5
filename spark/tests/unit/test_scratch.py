"""Scratch directories beside an output: a live run's is locked and left,
an ended run's is removed, and one that cannot be told of is named."""

import fcntl
import os

import pytest

from natjoin_spark import scratch

TAG = scratch.output_tag("out.txt")


def made_by_a_run(directory, tag=TAG):
    """A scratch directory as a run leaves it when it is killed: its lock
    file there, locked by nobody."""
    path = directory / scratch.scratch_name(tag)
    (path / "parts").mkdir(parents=True)
    (path / scratch.LOCK).write_bytes(b"")
    return path


def test_a_claimed_scratch_is_locked_until_removed(tmp_path):
    mine = scratch.claim(str(tmp_path), TAG)
    assert os.listdir(tmp_path) == [os.path.basename(mine.path)]
    with open(os.path.join(mine.path, scratch.LOCK)) as f:
        with pytest.raises(BlockingIOError):
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
    mine.remove()
    assert os.listdir(tmp_path) == []


def test_ended_runs_scratch_goes_live_ones_stays(tmp_path):
    mine = scratch.claim(str(tmp_path), TAG)
    ended = made_by_a_run(tmp_path)
    live = made_by_a_run(tmp_path)
    other_output = made_by_a_run(tmp_path, scratch.output_tag("other.txt"))
    unlocked = made_by_a_run(tmp_path)
    os.remove(unlocked / scratch.LOCK)
    with open(live / scratch.LOCK) as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        unsure = scratch.sweep(str(tmp_path), TAG)
    assert unsure == [str(unlocked)]
    assert not ended.exists()
    assert live.exists() and other_output.exists() and unlocked.exists()
    assert os.path.isdir(mine.path)
    mine.remove()


def test_without_locks_nothing_is_removed(tmp_path, monkeypatch):
    def no_locks(fd, operation):
        raise OSError(95, "operation not supported")

    monkeypatch.setattr(fcntl, "flock", no_locks)
    mine = scratch.claim(str(tmp_path), TAG)
    # Unlocked, it has no lock file that would tell others it has ended.
    assert mine.lock is None and os.listdir(mine.path) == []
    ended = made_by_a_run(tmp_path)
    assert sorted(scratch.sweep(str(tmp_path), TAG)) == sorted([mine.path, str(ended)])
    assert ended.exists()
    mine.remove()
    assert not os.path.exists(mine.path)
