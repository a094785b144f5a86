/*
 * Hashes names with SipHash under a key drawn once per process, so the values hold only within one
 * run and must not be stored in files.
 */
#include "velmir/io/file/name_hash.hpp"

#include <sys/random.h>
#include <time.h>

#include <array>
#include <span>

#include "velmir/core/siphash.hpp"

namespace velmir::io::detail {
namespace {

std::array<std::uint64_t, 2> draw_key() {
  std::array<std::uint64_t, 2> key{};
  if (::getrandom(key.data(), sizeof key, 0) == static_cast<ssize_t>(sizeof key)) return key;
  // No entropy to be had: what a caller cannot predict from outside the process.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  key[0] ^= static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ULL ^ reinterpret_cast<std::uintptr_t>(&key);
  key[1] ^= static_cast<std::uint64_t>(now.tv_sec) * 0xC2B2AE3D27D4EB4FULL ^ reinterpret_cast<std::uintptr_t>(&now);
  return key;
}

}  // namespace

std::uint64_t name_hash(std::string_view name) {
  // A local static is initialised once even when threads race to the first call; with a changing
  // key, tables built earlier would miss their names.
  static const std::array<std::uint64_t, 2> key = draw_key();
  return core::siphash13(std::as_bytes(std::span(name.data(), name.size())), key[0], key[1]);
}

}  // namespace velmir::io::detail
