"""The reckoning of memory: what a task can count on, and the choices made
from it, in numbers."""

from natjoin_spark import budget
from natjoin_spark.budget import TableSize

MIB = 1 << 20


def test_tasks_that_share_a_heap():
    assert budget.concurrent_tasks("local[*]", 8, None, 1, 3) == 8
    assert budget.concurrent_tasks("local[2]", 8, None, 1, 3) == 2
    assert budget.concurrent_tasks("local[3,2]", 8, None, 1, 3) == 3
    assert budget.concurrent_tasks("local", 8, None, 1, 3) == 1
    # An executor of 4 cores, 2 for each task; cores not set: the
    # application's.
    assert budget.concurrent_tasks("spark://h:7077", 8, 4, 2, 6) == 2
    assert budget.concurrent_tasks("yarn", 8, None, 1, 6) == 6


def test_what_a_task_can_count_on():
    assert budget.memory_bytes("512m") == 512 * MIB
    assert budget.memory_bytes("2g") == 2048 * MIB
    assert budget.memory_bytes("1048576") == MIB
    # 512 MiB on two cores: 64 MiB a task, 32 of them for the tables sent
    # whole; 1 GiB: 217 MiB.
    small = budget.task_memory(512 * MIB, 0.6, 2)
    assert small == int(212 * MIB * 0.6) // 2
    assert budget.broadcast_limit(small) == small // 2
    assert budget.task_memory(1024 * MIB, 0.6, 2) // MIB == 217
    assert budget.task_memory(200 * MIB, 0.6, 1) == 0


def test_tables_sent_whole_fit_in_what_the_ones_before_left():
    limit = budget.broadcast_limit(budget.task_memory(512 * MIB, 0.6, 2))
    short = TableSize(rows=100_000, text_bytes=2_000_000)
    assert budget.sent_whole([TableSize(800_000, 16_000_000)], limit) == [False]
    # Two tables of 100,000 short rows fit, a third does not; a small one
    # after it still does.
    assert budget.sent_whole([short, short, short, TableSize(10, 100)], limit) == [
        True,
        True,
        False,
        True,
    ]
    assert budget.sent_whole([short], 0) == [False]


def test_hash_joins_need_memory_and_small_parts():
    assert budget.hash_join_limits(100 * MIB, 64 * MIB) is None
    memory = budget.task_memory(1024 * MIB, 0.6, 2)
    assert budget.hash_join_limits(memory, 64 * MIB) == (memory // 4, memory // 4)
    assert budget.hash_join_limits(memory, MIB) == (MIB, memory // 4)


def test_tasks_that_sort_the_result():
    memory = 64 * MIB
    few = [TableSize(1000, 20_000), TableSize(100, 2_000)]
    assert budget.order_tasks(few, memory, 4) == 4
    many = [TableSize(100_000_000, 2_000_000_000), TableSize(100, 2_000)]
    count = budget.order_tasks(many, memory, 4)
    rows = 4 * 100_000_000
    need = budget.sorted_bytes(int(rows * (20 + 2 + 20 + 2)), rows, 3)
    assert count == need // (memory // 2) + 1 and count > 4
    assert budget.order_tasks(many, 1, 4) == budget.MAX_ORDER_TASKS
