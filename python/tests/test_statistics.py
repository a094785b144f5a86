import math

import pytest

import velmir
from velmir import InvalidDescriptorError, Statistics

FIELDS = ["nnz", "sparsity_ratio", "value_min", "value_max", "value_abs_max", "value_mean", "value_stddev",
          "nm_n", "nm_m", "has_nan", "has_inf"]

RANGE = "value_min, value_max and value_abs_max share one validity bit: supply all three or none"
MOMENTS = "value_mean and value_stddev share one validity bit: supply both or neither"
NM = "nm_n and nm_m share one validity bit: supply both or neither"
NONFINITE = "has_nan and has_inf share one validity bit: supply both or neither"


def fields(stats):
    return {name: getattr(stats, name) for name in FIELDS if getattr(stats, name) is not None}


@pytest.mark.parametrize("kwargs,mask,text", [
    ({}, 0, "Statistics()"),
    ({"nnz": 1024, "value_min": -1.0, "value_max": 1.0, "value_abs_max": 1.0}, 0x05,
     "Statistics(nnz=1024, value_min=-1.0, value_max=1.0, value_abs_max=1.0)"),
    ({"has_nan": False, "has_inf": False}, 0x20, "Statistics(has_nan=False, has_inf=False)"),
    ({"nnz": 3, "has_nan": False, "has_inf": True}, 0x21, "Statistics(nnz=3, has_nan=False, has_inf=True)"),
    ({"sparsity_ratio": float("nan")}, 0x02, "Statistics(sparsity_ratio=float('nan'))"),
    ({"sparsity_ratio": 0.0000001}, 0x02, "Statistics(sparsity_ratio=1e-7)"),
    ({"value_mean": 2.5e20, "value_stddev": float("inf")}, 0x08,
     "Statistics(value_mean=2.5e20, value_stddev=float('inf'))"),
    ({"nm_n": 2, "nm_m": 4, "nnz": 2**64 - 1}, 0x11, "Statistics(nnz=18446744073709551615, nm_n=2, nm_m=4)"),
    # Mask order, not argument order, decides the repr.
    ({"has_inf": True, "has_nan": True, "sparsity_ratio": 0.25, "nnz": None}, 0x22,
     "Statistics(sparsity_ratio=0.25, has_nan=True, has_inf=True)"),
    ({"sparsity_ratio": -0.5}, 0x02, "Statistics(sparsity_ratio=-0.5)"),
])
def test_construction(kwargs, mask, text):
    stats = Statistics(**kwargs)
    assert stats.computed_mask == mask
    given = {k: v for k, v in kwargs.items() if v is not None}
    got = fields(stats)
    assert got.keys() == given.keys()
    for name, value in given.items():
        assert got[name] == value or (math.isnan(got[name]) and math.isnan(value))
        assert type(got[name]) is type(value) or isinstance(value, int) and type(got[name]) is int
    assert repr(stats) == text


def test_ints_count_as_floats_and_flags_read_back_as_bools():
    stats = Statistics(value_min=-1, value_max=2, value_abs_max=2, has_nan=False, has_inf=False)
    assert stats.value_min == -1.0 and type(stats.value_min) is float
    assert stats.has_nan is False and stats.has_inf is False
    assert stats.value_mean is None and stats.nnz is None


@pytest.mark.parametrize("value,text", [
    (1.0, "1.0"), (0.25, "0.25"), (100.0, "100.0"), (-0.0, "-0.0"), (0.0, "0.0"),
    (0.00001, "1e-5"), (0.0001, "0.0001"), (1e16, "1e16"), (9999999999999998.0, "9999999999999998.0"),
    (-1.5e-300, "-1.5e-300"), (5e-324, "5e-324"), (1.7976931348623157e308, "1.7976931348623157e308"),
    (0.1, "0.1"), (123456.789, "123456.789"), (float("-inf"), "float('-inf')"),
])
def test_float_text(value, text):
    assert repr(Statistics(sparsity_ratio=value)) == f"Statistics(sparsity_ratio={text})"


@pytest.mark.parametrize("kwargs,message", [
    ({"value_min": -1.0, "value_max": 1.0}, RANGE),
    ({"value_abs_max": 1.0}, RANGE),
    ({"value_stddev": 1.0}, MOMENTS),
    ({"nm_n": 2}, NM),
    ({"has_inf": True}, NONFINITE),
    # Groups are checked value range first, then moments, then N:M, then NaN/inf.
    ({"has_nan": True, "nm_m": 4, "value_mean": 0.0, "value_max": 1.0}, RANGE),
    ({"has_nan": True, "nm_m": 4, "value_mean": 0.0}, MOMENTS),
    ({"has_nan": True, "nm_m": 4}, NM),
])
def test_incomplete_groups(kwargs, message):
    with pytest.raises(InvalidDescriptorError) as caught:
        Statistics(**kwargs)
    assert caught.value.args == (message,)


@pytest.mark.parametrize("kwargs,exception,argument", [
    ({"nnz": -1}, OverflowError, "nnz"),
    ({"nnz": 2**64}, OverflowError, "nnz"),
    ({"nnz": 1.5}, TypeError, "nnz"),
    ({"nm_n": 256, "nm_m": 1}, OverflowError, "nm_n"),
    ({"value_mean": "1.0", "value_stddev": 1.0}, TypeError, "value_mean"),
    ({"has_nan": 1, "has_inf": True}, TypeError, "has_nan"),
    # Conversion runs before the group checks.
    ({"value_min": 1.0, "has_inf": "yes"}, TypeError, "has_inf"),
])
def test_argument_conversion(kwargs, exception, argument):
    with pytest.raises(exception) as caught:
        Statistics(**kwargs)
    assert caught.value.__notes__ == [f"while processing '{argument}'"]


def test_keyword_only():
    with pytest.raises(TypeError):
        Statistics(3)
    with pytest.raises(TypeError):
        Statistics(count=3)


def test_identity_equality_and_hash():
    a, b = Statistics(), Statistics()
    assert a != b and a == a
    assert {a: 1, b: 2}[b] == 2
    assert hash(a) != hash(b)


def test_frozen_and_final():
    stats = Statistics(nnz=1)
    with pytest.raises(AttributeError):
        stats.nnz = 2
    with pytest.raises(AttributeError):
        stats.other = 1
    with pytest.raises(TypeError):
        type("Sub", (Statistics,), {})
    assert velmir.Statistics.__module__ == "velmir"
