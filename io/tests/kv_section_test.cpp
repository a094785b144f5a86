/*
 * Pins the byte layout of the key/value section in both directions and the rules that the encoder,
 * the parser and make_kv_array enforce. Entries go through encode_kv_section to bytes and through
 * parse_kv back to equal entries, while the refusal tables feed malformed input and compare the
 * exact error text. The parser is more lenient than the encoder in one respect: it takes empty
 * arrays, which the encoder refuses. The last tests cover copies of values and the alignment rule
 * of the writer options.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "test_support.hpp"
#include "velmir/io/file/kv_section.hpp"
#include "../src/file/u32_field.hpp"

namespace velmir::io {
namespace {

using testing_support::concat;
using testing_support::hex;

TEST(KvSection, EncodesEveryVariantByteForByte) {
  const std::vector<KvEntry> entries = {
      {"s", KvValue(std::string("hi"))},
      {"i", KvValue(std::int64_t{-2})},
      {"u", KvValue(std::uint64_t{0x0102030405060708})},
      {"f", KvValue(1.0)},
      {"b", KvValue(true)},
      {"y", KvValue(KvValue::Bytes{0xAA, 0xBB})},
      {"a", KvValue(KvValue::Array(std::vector<std::int64_t>{1, 2}))},
  };
  // A u32 entry count, then for each entry a u16 key length, the key, a one-byte tag and the
  // payload, all little-endian. Strings and byte values carry a u32 length, numbers take eight
  // bytes and a bool takes one. An array has its element tag and a u32 count before the elements.
  // As two examples, -2 becomes fe followed by seven ff, and 1.0 is the IEEE 754 pattern
  // 0x3FF0000000000000.
  const auto expected = hex(
      "07000000"
      "0100 73 01 02000000 6869"
      "0100 69 02 feffffffffffffff"
      "0100 75 03 0807060504030201"
      "0100 66 04 000000000000f03f"
      "0100 62 05 01"
      "0100 79 06 02000000 aabb"
      "0100 61 07 02 02000000 0100000000000000 0200000000000000");
  const auto section = encode_kv_section(entries);
  ASSERT_TRUE(section.has_value()) << section.error();
  EXPECT_EQ(*section, expected);
  const auto back = parse_kv(*section);
  ASSERT_TRUE(back.has_value()) << back.error();
  // Comparing whole entries also checks that order and value types survive the round trip.
  EXPECT_EQ(back->entries(), entries);
}

TEST(KvSection, ArraysOfEveryElementTypeRoundTrip) {
  const std::vector<KvEntry> entries = {
      {"s", KvValue(KvValue::Array(std::vector<std::string>{"", "ab"}))},
      {"i", KvValue(KvValue::Array(std::vector<std::int64_t>{-1}))},
      {"u", KvValue(KvValue::Array(std::vector<std::uint64_t>{7, 8}))},
      {"f", KvValue(KvValue::Array(std::vector<double>{0.5}))},
      {"b", KvValue(KvValue::Array(std::vector<bool>{true, false, true}))},
      {"y", KvValue(KvValue::Array(std::vector<KvValue::Bytes>{{}, {0xAA}}))},
  };
  const auto section = encode_kv_section(entries);
  ASSERT_TRUE(section.has_value()) << section.error();
  // The element tag is written once and not repeated for each element. Strings and byte values
  // keep a length of their own, so the empty string is four zero bytes, and each bool takes a full
  // byte.
  EXPECT_EQ(*section, hex("06000000"
                          "0100 73 07 01 02000000 00000000 02000000 6162"
                          "0100 69 07 02 01000000 ffffffffffffffff"
                          "0100 75 07 03 02000000 0700000000000000 0800000000000000"
                          "0100 66 07 04 01000000 000000000000e03f"
                          "0100 62 07 05 03000000 01 00 01"
                          "0100 79 07 06 02000000 00000000 01000000 aa"));
  EXPECT_EQ(parse_kv(*section).value().entries(), entries);
}

// What the reader would refuse is refused before any byte is appended.
TEST(KvSection, PayloadsAreCheckedBeforeAnyByteIsAppended) {
  // In the last case a valid string precedes the malformed one, so an encoder that checked
  // elements while appending would leave part of the array behind. "\xc3" opens a two-byte
  // sequence that never continues.
  const struct {
    KvValue value;
    std::string_view text;
  } cases[] = {
      {KvValue(KvValue::Array{}), "invalid frame header: KV array must not be empty"},
      {KvValue(KvValue::Array(std::vector<bool>{})), "invalid frame header: KV array must not be empty"},
      {KvValue(std::string("\xff")), "invalid frame header: KV string is not valid UTF-8"},
      {KvValue(KvValue::Array(std::vector<std::string>{"ok", "\xc3"})),
       "invalid frame header: KV string is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    // The byte already in the buffer stands for earlier output: a refused value must leave it
    // unchanged and add nothing.
    std::vector<std::uint8_t> out = {0x55};
    const auto result = encode_kv_payload(c.value, out);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), c.text);
    EXPECT_EQ(out, std::vector<std::uint8_t>{0x55});
  }
  const std::vector<KvEntry> bad = {{"k", KvValue(KvValue::Array{})}};
  EXPECT_EQ(encode_kv_section(bad).error().display(), "invalid frame header: KV array must not be empty");
  // These three bytes would encode the surrogate U+D800, which UTF-8 does not allow, although
  // their lead and continuation bits look regular.
  const std::vector<KvEntry> bad_string = {{"k", KvValue(std::string("\xed\xa0\x80"))}};
  EXPECT_EQ(encode_kv_section(bad_string).error().display(), "invalid frame header: KV string is not valid UTF-8");
}

// Values built from loose elements, as a binding gathers them: every element
// kind keeps its own storage, and the refusals come in a fixed order.
TEST(MakeKvArray, ElementsOfOneKindBecomeTheirOwnArray) {
  using Array = KvValue::Array;
  const struct {
    std::vector<KvValue> elements;
    Array array;
  } cases[] = {
      {{KvValue(std::string("a")), KvValue(std::string(""))}, Array(std::vector<std::string>{"a", ""})},
      {{KvValue(std::int64_t{-1})}, Array(std::vector<std::int64_t>{-1})},
      {{KvValue(std::uint64_t{7}), KvValue(std::uint64_t{8})}, Array(std::vector<std::uint64_t>{7, 8})},
      {{KvValue(0.5), KvValue(-0.0)}, Array(std::vector<double>{0.5, -0.0})},
      {{KvValue(true), KvValue(false), KvValue(true)}, Array(std::vector<bool>{true, false, true})},
      {{KvValue(KvValue::Bytes{}), KvValue(KvValue::Bytes{0xAA})}, Array(std::vector<KvValue::Bytes>{{}, {0xAA}})},
  };
  for (const auto& c : cases) {
    const auto made = make_kv_array(c.elements);
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(*made, KvValue(c.array));
    // The array variant lists its element types in the same order as KvValue lists its single
    // values, so both indexes agree: a string is alternative 0 in both. Reordering one of the two
    // lists alone would break this.
    EXPECT_EQ(made->get_if<Array>()->index(), c.elements.front().value().index());
  }
}

TEST(MakeKvArray, RefusalsInOrder) {
  // Builds a fresh one-element array value for each case that needs one.
  const auto nested = [] { return KvValue(KvValue::Array(std::vector<std::int64_t>{2})); };
  // Emptiness comes first, then arrays among the elements, then differing kinds. The nested array
  // in the fifth case stands behind a difference of kinds and is still the one named, so the
  // search for arrays covers the whole list first. Signed and unsigned 1 count as different kinds:
  // nothing is converted.
  const struct {
    std::vector<KvValue> elements;
    std::string_view text;
  } cases[] = {
      {{}, "invalid frame header: KV array must not be empty"},
      {{nested()}, "invalid frame header: KV array elements must not be arrays"},
      {{KvValue(KvValue::Array{})}, "invalid frame header: KV array elements must not be arrays"},
      // An array anywhere is named before any difference of kinds.
      {{KvValue(std::int64_t{1}), nested()}, "invalid frame header: KV array elements must not be arrays"},
      {{KvValue(std::int64_t{1}), KvValue(std::string("a")), nested()},
       "invalid frame header: KV array elements must not be arrays"},
      {{KvValue(std::int64_t{1}), KvValue(std::string("a"))},
       "invalid frame header: KV array elements must all have the same type"},
      {{KvValue(std::int64_t{1}), KvValue(true)},
       "invalid frame header: KV array elements must all have the same type"},
      {{KvValue(std::int64_t{1}), KvValue(std::uint64_t{1})},
       "invalid frame header: KV array elements must all have the same type"},
      {{KvValue(true), KvValue(true), KvValue(1.0)},
       "invalid frame header: KV array elements must all have the same type"},
  };
  for (const auto& c : cases) {
    const auto made = make_kv_array(c.elements);
    ASSERT_FALSE(made.has_value()) << c.text;
    EXPECT_EQ(made.error().kind(), ErrorKind::InvalidFrameHeader);
    EXPECT_EQ(made.error().display(), c.text);
  }
  // The binding raises the empty case with the bare text.
  EXPECT_EQ(make_kv_array({}).error().text(), kKvArrayEmpty);
}

TEST(KvSection, KeyRulesInOrder) {
  const std::string long_key(65536, 'k');
  // In the third case the malformed key is the second entry and the repeated "a" the third; the
  // malformed one is reported. "\xc0\x80" is an overlong form of the zero byte, which UTF-8
  // forbids.
  const struct {
    std::vector<KvEntry> entries;
    std::string_view text;
  } cases[] = {
      {{{"", KvValue(true)}}, "KV key must not be empty"},
      {{{long_key, KvValue(true)}}, "KV key too long: 65536 bytes (max 65535)"},
      {{{"a", KvValue(true)}, {"\xc0\x80", KvValue(true)}, {"a", KvValue(true)}},
       "invalid frame header: KV key is not valid UTF-8"},
      {{{"a", KvValue(true)}, {"b", KvValue(true)}, {"a", KvValue(true)}}, "duplicate KV key: \"a\""},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_kv_keys(c.entries).error().display(), c.text);
  EXPECT_TRUE(validate_kv_keys({}).has_value());
  // 65535 bytes is the most that the u16 key length can express, so one byte more is refused
  // above.
  const std::vector<KvEntry> longest = {{std::string(65535, 'k'), KvValue(true)}};
  EXPECT_TRUE(validate_kv_keys(longest).has_value());
  // The encoder refuses what its u16 cannot hold even without validation first.
  const std::vector<KvEntry> too_long = {{long_key, KvValue(true)}};
  EXPECT_EQ(encode_kv_section(too_long).error().display(), "KV key too long: 65536 bytes (max 65535)");
  const std::vector<KvEntry> not_utf8 = {{"\xff", KvValue(true)}};
  EXPECT_EQ(encode_kv_section(not_utf8).error().display(), "invalid frame header: KV key is not valid UTF-8");
}

TEST(KvSection, U32FieldsAreRefusedNotTruncated) {
  EXPECT_EQ(detail::to_u32_field("KV value length", 0xFFFFFFFFu).value(), 0xFFFFFFFFu);
  // Cut down to 32 bits, 4294967296 would become 0 and the section would claim an empty value; the
  // conversion reports the full number instead.
  EXPECT_EQ(detail::to_u32_field("KV value length", 0x100000000u).error().display(),
            "invalid frame header: KV value length 4294967296 exceeds the u32 limit of 4294967295");
}

TEST(ParseKv, Refusals) {
  // The cases follow the parse: count, key length, key bytes, key rules, tag, then payload. A
  // repeated key is reported even if its bool byte is also bad. Element tag 7 is refused even for
  // a count of zero, whereas element tag 0 fails here because there is one element to read. With a
  // count of ffffffff the one complete entry is parsed, and the error comes from the missing key
  // length of the next.
  const struct {
    std::vector<std::uint8_t> bytes;
    std::string_view text;
  } cases[] = {
      {hex("010000"), "invalid frame header: truncated field (u32)"},
      {hex("01000000 01"), "invalid frame header: truncated field (u16)"},
      {hex("01000000 0000"), "KV key must not be empty"},
      {hex("01000000 0300 6162"), "invalid frame header: truncated byte slice"},
      {hex("01000000 0100 ff 05 01"), "invalid frame header: KV key is not valid UTF-8"},
      {hex("02000000 0100 61 05 01 0100 61 05 00"), "duplicate KV key: \"a\""},
      // The key is checked before its value.
      {hex("02000000 0100 61 05 01 0100 61 05 02"), "duplicate KV key: \"a\""},
      {hex("01000000 0100 61"), "invalid frame header: KV value tag missing"},
      {hex("01000000 0100 61 00"), "invalid frame header: unknown KV value tag 0x00"},
      {hex("01000000 0100 61 08"), "invalid frame header: unknown KV value tag 0x08"},
      {hex("01000000 0100 61 01 0200"), "invalid frame header: truncated field (u32)"},
      {hex("01000000 0100 61 01 02000000 61"), "invalid frame header: truncated byte slice"},
      {hex("01000000 0100 61 01 01000000 c3"), "invalid frame header: KV string is not valid UTF-8"},
      {hex("01000000 0100 61 02 01020304050607"), "invalid frame header: truncated field (u64)"},
      {hex("01000000 0100 61 04 00"), "invalid frame header: truncated field (u64)"},
      {hex("01000000 0100 61 05"), "invalid frame header: truncated byte slice"},
      {hex("01000000 0100 61 05 02"), "invalid frame header: invalid KV bool byte 0x02"},
      {hex("01000000 0100 61 06 05000000 0102"), "invalid frame header: truncated byte slice"},
      {hex("01000000 0100 61 07"), "invalid frame header: truncated byte slice"},
      {hex("01000000 0100 61 07 07 00000000"), "invalid frame header: invalid KV array element tag 0x07"},
      {hex("01000000 0100 61 07 00 01000000"), "invalid frame header: unknown KV value tag 0x00"},
      {hex("01000000 0100 61 07 03 0100"), "invalid frame header: truncated field (u32)"},
      {hex("01000000 0100 61 07 01 02000000 01000000 61 01000000 ff"),
       "invalid frame header: KV string is not valid UTF-8"},
      {hex("01000000 0100 61 07 05 03000000 00 01 02"), "invalid frame header: invalid KV bool byte 0x02"},
      {hex("01000000 0100 61 07 06 02000000 00000000 02000000 aa"), "invalid frame header: truncated byte slice"},
      // A count far beyond the data ends in the truncation it reaches.
      {hex("ffffffff 0100 61 05 01"), "invalid frame header: truncated field (u16)"},
      {hex("01000000 0100 61 07 03 ffffffff 0100000000000000"), "invalid frame header: truncated field (u64)"},
  };
  for (const auto& c : cases) {
    const auto result = parse_kv(c.bytes);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error().display(), c.text);
  }
}

TEST(ParseKv, Accepted) {
  // Bytes after the last counted entry are ignored, here two of them after a count of zero.
  EXPECT_TRUE(parse_kv(hex("00000000 ffff")).value().empty());
  const auto empty_array = parse_kv(hex("01000000 0100 61 07 03 00000000 eeee")).value();
  ASSERT_EQ(empty_array.size(), 1u);
  // The element tag still decides the type of an array without elements: tag 3 gives an empty list
  // of u64, not the default alternative. Since the encoder refuses empty arrays, such a value can
  // be read but not written back.
  EXPECT_EQ(empty_array.value(0), KvValue(KvValue::Array(std::vector<std::uint64_t>{})));
  // Tag 0 names no type; its empty array is kept as the first alternative.
  const auto zero_tag = parse_kv(hex("01000000 0100 61 07 00 00000000")).value();
  EXPECT_EQ(zero_tag.value(0), KvValue(KvValue::Array{}));
  EXPECT_EQ(zero_tag.key(0), "a");
  const auto nan = parse_kv(hex("01000000 0100 66 04 010000000000f87f")).value();
  // Compared as bits because a NaN is unequal even to itself. The low bit, 01 in the first payload
  // byte, shows that the parser keeps the NaN's payload.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(*nan.value(0).get_if<double>()), 0x7FF8000000000001u);
}

TEST(KvValue, CopiesAreDeep) {
  KvValue original(KvValue::Array(std::vector<std::string>{"a", "b"}));
  KvValue copy = original;
  // Replaces the array held by the original. If the copy shared that storage, the checks below
  // would no longer find its strings.
  original = KvValue(false);
  ASSERT_NE(copy.get_if<KvValue::Array>(), nullptr);
  EXPECT_EQ(std::get<std::vector<std::string>>(*copy.get_if<KvValue::Array>()).at(1), "b");
}

TEST(FileWriterOptions, AlignmentRule) {
  for (std::uint32_t ok : {4096u, 8192u, 2097152u}) EXPECT_TRUE(FileWriterOptions{ok}.validate().has_value()) << ok;
  // Each value breaks the rule in its own way: 0 and 2048 lie below the range, 4194304 is a power
  // of two above it, and 12288 is a multiple of 4096 within the range but no power of two.
  for (std::uint32_t bad : {0u, 2048u, 4194304u, 12288u})
    EXPECT_EQ(FileWriterOptions{bad}.validate().error(),
              fmt::format("data_buffer_alignment {} is invalid (must be a power of two in [4096, 2097152])", bad));
}

}  // namespace
}  // namespace velmir::io
