#!/usr/bin/env python3
"""Writes core/tests/float_rounding_vectors.hpp: doubles with their binary16,
bfloat16 and binary32 bit patterns, for the C++ conversion tests.

The expected patterns come from exact rational arithmetic (fractions.Fraction):
each double is rounded to nearest, ties to even, straight from its exact value.
binary16 and binary32 are then checked against NumPy's own float64 conversions,
which are correctly rounded too; bfloat16 has no second oracle. NaNs follow the
rule of the converters: a quiet NaN with the sign and the top fraction bits.

    python3 tools/float_rounding_vectors.py > core/tests/float_rounding_vectors.hpp

The tests never run this script; rerun it only to change the inputs.
"""

import math
import random
import struct
import sys
import warnings
from fractions import Fraction

import numpy

# (exponent bits, fraction bits)
BINARY16 = (5, 10)
BFLOAT16 = (8, 7)
BINARY32 = (8, 23)

RANDOM_SEED = 20240611
RANDOM_COUNT = 3000


def double_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def double_from_bits(bits):
    return struct.unpack("<d", struct.pack("<Q", bits))[0]


def round_exact(x, fmt):
    """The bit pattern of the double x in the format, rounded exactly."""
    exponent_bits, fraction_bits = fmt
    bias = (1 << (exponent_bits - 1)) - 1
    min_exponent = 1 - bias
    infinity = ((1 << exponent_bits) - 1) << fraction_bits
    bits = double_bits(x)
    sign = (bits >> 63) << (exponent_bits + fraction_bits)
    if math.isnan(x):
        payload = (bits & ((1 << 52) - 1)) >> (52 - fraction_bits)
        return sign | infinity | (1 << (fraction_bits - 1)) | payload
    if math.isinf(x):
        return sign | infinity
    magnitude = abs(Fraction(x))
    if magnitude == 0:
        return sign
    log2_floor = math.frexp(abs(x))[1] - 1
    scale = max(log2_floor, min_exponent)
    quantum = Fraction(2) ** (scale - fraction_bits)
    units, remainder = divmod(magnitude, quantum)
    if remainder > quantum / 2 or (remainder == quantum / 2 and units % 2 == 1):
        units += 1
    rounded = units * quantum
    if rounded >= Fraction(2) ** (bias + 1):
        return sign | infinity
    if rounded == 0:
        return sign
    exponent = math.floor(math.log2(rounded))
    if Fraction(2) ** exponent > rounded:
        exponent -= 1
    if exponent < min_exponent:
        field = rounded / Fraction(2) ** (min_exponent - fraction_bits)
        assert field.denominator == 1
        return sign | int(field)
    fraction = rounded / Fraction(2) ** (exponent - fraction_bits) - (1 << fraction_bits)
    assert fraction.denominator == 1
    return sign | ((exponent + bias) << fraction_bits) | int(fraction)


def numpy_patterns(x):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        half = int(numpy.array([x], dtype=numpy.float64).astype(numpy.float16).view(numpy.uint16)[0])
        single = int(numpy.array([x], dtype=numpy.float64).astype(numpy.float32).view(numpy.uint32)[0])
    return half, single


def edge_values():
    p = lambda e: math.ldexp(1.0, e)
    values = [
        0.0, 1.0, 2.0, 0.1, 1 / 3, math.pi, 1e30, 1e40, 1e300, 1e-30, 1e-300,
        # The double-rounding cases: a tie in binary32 that is not one in the double.
        1 + p(-11) + p(-40), 1 + p(-8) + p(-40), 1 + p(-11), 1 + 3 * p(-11), 1 + p(-8), 1 + 3 * p(-8),
        1 + p(-11) - p(-40), 1 + p(-8) - p(-40), 1 + p(-24) + p(-50), 1 + p(-24),
        # binary16 range ends.
        65504.0, 65519.0, 65519.99999999999, 65520.0, 65536.0, p(-14), p(-14) - p(-25), p(-14) - p(-26),
        p(-24), p(-25), p(-25) + p(-60), 3 * p(-26), p(-26), p(-14) - p(-24),
        # bfloat16 and binary32 range ends.
        3.3895313892515355e38, 3.3961775292304172e38, 3.4028234663852886e38, 3.4028235677973366e38,
        p(128), p(-126), p(-133), p(-134), p(-134) + p(-180), p(-149), p(-150), p(-150) + p(-200),
        p(-127) - p(-160), p(-126) - p(-150),
        # Doubles at their own ends.
        5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
        math.inf,
    ]
    values += [-v for v in values]
    values += [double_from_bits(b) for b in (
        0x7FF8000000000000, 0xFFF8000000000000, 0x7FF0000000000001, 0xFFF0000000000001,
        0x7FFFFFFFFFFFFFFF, 0x7FF4000000000000, 0x7FFC000000000000, 0x7FF8000123456789,
        0xFFFABCDEF0123456, 0x7FF0040000000000,
    )]
    return values


def random_values(rng):
    values = []
    for i in range(RANDOM_COUNT):
        kind = i % 4
        if kind == 0:  # any pattern
            values.append(double_from_bits(rng.getrandbits(64)))
        elif kind == 1:  # around binary16's range
            values.append(math.ldexp(1 + rng.random(), rng.randint(-28, 17)) * rng.choice((1, -1)))
        elif kind == 2:  # around bfloat16's and binary32's range
            values.append(math.ldexp(1 + rng.getrandbits(52) / 2**52, rng.randint(-152, 129)) * rng.choice((1, -1)))
        else:  # next to a binary16 or bfloat16 tie
            fraction_bits = rng.choice((10, 7))
            exponent = rng.randint(-20, 15)
            units = rng.getrandbits(fraction_bits) | (1 << fraction_bits)
            tie = math.ldexp(units + 0.5, exponent - fraction_bits)
            nudge = math.ldexp(1.0, exponent - rng.randint(20, 52)) * rng.choice((0, 1, -1))
            values.append(tie + nudge)
    return values


def main():
    values = edge_values() + random_values(random.Random(RANDOM_SEED))
    rows = []
    for x in values:
        half = round_exact(x, BINARY16)
        bfloat = round_exact(x, BFLOAT16)
        single = round_exact(x, BINARY32)
        quiet = not math.isnan(x) or (double_bits(x) >> 51) & 1
        if quiet:
            np_half, np_single = numpy_patterns(x)
            assert (np_half, np_single) == (half, single), (x, hex(np_half), hex(half), hex(np_single), hex(single))
        rows.append(f"    {{0x{double_bits(x):016X}, 0x{half:04X}, 0x{bfloat:04X}, 0x{single:08X}}},")
    out = sys.stdout
    out.write("#pragma once\n")
    out.write("// Written by tools/float_rounding_vectors.py (exact rational rounding, binary16 and\n")
    out.write(f"// binary32 checked against NumPy's conversions; random inputs seeded with {RANDOM_SEED}).\n\n")
    out.write("#include <cstdint>\n\nnamespace velmir::core::testing {\n\n")
    out.write("struct RoundingVector {\n  std::uint64_t input;  // the double's bits\n")
    out.write("  std::uint16_t binary16;\n  std::uint16_t bfloat16;\n  std::uint32_t binary32;\n};\n\n")
    out.write("inline constexpr RoundingVector kRoundingVectors[] = {\n")
    out.write("\n".join(rows))
    out.write("\n};\n\n}  // namespace velmir::core::testing\n")


if __name__ == "__main__":
    main()
