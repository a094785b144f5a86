/*
 * Builds the io errors and turns them into text. A factory stores a kind with up to three numbers
 * and a text; display looks up the kind's row in one constant table and formats those fields with
 * its pattern. Names and keys that came from input are printed through quote_debug, which escapes
 * what would not show. The table is indexed by the enumerator's value, so its rows must follow the
 * order of ErrorKind, which is checked at compile time.
 */
#include "velmir/io/error.hpp"

#include <ostream>

#include "utf8.hpp"

namespace velmir::io {
namespace {

struct ErrorSpec {
  ErrorKind kind;
  std::string_view name;
  // Arguments: {0} {1} {2} the numeric fields, {3} the text field (or the carried
  // error's display text), {4} the text field in debug form.
  std::string_view format;
};

using K = ErrorKind;
// A pattern may leave arguments unused, since display passes all five every time. It is parsed
// only when an error is displayed, so a bad placeholder here still compiles and throws from fmt at
// run time.
constexpr ErrorSpec kErrorTable[] = {
    {K::Io, "Io", "I/O error: {3}"},
    {K::Format, "Format", "format error: {3}"},
    {K::UnexpectedEof, "UnexpectedEof", "unexpected end of stream"},
    {K::InvalidFrameHeader, "InvalidFrameHeader", "invalid frame header: {3}"},
    {K::BufferCountMismatch, "BufferCountMismatch", "buffer count mismatch: descriptor declares {0}, got {1}"},
    {K::BufferSizeMismatch, "BufferSizeMismatch", "buffer[{0}] size mismatch: declared {1}, got {2}"},
    {K::FrameTooLarge, "FrameTooLarge", "frame too large: {3} = {0}, limit = {1}"},
    {K::InvalidSyncMode, "InvalidSyncMode",
     "buffer[{0}] sync_mode 0x{1:02X} is invalid for cross-machine transport (must be 0x00 ProducerSynced)"},
    {K::TornComposite, "TornComposite", "torn composite: head declares {0} member(s), stream ended after {1}"},
    {K::CompositeTooDeep, "CompositeTooDeep", "composite nesting too deep: exceeded limit of {0}"},
    {K::NotCompositeHead, "NotCompositeHead", "tensor {4} is not a composite head"},
    {K::InvalidMagic, "InvalidMagic", "invalid file magic: expected VLMRFILE"},
    {K::InvalidTrailerMagic, "InvalidTrailerMagic", "invalid trailer magic"},
    {K::UnsupportedVersion, "UnsupportedVersion", "unsupported container version {0}.x (reader supports 1.x)"},
    {K::TensorNotFound, "TensorNotFound", "tensor not found: {4}"},
    {K::DuplicateTensorName, "DuplicateTensorName", "duplicate tensor name: {4}"},
    {K::EmptyTensorName, "EmptyTensorName", "tensor name must not be empty"},
    {K::TensorNameTooLong, "TensorNameTooLong", "tensor name too long: {0} bytes (max 65535)"},
    {K::IndexCrcMismatch, "IndexCrcMismatch", "index CRC-32C mismatch: stored 0x{0:08X}, computed 0x{1:08X}"},
    {K::DuplicateKvKey, "DuplicateKvKey", "duplicate KV key: {4}"},
    {K::EmptyKvKey, "EmptyKvKey", "KV key must not be empty"},
    {K::KvKeyTooLong, "KvKeyTooLong", "KV key too long: {0} bytes (max 65535)"},
    {K::ReservedFlagBits, "ReservedFlagBits", "file header has reserved flag bits set: 0x{0:08X}"},
    {K::IndexOverrunsTrailer, "IndexOverrunsTrailer", "index section overruns trailer boundary"},
};
// A kind added without a row, or a row without a kind, stops the build here.
static_assert(std::size(kErrorTable) == kErrorKindCount);

// Equal counts alone would let two swapped rows through, and each kind would then print the
// other's message.
constexpr bool table_in_declaration_order() {
  for (std::size_t i = 0; i < std::size(kErrorTable); ++i)
    if (static_cast<std::size_t>(kErrorTable[i].kind) != i) return false;
  return true;
}
static_assert(table_in_declaration_order());

// There is no bounds check: the kind must be a declared enumerator.
const ErrorSpec& spec_of(ErrorKind kind) { return kErrorTable[static_cast<std::size_t>(kind)]; }

// Characters a debug string shows escaped although they are valid: controls,
// format characters and the like. Ranges are inclusive.
struct CodeRange {
  char32_t first, last;
};
constexpr CodeRange kNonPrintable[] = {
    {0x00, 0x1F},     {0x7F, 0x9F},     {0xAD, 0xAD},     {0x34F, 0x34F},   {0x61C, 0x61C},
    {0x180E, 0x180E}, {0x200B, 0x200F}, {0x2028, 0x202E}, {0x2060, 0x206F}, {0xD800, 0xDFFF},
    {0xE000, 0xF8FF}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB}, {0xFFFE, 0xFFFF},
    {0xE0000, 0xE0FFF}, {0xF0000, 0x10FFFF},
};

// A linear scan is enough, as this runs only while error text is built.
bool printable(char32_t c) {
  for (const auto& r : kNonPrintable)
    if (c >= r.first && c <= r.last) return false;
  return true;
}

}  // namespace

std::string_view error_kind_name(ErrorKind kind) { return spec_of(kind).name; }

// Wraps the text in double quotes and escapes it, so that a name with line breaks or invisible
// characters stays readable on one line. Valid printable UTF-8 is copied unchanged, and empty text
// gives just the two quotes.
std::string quote_debug(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    const std::size_t len = detail::decode_utf8(text, i, c);
    if (len == 0) {  // not UTF-8: shown byte by byte
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      // Only one byte is given up, so decoding resumes at the very next one and valid text after a
      // stray byte is still shown as text.
      ++i;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (printable(c)) out.append(text.substr(i, len));
        else out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
    i += len;
  }
  out += '"';
  return out;
}

// A carried core error takes precedence over a carried OS error, and the plain text is used only
// when there is neither. The debug form is made from the plain text in every case.
std::string Error::display() const {
  std::string carried;
  if (core_) carried = core_->display();
  else if (os_) carried = os_->display();
  else carried = text_;
  return fmt::format(fmt::runtime(spec_of(kind_).format), values_[0], values_[1], values_[2], carried,
                     quote_debug(text_));
}

std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.display(); }

// Lets a reader report a source that ends too soon as its own kind; other OS errors stay I/O
// errors.
Error eof_to_unexpected(const OsError& error) {
  if (error.kind() == OsErrorKind::UnexpectedEof) return Error::unexpected_eof();
  return Error::io(error);
}

Error Error::unexpected_eof() { return {K::UnexpectedEof, {}}; }
Error Error::invalid_frame_header(std::string detail) { return {K::InvalidFrameHeader, {}, std::move(detail)}; }
Error Error::buffer_count_mismatch(std::size_t declared, std::size_t got) {
  return {K::BufferCountMismatch, {declared, got}};
}
// The numbers fill {0}, {1} and {2} by position, so swapping two would compile and mislabel the
// message. Index 2, declared 16 and got 12 read "buffer[2] size mismatch: declared 16, got 12".
Error Error::buffer_size_mismatch(std::size_t index, std::uint64_t declared, std::uint64_t got) {
  return {K::BufferSizeMismatch, {index, declared, got}};
}
// The text names the measured quantity and is printed ahead of the numbers, although it is
// argument {3}.
Error Error::frame_too_large(std::string_view what, std::uint64_t value, std::uint64_t limit) {
  return {K::FrameTooLarge, {value, limit}, std::string(what)};
}
Error Error::invalid_sync_mode(std::size_t index, std::uint8_t mode) { return {K::InvalidSyncMode, {index, mode}}; }
Error Error::torn_composite(std::uint32_t declared, std::uint32_t consumed) {
  return {K::TornComposite, {declared, consumed}};
}
Error Error::composite_too_deep(std::size_t limit) { return {K::CompositeTooDeep, {limit}}; }
Error Error::not_composite_head(std::string name) { return {K::NotCompositeHead, {}, std::move(name)}; }
Error Error::invalid_magic() { return {K::InvalidMagic, {}}; }
Error Error::invalid_trailer_magic() { return {K::InvalidTrailerMagic, {}}; }
Error Error::unsupported_version(std::uint8_t major) { return {K::UnsupportedVersion, {major}}; }
// The name is stored raw; quoting happens only on display.
Error Error::tensor_not_found(std::string name) { return {K::TensorNotFound, {}, std::move(name)}; }
Error Error::duplicate_tensor_name(std::string name) { return {K::DuplicateTensorName, {}, std::move(name)}; }
Error Error::empty_tensor_name() { return {K::EmptyTensorName, {}}; }
Error Error::tensor_name_too_long(std::size_t length) { return {K::TensorNameTooLong, {length}}; }
// Stored comes first, then computed. Both print as eight hex digits, so 0x1F shows as 0x0000001F.
Error Error::index_crc_mismatch(std::uint32_t stored, std::uint32_t computed) {
  return {K::IndexCrcMismatch, {stored, computed}};
}
Error Error::duplicate_kv_key(std::string key) { return {K::DuplicateKvKey, {}, std::move(key)}; }
Error Error::empty_kv_key() { return {K::EmptyKvKey, {}}; }
Error Error::kv_key_too_long(std::size_t length) { return {K::KvKeyTooLong, {length}}; }
Error Error::reserved_flag_bits(std::uint32_t flags) { return {K::ReservedFlagBits, {flags}}; }
Error Error::index_overruns_trailer() { return {K::IndexOverrunsTrailer, {}}; }

}  // namespace velmir::io
