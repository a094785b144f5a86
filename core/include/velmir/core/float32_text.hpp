#pragma once
// 32-bit floats as users type and read them: rounding a 64-bit value to the
// nearest 32-bit one, and the shortest decimal that reads back as the same float.

#include <string>

namespace velmir::core {

// Round to nearest, ties to even; a value past the largest finite float by half
// a unit or more becomes an infinity of its sign. NaN stays NaN.
float round_to_float32(double value);

// The shortest decimal text that reads back as `value`, positional, never with
// an exponent, and without a fractional part for whole numbers: "0.02", "2",
// "-1.5", "0.0000001". Infinities and NaN print as "inf", "-inf" and "nan".
std::string float32_positional_text(float value);

}  // namespace velmir::core
