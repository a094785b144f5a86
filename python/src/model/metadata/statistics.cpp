#include "model/metadata/metadata.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "binding/args.hpp"
#include "binding/convert.hpp"
#include "binding/exceptions.hpp"

namespace velmir::py {
namespace {

std::string_view shortest(std::array<char, 64>& buffer, double value, std::chars_format format) {
  const auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
  return {buffer.data(), static_cast<std::size_t>(done.ptr - buffer.data())};
}

// "2.5e+20" as "2.5e20", "1e-05" as "1e-5".
std::string compact_exponent(std::string_view text) {
  const std::size_t e = text.find('e');
  std::string out(text.substr(0, e + 1));
  std::size_t digits = e + 1;
  if (text[digits] == '-') out += '-';
  if (text[digits] == '-' || text[digits] == '+') ++digits;
  while (digits + 1 < text.size() && text[digits] == '0') ++digits;
  out += text.substr(digits);
  return out;
}

// The text of one 64-bit float in metadata reprs, Python-evaluable: "float('nan')",
// "float('inf')", "float('-inf')"; otherwise the shortest digits that read back as
// `value`, exponential ("1e-5", "2.5e20") for a non-zero magnitude below 1e-4 or
// from 1e16 up, else plain with a point ("1.0", "0.25").
std::string float_repr(double value) {
  if (std::isnan(value)) return "float('nan')";
  if (std::isinf(value)) return value > 0 ? "float('inf')" : "float('-inf')";
  std::array<char, 64> buffer;
  const double magnitude = std::fabs(value);
  if (magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) {
    return compact_exponent(shortest(buffer, value, std::chars_format::scientific));
  }
  std::string out(shortest(buffer, value, std::chars_format::fixed));
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

using core::Statistics;

constexpr Param kStatisticsParams[] = {
    {"nnz", Presence::NoneIsAbsent, true},           {"sparsity_ratio", Presence::NoneIsAbsent, true},
    {"value_min", Presence::NoneIsAbsent, true},     {"value_max", Presence::NoneIsAbsent, true},
    {"value_abs_max", Presence::NoneIsAbsent, true}, {"value_mean", Presence::NoneIsAbsent, true},
    {"value_stddev", Presence::NoneIsAbsent, true},  {"nm_n", Presence::NoneIsAbsent, true},
    {"nm_m", Presence::NoneIsAbsent, true},          {"has_nan", Presence::NoneIsAbsent, true},
    {"has_inf", Presence::NoneIsAbsent, true},
};
constexpr Signature kStatistics{"Statistics", kStatisticsParams};

// The mask bit of a group whose fields must come together: 0 when none is given.
template <class... Fields>
std::uint32_t group_bit(std::uint32_t bit, const char* refusal, const std::optional<Fields>&... fields) {
  const int given = (int{fields.has_value()} + ...);
  if (given == 0) return 0;
  if (given != sizeof...(Fields)) raise(ExceptionClass::InvalidDescriptorError, refusal);
  return bit;
}

Ref statistics_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
  const auto bound = Arguments::bind(kStatistics, args, kwargs);
  const auto nnz = bound.convert_optional(0, py_to_int<std::uint64_t>);
  const auto sparsity_ratio = bound.convert_optional(1, py_to_real);
  const auto value_min = bound.convert_optional(2, py_to_real);
  const auto value_max = bound.convert_optional(3, py_to_real);
  const auto value_abs_max = bound.convert_optional(4, py_to_real);
  const auto value_mean = bound.convert_optional(5, py_to_real);
  const auto value_stddev = bound.convert_optional(6, py_to_real);
  const auto nm_n = bound.convert_optional(7, py_to_int<std::uint8_t>);
  const auto nm_m = bound.convert_optional(8, py_to_int<std::uint8_t>);
  const auto has_nan = bound.convert_optional(9, py_to_bool_strict);
  const auto has_inf = bound.convert_optional(10, py_to_bool_strict);

  Statistics s;
  s.computed_mask = (nnz ? Statistics::kNnz : 0) | (sparsity_ratio ? Statistics::kSparsityRatio : 0);
  s.computed_mask |= group_bit(Statistics::kValueRange,
                               "value_min, value_max and value_abs_max share one validity bit: supply all three or none",
                               value_min, value_max, value_abs_max);
  s.computed_mask |= group_bit(Statistics::kValueMoments,
                               "value_mean and value_stddev share one validity bit: supply both or neither",
                               value_mean, value_stddev);
  s.computed_mask |= group_bit(Statistics::kNmSparsity,
                               "nm_n and nm_m share one validity bit: supply both or neither", nm_n, nm_m);
  s.computed_mask |= group_bit(Statistics::kNonFinite,
                               "has_nan and has_inf share one validity bit: supply both or neither", has_nan, has_inf);
  s.nnz = nnz.value_or(0);
  s.sparsity_ratio = sparsity_ratio.value_or(0.0);
  s.value_min = value_min.value_or(0.0);
  s.value_max = value_max.value_or(0.0);
  s.value_abs_max = value_abs_max.value_or(0.0);
  s.value_mean = value_mean.value_or(0.0);
  s.value_stddev = value_stddev.value_or(0.0);
  s.nm_n = nm_n.value_or(0);
  s.nm_m = nm_m.value_or(0);
  s.has_nan = has_nan.value_or(false);
  s.has_inf = has_inf.value_or(false);
  return statistics_to_py(s);
}

// One field of the table below: its name, validity bit, and how it reads and prints.
struct Field {
  const char* name;
  std::uint32_t bit;
  Ref (*to_py)(const Statistics&);
  std::string (*text)(const Statistics&);
};

template <auto member>
Ref real_field(const Statistics& s) {
  return real_to_py(s.*member);
}
template <auto member>
std::string real_text(const Statistics& s) {
  return float_repr(s.*member);
}
template <auto member>
Ref int_field(const Statistics& s) {
  return uint_to_py(s.*member);
}
template <auto member>
std::string int_text(const Statistics& s) {
  return fmt::format("{}", s.*member);
}
template <auto member>
Ref bool_field(const Statistics& s) {
  return bool_to_py(s.*member);
}
template <auto member>
std::string bool_text(const Statistics& s) {
  return s.*member ? "True" : "False";
}

template <auto member>
constexpr Field real(const char* name, std::uint32_t bit) {
  return {name, bit, real_field<member>, real_text<member>};
}
template <auto member>
constexpr Field integer(const char* name, std::uint32_t bit) {
  return {name, bit, int_field<member>, int_text<member>};
}
template <auto member>
constexpr Field flag(const char* name, std::uint32_t bit) {
  return {name, bit, bool_field<member>, bool_text<member>};
}

// In repr and property order.
constexpr Field kFields[] = {
    integer<&Statistics::nnz>("nnz", Statistics::kNnz),
    real<&Statistics::sparsity_ratio>("sparsity_ratio", Statistics::kSparsityRatio),
    real<&Statistics::value_min>("value_min", Statistics::kValueRange),
    real<&Statistics::value_max>("value_max", Statistics::kValueRange),
    real<&Statistics::value_abs_max>("value_abs_max", Statistics::kValueRange),
    real<&Statistics::value_mean>("value_mean", Statistics::kValueMoments),
    real<&Statistics::value_stddev>("value_stddev", Statistics::kValueMoments),
    integer<&Statistics::nm_n>("nm_n", Statistics::kNmSparsity),
    integer<&Statistics::nm_m>("nm_m", Statistics::kNmSparsity),
    flag<&Statistics::has_nan>("has_nan", Statistics::kNonFinite),
    flag<&Statistics::has_inf>("has_inf", Statistics::kNonFinite),
};

template <std::size_t index>
Ref field_or_none(const Statistics& s) {
  const Field& field = kFields[index];
  if ((s.computed_mask & field.bit) == 0) return Ref::borrow(Py_None);
  return field.to_py(s);
}

Ref repr_of(PyObject* self) {
  const Statistics& s = statistics_class.value(self);
  std::string text = "Statistics(";
  const char* separator = "";
  for (const Field& field : kFields) {
    if ((s.computed_mask & field.bit) == 0) continue;
    text += fmt::format("{}{}={}", separator, field.name, field.text(s));
    separator = ", ";
  }
  return str_to_py(text + ")");
}

template <std::size_t index>
constexpr PyGetSetDef field_property(const char* doc) {
  return property<Statistics, statistics_class, field_or_none<index>>(kFields[index].name, doc);
}

PyGetSetDef statistics_properties[] = {
    field_property<0>("The number of non-zero elements, or None."),
    field_property<1>("The fraction of zero elements, or None."),
    field_property<2>("The smallest value, or None."),
    field_property<3>("The largest value, or None."),
    field_property<4>("The largest magnitude, or None."),
    field_property<5>("The mean value, or None."),
    field_property<6>("The standard deviation, or None."),
    field_property<7>("N of an N:M structured sparsity pattern, or None."),
    field_property<8>("M of an N:M structured sparsity pattern, or None."),
    field_property<9>("Whether a NaN occurs, or None."),
    field_property<10>("Whether an infinity occurs, or None."),
    property<Statistics, statistics_class, [](const Statistics& s) { return uint_to_py(s.computed_mask); }>(
        "computed_mask", "The validity bits, one per group of fields."),
    {},
};

PyType_Slot statistics_slots[] = {
    {Py_tp_doc, const_cast<char*>(
                    "Statistics(*, nnz=None, sparsity_ratio=None, value_min=None, value_max=None, "
                    "value_abs_max=None, value_mean=None, value_stddev=None, nm_n=None, nm_m=None, has_nan=None, "
                    "has_inf=None)\n--\n\n"
                    "Precomputed facts about a tensor's values. Fields that share a validity bit are given\n"
                    "together; a field not given reads as None.")},
    {Py_tp_new, reinterpret_cast<void*>(entry<&statistics_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(entry<&repr_of>)},
    {Py_tp_getset, statistics_properties},
    {},
};

PyType_Spec statistics_spec{"velmir.Statistics", 0, 0, kFinalImmutable, statistics_slots};

}  // namespace

ValueClass<Statistics> statistics_class(statistics_spec);

}  // namespace velmir::py
