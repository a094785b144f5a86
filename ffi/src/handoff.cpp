// Whether the way a consumer means to wait for a buffer matches its sync mode.

#include "buffer.hpp"

namespace {

using velmir::core::SyncMode;

// A wait that does not fit is an ordinary answer with its own status, distinct from the null
// pointer error.
std::int32_t match(bool matches) { return matches ? VELMIR_OK : VELMIR_ERR_HANDOFF_MISMATCH; }

}  // namespace

extern "C" {

VELMIR_API std::int32_t velmir_buffer_handoff_producer_synced(const VelmirBuffer* buffer) {
  if (buffer == nullptr) return VELMIR_ERR_NULL_POINTER;
  return match(buffer->sync_mode == SyncMode::ProducerSynced);
}

VELMIR_API std::int32_t velmir_buffer_handoff_event(const VelmirBuffer* buffer, const VelmirEventHandoff* handoff) {
  if (buffer == nullptr || handoff == nullptr) return VELMIR_ERR_NULL_POINTER;
  // Zero in either handle counts as no event. A buffer on device 0x01 in event mode matches event
  // 7 with aux handle 9 on device 0x01, but not the same record naming device 0x02.
  return match(buffer->sync_mode == SyncMode::Event && handoff->event != 0 && handoff->aux_handle != 0 &&
               handoff->device_tag == buffer->device_tag.byte());
}

VELMIR_API std::int32_t velmir_buffer_handoff_consumer_stream(const VelmirBuffer* buffer,
                                                              const VelmirStreamHandoff* handoff) {
  if (buffer == nullptr || handoff == nullptr) return VELMIR_ERR_NULL_POINTER;
  // A stream has one handle to test, and it too must be non-zero and on the buffer's device.
  return match(buffer->sync_mode == SyncMode::ConsumerStream && handoff->stream != 0 &&
               handoff->device_tag == buffer->device_tag.byte());
}

}  // extern "C"
