import pytest

import velmir

HAVE_GC = 1 << 14
BASETYPE = 1 << 10
IMMUTABLETYPE = 1 << 8


def test_tensor_is_a_final_immutable_class_of_the_module():
    cls = velmir.Tensor
    assert cls.__module__ == "velmir"
    assert cls.__name__ == "Tensor"
    assert not cls.__flags__ & BASETYPE
    assert cls.__flags__ & IMMUTABLETYPE
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        cls.extra = 1


def test_tensor_takes_part_in_cyclic_gc_without_dict_or_weakrefs():
    cls = velmir.Tensor
    assert cls.__flags__ & HAVE_GC
    assert "__dict__" not in dir(cls)
    assert cls.__weakrefoffset__ == 0
    assert cls.__dictoffset__ == 0


def test_tensor_has_its_own_hash_refusal_and_compares_by_identity():
    assert velmir.Tensor.__hash__ is not object.__hash__
    assert velmir.Tensor.__eq__ is object.__eq__


def test_tensor_doc_opens_with_the_constructor_signature():
    assert velmir.Tensor.__text_signature__ == (
        "(buffer, dtype, shape, device=None, *, aux_buffers=None, layout=None, quantization=None, "
        "statistics=None, shard=None, extension_type=None)"
    )
    assert "velmir.from_numpy" in velmir.Tensor.__doc__
    assert "velmir.from_torch" in velmir.Tensor.__doc__
