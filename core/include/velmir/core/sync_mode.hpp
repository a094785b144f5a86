#pragma once
// When the consumer may read a buffer. This space has no private range.

#include <cstdint>
#include <string_view>

#include "velmir/core/error.hpp"

namespace velmir::core {

enum class SyncMode : std::uint8_t { ProducerSynced = 0, Event = 1, ConsumerStream = 2 };

Result<SyncMode> sync_mode_from_byte(std::uint8_t byte);
constexpr std::uint8_t sync_mode_byte(SyncMode mode) { return static_cast<std::uint8_t>(mode); }
// "producer_synced", "event", "consumer_stream".
std::string_view sync_mode_text(SyncMode mode);

}  // namespace velmir::core
