"""The plan of a left-to-right fold, from the tables' headers alone."""

from natjoin_spark.header import Header
from natjoin_spark.plan import plan_fold, runs


def test_runs_of_positions():
    assert runs([]) == []
    assert runs([0, 1, 2, 5, 7, 8]) == [(0, 2), (5, 5), (7, 8)]


def test_a_shared_attribute_is_compared_and_not_added():
    emp = Header(10, b"emp", [(b"id", 0), (b"name", 10), (b"dept", 0)])
    dept = Header(20, b"dept", [(b"dept", 0), (b"title", 12)])
    attrs, steps = plan_fold([emp, dept])
    assert attrs == [(b"id", 0), (b"name", 10), (b"dept", 0), (b"title", 12)]
    assert len(steps) == 1
    assert steps[0].right == 1
    assert steps[0].right_keys == [0]
    assert steps[0].left_keys == [(0, 2)]
    assert steps[0].added == [1]


def test_attributes_are_the_same_only_with_the_same_width():
    attrs, steps = plan_fold([Header(30, b"t", [(b"a", 0)]), Header(40, b"u", [(b"a", 5)])])
    assert attrs == [(b"a", 0), (b"a", 5)]
    assert steps[0].right_keys == [] and steps[0].added == [0]


def test_a_key_goes_back_to_the_table_an_attribute_was_first_seen_in():
    t1 = Header(50, b"t1", [(b"a", 0), (b"c", 0)])
    t2 = Header(60, b"t2", [(b"a", 0), (b"b", 0)])
    t3 = Header(70, b"t3", [(b"b", 0), (b"c", 0)])
    attrs, steps = plan_fold([t1, t2, t3])
    assert attrs == [(b"a", 0), (b"c", 0), (b"b", 0)]
    assert steps[1].left_keys == [(1, 1), (0, 1)]
    assert steps[1].added == []


def test_repeated_attributes():
    # The left table's first column of a name is the one compared; a right
    # table's own repeated attribute that the left lacks is added each time.
    left = Header(80, b"l", [(b"a", 0), (b"a", 0)])
    right = Header(90, b"r", [(b"a", 0), (b"b", 0), (b"b", 0)])
    attrs, steps = plan_fold([left, right])
    assert attrs == [(b"a", 0), (b"a", 0), (b"b", 0), (b"b", 0)]
    assert steps[0].left_keys == [(0, 0)]
    assert steps[0].added == [1, 2]


def test_left_segments_join_adjacent_columns_of_one_table():
    _, steps = plan_fold(
        [
            Header(100, b"t", [(b"a", 0), (b"b", 0), (b"c", 0)]),
            Header(110, b"u", [(b"a", 0), (b"b", 0), (b"c", 0)]),
        ]
    )
    assert steps[0].left_segments() == [(0, 0, 2)]
