/*
 * Turns Python byte data into an owned vector and turns a user's text into a quoted literal for
 * error messages. The two functions are independent and keep no state.
 */
#include "model/layout/layout_arguments.hpp"

#include <fmt/format.h>

namespace velmir::py {

std::vector<std::uint8_t> py_to_byte_vector(PyObject* object) {
  if (PyBytes_Check(object)) {
    char* data = nullptr;
    Py_ssize_t size = 0;
    // The pointer belongs to the Python object, so the bytes are copied out before returning.
    checked(PyBytes_AsStringAndSize(object, &data, &size));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    return {bytes, bytes + size};
  }
  if (PyByteArray_Check(object)) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(object));
    return {bytes, bytes + PyByteArray_Size(object)};
  }
  return py_to_ints<std::uint8_t>(object);
}

std::string string_literal(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\u{{{:x}}}", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      // U+0080-U+009F, the C1 controls, are 0xC2 0x80-0x9F in UTF-8.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '"';
  return out;
}

}  // namespace velmir::py
