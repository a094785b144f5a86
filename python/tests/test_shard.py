import pytest

from velmir import InvalidDescriptorError, Shard


@pytest.mark.parametrize("parent,offset,text", [
    ([1024, 512], [512, 0], "Shard(parent_shape=[1024, 512], shard_offset=[512, 0])"),
    ((), [], "Shard(parent_shape=[], shard_offset=[])"),
    (range(3), (True, 0, 2**64 - 1), "Shard(parent_shape=[0, 1, 2], shard_offset=[1, 0, 18446744073709551615])"),
    # No bound between offset and shape is checked here.
    ([4], [9], "Shard(parent_shape=[4], shard_offset=[9])"),
])
def test_construction(parent, offset, text):
    shard = Shard(parent, offset)
    assert shard.parent_shape == tuple(int(x) for x in parent)
    assert shard.shard_offset == tuple(int(x) for x in offset)
    assert type(shard.parent_shape) is tuple
    assert repr(shard) == text
    assert repr(Shard(shard_offset=offset, parent_shape=parent)) == text


def test_lengths_must_match():
    with pytest.raises(InvalidDescriptorError) as caught:
        Shard([2, 3], [0])
    assert caught.value.args == ("invalid shape or stride: shard: parent_shape.len() (2) != shard_offset.len() (1)",)


@pytest.mark.parametrize("args,exception,argument", [
    (("ab", [0, 0]), TypeError, "parent_shape"),
    (([0, 0], "ab"), TypeError, "shard_offset"),
    ((5, [0]), TypeError, "parent_shape"),
    (([1, None], [0, 0]), TypeError, "parent_shape"),
    (([1, -1], [0, 0]), OverflowError, "parent_shape"),
    (([1], [2**64]), OverflowError, "shard_offset"),
])
def test_argument_conversion(args, exception, argument):
    with pytest.raises(exception) as caught:
        Shard(*args)
    assert caught.value.__notes__ == [f"while processing '{argument}'"]


def test_arguments_are_required():
    with pytest.raises(TypeError):
        Shard([1])


def test_identity_equality_frozen_final():
    a, b = Shard([1], [0]), Shard([1], [0])
    assert a != b and len({a, b}) == 2
    with pytest.raises(AttributeError):
        a.parent_shape = (2,)
    with pytest.raises(TypeError):
        type("Sub", (Shard,), {})
