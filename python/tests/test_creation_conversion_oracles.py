"""float16 and bfloat16 elements from doubles, through velmir.full, against two
oracles: exact rational rounding (fractions) and NumPy's float64 -> float16 cast,
which rounds once, correctly."""

import math
import random
import struct
from fractions import Fraction

import numpy as np
import pytest

import velmir
from creation_support import data_bytes

# (precision including the hidden bit, minimum normal exponent, exponent bits)
FORMATS = {"float16": (11, -14, 5), "bfloat16": (8, -126, 8)}


def oracle_bits(value, name):
    """Round-to-nearest-even of the exact value of a finite double."""
    precision, emin, exponent_bits = FORMATS[name]
    fraction_bits = precision - 1
    sign = 0x8000 if math.copysign(1.0, value) < 0 else 0
    exact = abs(Fraction(value))
    if exact == 0:
        return sign
    # Units of the last place: the subnormal quantum below the normal range.
    exponent = max(math.floor(math.log2(exact)), emin)
    if Fraction(2) ** exponent > exact:  # log2 may round up at a power of two
        exponent -= 1
        exponent = max(exponent, emin)
    while Fraction(2) ** (exponent + 1) <= exact:
        exponent += 1
    quantum = Fraction(2) ** (exponent - fraction_bits)
    units, remainder = divmod(exact, quantum)
    units = int(units)
    if remainder * 2 > quantum or (remainder * 2 == quantum and units % 2 == 1):
        units += 1
    max_exponent = 2 ** (exponent_bits - 1) - 1
    if exponent < emin or units < 2 ** fraction_bits:  # subnormal
        return sign | units
    if units == 2 ** precision:  # rounding carried into the next binade
        units //= 2
        exponent += 1
    if exponent > max_exponent:
        return sign | ((2 ** exponent_bits - 1) << fraction_bits)
    biased = exponent + max_exponent
    return sign | (biased << fraction_bits) | (units - 2 ** fraction_bits)


def velmir_bits(value, name):
    return struct.unpack("<H", data_bytes(velmir.full([1], value, dtype=getattr(velmir, name))))[0]


def edge_values(name):
    precision, emin, exponent_bits = FORMATS[name]
    max_exponent = 2 ** (exponent_bits - 1) - 1
    largest = (2 - 2.0 ** (1 - precision)) * 2.0 ** max_exponent
    smallest_subnormal = 2.0 ** (emin - precision + 1)
    ulp_at_one = 2.0 ** (1 - precision)
    values = [0.0, -0.0, 1.0, -1.0, largest, -largest, 2.0 ** emin, smallest_subnormal, 5e-324, 1e-300,
              1e300, -1e300, 1.7976931348623157e308]
    # Ties and their neighbours: at one, at the top, in the subnormal range and at its bottom.
    for base, ulp in ((1.0, ulp_at_one), (largest, largest * ulp_at_one / 2), (2.0 ** emin, smallest_subnormal),
                      (0.0, smallest_subnormal), (3 * smallest_subnormal, smallest_subnormal)):
        for steps in (0.5, 1.5, 2.5):
            tie = base + steps * ulp
            values += [tie, math.nextafter(tie, math.inf), math.nextafter(tie, -math.inf), -tie]
    # Just above a tie by a bit the binary32 pattern cannot hold.
    values += [1 + ulp_at_one / 2 + 2.0 ** -40, 1 + ulp_at_one / 2 - 2.0 ** -40, 1 + ulp_at_one * 1.5 + 2.0 ** -45]
    # Where rounding overflows into infinity, and where it stays finite.
    values += [largest + largest * ulp_at_one / 4, math.nextafter(largest + largest * ulp_at_one / 4, 0)]
    return values


def random_doubles(seed, count):
    rng = random.Random(seed)
    values = []
    for _ in range(count):
        bits = rng.getrandbits(64)
        value = struct.unpack("<d", struct.pack("<Q", bits))[0]
        if math.isfinite(value):
            values.append(value)
        # Doubles of the magnitudes where the formats live.
        values.append(rng.uniform(-1, 1) * 2.0 ** rng.randint(-150, 130))
    return values


@pytest.mark.parametrize("name,seed", [("float16", 16), ("bfloat16", 8)])
def test_against_exact_rational_rounding(name, seed):
    values = edge_values(name) + random_doubles(seed, 1500)
    for value in values:
        assert velmir_bits(value, name) == oracle_bits(value, name), (name, value.hex())


def test_float16_against_numpy():
    values = np.array(edge_values("float16") + random_doubles(7, 1500)
                      + [math.inf, -math.inf], dtype=np.float64)
    with np.errstate(over="ignore"):
        expected = values.astype(np.float16).view(np.uint16)
    for value, bits in zip(values, expected):
        assert velmir_bits(float(value), "float16") == int(bits), float(value).hex()


@pytest.mark.parametrize("name,infinity", [("float16", 0x7C00), ("bfloat16", 0x7F80)])
def test_infinities_and_nans(name, infinity):
    assert velmir_bits(math.inf, name) == infinity
    assert velmir_bits(-math.inf, name) == 0x8000 | infinity
    for nan_bits in (0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0x7FF4_2000_0000_0000):
        nan = struct.unpack("<d", struct.pack("<Q", nan_bits))[0]
        bits = velmir_bits(nan, name)
        assert bits & 0x7FFF & infinity == infinity and bits & ~infinity & 0x7FFF != 0, hex(bits)
        assert bits >> 15 == nan_bits >> 63


def test_bfloat16_nan_keeps_the_top_fraction_bits_and_is_quiet():
    for nan_bits in (0x7FF0000000000001, 0x7FF4200000000000, 0xFFFFE00000000000):
        nan = struct.unpack("<d", struct.pack("<Q", nan_bits))[0]
        sign = (nan_bits >> 48) & 0x8000
        top_seven = (nan_bits >> 45) & 0x7F
        assert velmir_bits(nan, "bfloat16") == sign | 0x7F80 | top_seven | 0x40


def test_the_issue_vectors():
    assert data_bytes(velmir.full([1], 1 + 2**-11 + 2**-40, dtype=velmir.float16)) == bytes.fromhex("013c")
    assert data_bytes(velmir.full([1], 1 + 2**-8 + 2**-40, dtype=velmir.bfloat16)) == bytes.fromhex("813f")
