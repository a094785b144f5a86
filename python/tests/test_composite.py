import sys

import pytest

import velmir

F32 = velmir.float32


def piece(shape, parent=None, offset=None, dtype=F32):
    count = 1
    for n in shape:
        count *= n
    shard = velmir.Shard(parent, offset) if parent is not None else None
    return velmir.Tensor(bytes(4 * count), dtype, shape, shard=shard)


def halves():
    return piece([8, 4], [8, 8], [0, 0]), piece([8, 4], [8, 8], [0, 4])


def group(members, shape=(4,)):
    return velmir.Composite("group", shape=list(shape), dtype=F32, members=members)


def test_partition_of_two_halves():
    a, b = halves()
    c = velmir.Composite("partition", shape=[8, 8], dtype=F32, members=[a, b])
    assert c.member_count == 2
    assert c.ndim == 2
    assert c.shape == (8, 8)
    assert c.dtype is F32
    assert c.layout == velmir.CompositeLayout("partition", 2)
    assert c.layout.composition_rule == "partition"
    assert c.member_roles == (None, None)
    assert c.members[0] is a and c.members[1] is b
    assert repr(c) == "velmir.Composite(rule='partition', shape=(8, 8), members=[Tensor, Tensor])"
    assert c.descriptor.layout == c.layout
    assert c.descriptor.shape == (8, 8)


@pytest.mark.parametrize("offsets,text", [
    ([[0, 0], [0, 2]], "partition composite: member 0 and member 1 boxes overlap"),
    ([[0, 0], [0, 0]], "partition composite: member 0 and member 1 boxes overlap"),
    ([[0, 0]], "partition composite: member boxes do not exactly cover the head's index space (gap detected)"),
])
def test_partition_rules_are_refused_without_a_prefix(offsets, text):
    members = [piece([8, 4], [8, 8], o) for o in offsets]
    with pytest.raises(velmir.InvalidDescriptorError) as info:
        velmir.Composite("partition", shape=[8, 8], dtype=F32, members=members)
    assert str(info.value) == text


def test_overlay_fills_in_roles_and_leaves_the_members_alone():
    a, b = piece([4], [4], [0]), piece([4], [4], [0])
    before = a.descriptor
    with pytest.raises(ValueError):
        velmir.Composite("overlay", shape=[4], dtype=F32, members=[a, b])
    c = velmir.Composite("overlay", shape=[4], dtype=F32, members=[a, b], combine_op="add")
    assert c.member_roles == ("base", "correction")
    assert c.layout.combine_op == "add"
    assert a.descriptor == before


@pytest.mark.parametrize("rule,combine_op", [("group", "add"), ("stack", None), ("Group", None), ("overlay", "sum")])
def test_bad_rules_are_value_errors(rule, combine_op):
    with pytest.raises(ValueError):
        velmir.Composite(rule, shape=[4], dtype=F32, members=[piece([4])], combine_op=combine_op)


def test_dynamic_dimension_names_the_constructor():
    with pytest.raises(velmir.InvalidDescriptorError, match=r"^velmir\.Composite\(\) cannot take a dynamic dimension"):
        velmir.Composite("group", shape=[4, None], dtype=F32, members=[piece([4])])


def test_member_kinds_are_checked_after_rule_and_shape():
    t = piece([4])
    with pytest.raises(TypeError) as info:
        group([t, 3])
    assert str(info.value) == "members[1] must be a velmir.Tensor or a velmir.Composite, got int"
    with pytest.raises(ValueError):
        velmir.Composite("stack", shape=[4], dtype=F32, members=[t, 3])
    with pytest.raises(velmir.InvalidDescriptorError):
        velmir.Composite("group", shape=[None], dtype=F32, members=[t, 3])


@pytest.mark.parametrize("kwargs,argument", [
    ({"composition_rule": 1}, "composition_rule"),
    ({"shape": "ab"}, "shape"),
    ({"dtype": "float32"}, "dtype"),
    ({"members": 5}, "members"),
    ({"combine_op": 2}, "combine_op"),
])
def test_argument_conversion_notes_the_argument(kwargs, argument):
    arguments = {"composition_rule": "group", "shape": [4], "dtype": F32, "members": [piece([4])], **kwargs}
    with pytest.raises(TypeError) as info:
        velmir.Composite(**arguments)
    assert info.value.__notes__ == [f"while processing '{argument}'"]


def test_extension_dtype_is_refused_as_a_head():
    with pytest.raises(velmir.InvalidDescriptorError, match=r"^invalid composite head: "):
        velmir.Composite("group", shape=[4], dtype=velmir.Dtype.from_tag(0xF2), members=[piece([4])])


def test_repr_lists_two_levels_of_members():
    inner = group([piece([4])])
    middle = group([inner, piece([4])])
    top = group([middle])
    assert repr(top) == (
        "velmir.Composite(rule='group', shape=(4,), members=["
        "velmir.Composite(rule='group', shape=(4,), members=["
        "velmir.Composite(rule='group', shape=(4,), members=[\u2026]), Tensor])])"
    )
    assert repr(group([], shape=())) == "velmir.Composite(rule='group', shape=(), members=[])"


def test_equality_compares_descriptors_not_bytes():
    a = velmir.Tensor(bytes(16), F32, [4])
    b = velmir.Tensor(b"\x01" * 16, F32, [4])
    assert group([a]) == group([b])
    assert not (group([a]) != group([b]))
    assert group([a]) != group([a, a])
    assert group([group([a])]) == group([group([b])])
    assert group([group([a])]) != group([a])
    assert group([a]) != a
    assert (group([a]) == 3) is False


def test_unhashable_and_unordered():
    c = group([piece([4])])
    with pytest.raises(TypeError, match="unhashable type: 'Composite'"):
        hash(c)
    with pytest.raises(TypeError):
        c < c  # noqa: B015


def test_nesting_is_bounded_by_the_writers_limit():
    c = group([piece([4])])
    for _ in range(63):
        c = group([c])
    assert repr(c).endswith("members=[\u2026])])])")
    with pytest.raises(velmir.InvalidDescriptorError) as info:
        group([c])
    assert str(info.value) == "composite nesting too deep: exceeded limit of 64"


def test_members_are_held_strongly():
    t = piece([4])
    before = sys.getrefcount(t)
    c = group([t, t])
    assert sys.getrefcount(t) == before + 2
    del c
    assert sys.getrefcount(t) == before


def test_class_is_final():
    with pytest.raises(TypeError):
        type("Sub", (velmir.Composite,), {})
    assert velmir.Composite.__module__ == "velmir"
    assert velmir.Composite.__text_signature__ == "(composition_rule, *, shape, dtype, members, combine_op=None)"
