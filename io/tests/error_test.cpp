/*
 * Pins down the text, numbering and conversions of the io Error type. One table compares display()
 * with the exact message for each kind. Further tests check that a core or OS error wrapped in an
 * Error can be taken out again, that only an end-of-data OS error turns into UnexpectedEof, and
 * that quote_debug escapes text in the style the messages use for names.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "velmir/io/error.hpp"

namespace velmir::io {
namespace {

struct DisplayCase {
  Error error;
  std::string_view text;
};

TEST(IoErrorDisplay, EveryKindPrintsItsText) {
  // Io has two rows, one with an errno and one without; the other kinds have one. Hex widths are
  // part of the text: 0x1A prints as 0x0000001A and flag bits 8 as 0x00000008, while a sync mode
  // prints two digits.
  const DisplayCase cases[] = {
      {Error::io(OsError::from_errno(EACCES)), "I/O error: Permission denied (os error 13)"},
      {Error::io(OsError::write_zero()), "I/O error: write zero"},
      {Error::format(core::Error::empty_buffer_table()),
       "format error: buffer_count is 0; at least one buffer handle is required"},
      {Error::unexpected_eof(), "unexpected end of stream"},
      {Error::invalid_frame_header("truncated field (u64)"), "invalid frame header: truncated field (u64)"},
      {Error::buffer_count_mismatch(3, 2), "buffer count mismatch: descriptor declares 3, got 2"},
      {Error::buffer_size_mismatch(1, 16, 15), "buffer[1] size mismatch: declared 16, got 15"},
      {Error::frame_too_large("descriptor", 20, 16), "frame too large: descriptor = 20, limit = 16"},
      {Error::invalid_sync_mode(2, 1),
       "buffer[2] sync_mode 0x01 is invalid for cross-machine transport (must be 0x00 ProducerSynced)"},
      {Error::torn_composite(3, 2), "torn composite: head declares 3 member(s), stream ended after 2"},
      {Error::composite_too_deep(64), "composite nesting too deep: exceeded limit of 64"},
      {Error::not_composite_head("w"), "tensor \"w\" is not a composite head"},
      {Error::invalid_magic(), "invalid file magic: expected VLMRFILE"},
      {Error::invalid_trailer_magic(), "invalid trailer magic"},
      {Error::unsupported_version(7), "unsupported container version 7.x (reader supports 1.x)"},
      {Error::tensor_not_found("a\"b"), "tensor not found: \"a\\\"b\""},
      {Error::duplicate_tensor_name("x"), "duplicate tensor name: \"x\""},
      {Error::empty_tensor_name(), "tensor name must not be empty"},
      {Error::tensor_name_too_long(65536), "tensor name too long: 65536 bytes (max 65535)"},
      {Error::index_crc_mismatch(0x1A, 0x12345678), "index CRC-32C mismatch: stored 0x0000001A, computed 0x12345678"},
      {Error::duplicate_kv_key("a"), "duplicate KV key: \"a\""},
      {Error::empty_kv_key(), "KV key must not be empty"},
      {Error::kv_key_too_long(65536), "KV key too long: 65536 bytes (max 65535)"},
      {Error::reserved_flag_bits(8), "file header has reserved flag bits set: 0x00000008"},
      {Error::index_overruns_trailer(), "index section overruns trailer boundary"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text) << error_kind_name(c.error.kind());
  EXPECT_EQ(fmt::format("{}", Error::invalid_trailer_magic()), "invalid trailer magic");
}

TEST(IoErrorKinds, FollowDeclarationOrder) {
  // Kinds count from 0, so 23 for the last one means 24 kinds. Adding a kind before it changes
  // this number, and the name check on the last kind catches a name list that has slipped out of
  // step.
  EXPECT_EQ(static_cast<int>(ErrorKind::IndexOverrunsTrailer), 23);
  EXPECT_EQ(error_kind_name(ErrorKind::Io), "Io");
  EXPECT_EQ(error_kind_name(ErrorKind::IndexOverrunsTrailer), "IndexOverrunsTrailer");
  EXPECT_EQ(Error::tensor_not_found("q").kind(), ErrorKind::TensorNotFound);
}

TEST(IoErrorCarried, CoreAndOsErrorsComeBackOutUnchanged) {
  const core::Error core = core::Error::descriptor_truncated(0, 10, 4);
  const Error from_core = core;  // the implicit conversion VELMIR_TRY relies on
  EXPECT_EQ(from_core.kind(), ErrorKind::Format);
  // An ASSERT, because the next line dereferences the pointer. The accessor for the other origin
  // has to give null.
  ASSERT_NE(from_core.core_error(), nullptr);
  EXPECT_EQ(*from_core.core_error(), core);
  EXPECT_EQ(from_core.os_error(), nullptr);

  const Error from_os = OsError::from_errno(ENOENT);
  EXPECT_EQ(from_os.kind(), ErrorKind::Io);
  ASSERT_NE(from_os.os_error(), nullptr);
  EXPECT_EQ(from_os.os_error()->code(), ENOENT);
  EXPECT_EQ(from_os.core_error(), nullptr);
}

TEST(IoErrorEof, OnlyEndOfDataBecomesUnexpectedEof) {
  EXPECT_EQ(eof_to_unexpected(OsError::unexpected_eof()), Error::unexpected_eof());
  EXPECT_EQ(map_unexpected_eof(OsError::unexpected_eof()).display(), "unexpected end of stream");
  // Other OS errors, here a denied permission and a write of zero bytes, stay Io and are not taken
  // for the end of the input.
  const Error denied = eof_to_unexpected(OsError::from_errno(EACCES));
  EXPECT_EQ(denied.kind(), ErrorKind::Io);
  EXPECT_EQ(denied.display(), "I/O error: Permission denied (os error 13)");
  EXPECT_EQ(eof_to_unexpected(OsError::write_zero()).kind(), ErrorKind::Io);

  // Given a whole result, the conversion swaps only the error; a success such as 5 passes through
  // with its value.
  const OsResult<int> short_read = std::unexpected(OsError::unexpected_eof());
  EXPECT_EQ(eof_to_unexpected(short_read).error(), Error::unexpected_eof());
  EXPECT_EQ(eof_to_unexpected(OsResult<int>(5)).value(), 5);
}

TEST(QuoteDebug, EscapesLikeADebugString) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b", "\"a\\\"b\""},
      {"back\\slash", "\"back\\\\slash\""},
      {std::string_view("t\tr\rn\nz\0", 8), "\"t\\tr\\rn\\nz\\0\""},
      {"it's", "\"it's\""},
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xc2\x85|\xe2\x80\x8b|\xef\xbb\xbf", "\"\\u{85}|\\u{200b}|\\u{feff}\""},
      {"\xff", "\"\\xff\""},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_debug(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace velmir::io
