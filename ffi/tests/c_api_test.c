/* The C interface exercised from C: every function and every status path, as
 * tables of cases. Exits non-zero when any check fails. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "velmir.h"

static int passed;
static int failed;

static void check(int ok, const char* where, const char* what, int line) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  fprintf(stderr, "c_api_test.c:%d: %s: %s\n", line, where, what);
}

#define CHECK(where, cond) check((cond), (where), #cond, __LINE__)

static void check_status(int32_t got, int32_t want, const char* where, int line) {
  if (got == want) {
    ++passed;
    return;
  }
  ++failed;
  fprintf(stderr, "c_api_test.c:%d: %s: status %d, expected %d\n", line, where, (int)got, (int)want);
}

#define CHECK_STATUS(where, got, want) check_status((got), (want), (where), __LINE__)

/* ---- Release callbacks: every call is logged so "exactly once, in order" can be checked. */

typedef struct {
  void* data;
  void* ctx;
} ReleaseCall;

enum { kMaxCalls = 512 };
static ReleaseCall calls[kMaxCalls];
static int call_count;

static void record_release(void* data, void* ctx) {
  if (call_count < kMaxCalls) {
    calls[call_count].data = data;
    calls[call_count].ctx = ctx;
  }
  ++call_count;
}

static void reset_calls(void) { call_count = 0; }

/* Distinct, stable context pointers: &contexts[i]. */
static char contexts[kMaxCalls];

static _Alignas(4096) unsigned char memory[4096];

/* A handle value no call may write; out-parameters start as this. */
static VelmirBuffer* const kUntouchedBuffer = (VelmirBuffer*)(uintptr_t)0x5A5A5A50u;

static VelmirBuffer* make_buffer(void* data, uint8_t device, uint8_t sync, void* ctx) {
  VelmirBuffer* buffer = NULL;
  int32_t status = velmir_buffer_from_ptr(data, 256, 64, device, sync, 0x00, record_release, ctx, &buffer);
  CHECK_STATUS("make_buffer", status, VELMIR_OK);
  return buffer;
}

/* ---- Field queries behind one shape: each reports its value widened to u64 and
 * whether its out-parameter kept its previous bytes. */

typedef int32_t (*QueryFn)(const VelmirBuffer* buffer, int with_out, uint64_t* value, int* untouched);

#define QUERY_ADAPTER(name, type, widen)                                                      \
  static int32_t query_##name(const VelmirBuffer* buffer, int with_out, uint64_t* value,     \
                              int* untouched) {                                               \
    type v;                                                                                   \
    type before;                                                                              \
    memset(&v, 0xA5, sizeof v);                                                               \
    memcpy(&before, &v, sizeof v);                                                            \
    int32_t status = velmir_buffer_##name(buffer, with_out ? &v : NULL);                      \
    *value = widen;                                                                           \
    *untouched = memcmp(&v, &before, sizeof v) == 0;                                          \
    return status;                                                                            \
  }

QUERY_ADAPTER(data_ptr, void*, (uint64_t)(uintptr_t)v)
QUERY_ADAPTER(byte_size, uint64_t, v)
QUERY_ADAPTER(alignment, uint32_t, v)
QUERY_ADAPTER(device_tag, uint8_t, v)
QUERY_ADAPTER(memory_class, uint8_t, v)
QUERY_ADAPTER(sync_mode, uint8_t, v)

enum { kQueryData, kQueryByteSize, kQueryAlignment, kQueryDevice, kQueryMemory, kQuerySync, kQueryCount };

static const struct {
  const char* name;
  QueryFn fn;
} queries[kQueryCount] = {
    {"velmir_buffer_data_ptr", query_data_ptr},         {"velmir_buffer_byte_size", query_byte_size},
    {"velmir_buffer_alignment", query_alignment},       {"velmir_buffer_device_tag", query_device_tag},
    {"velmir_buffer_memory_class", query_memory_class}, {"velmir_buffer_sync_mode", query_sync_mode},
};

static void test_version(void) { CHECK("velmir_c_abi_version", velmir_c_abi_version() == 4); }

/* ---- velmir_buffer_from_ptr: check order, acceptance, stored values, release. */

typedef struct {
  const char* name;
  int null_data;
  int null_out;
  uint64_t byte_size;
  uint32_t alignment;
  uint8_t device;
  uint8_t sync;
  uint8_t memory;
  int32_t status;
} FromPtrCase;

static const FromPtrCase from_ptr_cases[] = {
    {"null data", 1, 0, 64, 64, 0x00, 0, 0x00, VELMIR_ERR_NULL_POINTER},
    {"null data, empty buffer", 1, 0, 0, 1, 0x00, 0, 0x00, VELMIR_ERR_NULL_POINTER},
    {"null data before null out", 1, 1, 64, 64, 0x00, 0, 0x00, VELMIR_ERR_NULL_POINTER},
    {"null out", 0, 1, 64, 64, 0x00, 0, 0x00, VELMIR_ERR_NULL_POINTER},
    {"null out before a bad device", 0, 1, 64, 0, 0xFF, 3, 0xFF, VELMIR_ERR_NULL_POINTER},
    {"device 0xFF before a bad sync mode", 0, 0, 64, 0, 0xFF, 3, 0xFF, VELMIR_ERR_INVALID_TAG},
    {"device 0x09 before a bad sync mode", 0, 0, 64, 0, 0x09, 3, 0xFF, VELMIR_ERR_INVALID_TAG},
    {"device 0xEF reserved", 0, 0, 64, 64, 0xEF, 0, 0x00, VELMIR_ERR_INVALID_TAG},
    {"sync 3 before a bad memory class", 0, 0, 64, 0, 0x01, 3, 0xFF, VELMIR_ERR_INVALID_SYNC_MODE},
    {"sync 0xFF", 0, 0, 64, 64, 0x01, 0xFF, 0x00, VELMIR_ERR_INVALID_SYNC_MODE},
    {"memory 0xFF before a bad alignment", 0, 0, 64, 0, 0x01, 1, 0xFF, VELMIR_ERR_INVALID_TAG},
    {"memory 0x04 reserved", 0, 0, 64, 64, 0x01, 1, 0x04, VELMIR_ERR_INVALID_TAG},
    {"memory 0xEF reserved", 0, 0, 64, 64, 0x01, 1, 0xEF, VELMIR_ERR_INVALID_TAG},
    {"alignment 0, empty buffer", 0, 0, 0, 0, 0x00, 0, 0x00, VELMIR_ERR_INVALID_ARGUMENT},
    {"alignment 96, empty buffer", 0, 0, 0, 96, 0x00, 0, 0x00, VELMIR_ERR_INVALID_ARGUMENT},
    {"alignment 32, one byte", 0, 0, 1, 32, 0x00, 0, 0x00, VELMIR_ERR_INVALID_ARGUMENT},
    {"alignment before the cpu sync rule", 0, 0, 1, 32, 0x00, 1, 0x00, VELMIR_ERR_INVALID_ARGUMENT},
    {"cpu with event", 0, 0, 64, 64, 0x00, 1, 0x00, VELMIR_ERR_INVALID_SYNC_MODE},
    {"cpu with consumer stream", 0, 0, 64, 64, 0x00, 2, 0x00, VELMIR_ERR_INVALID_SYNC_MODE},
    {"empty buffer, alignment 1", 0, 0, 0, 1, 0x00, 0, 0x00, VELMIR_OK},
    {"cpu, alignment 4096", 0, 0, 4096, 4096, 0x00, 0, 0x00, VELMIR_OK},
    {"cuda with event", 0, 0, 128, 64, 0x01, 1, 0x00, VELMIR_OK},
    {"private device 0xF0 with event", 0, 0, 64, 64, 0xF0, 1, 0x00, VELMIR_OK},
    {"private device 0xF3, private class 0xFE", 0, 0, 64, 64, 0xF3, 2, 0xFE, VELMIR_OK},
    {"opencl, host_pinned, consumer stream", 0, 0, 64, 128, 0x08, 2, 0x01, VELMIR_OK},
    {"rocm, peer, producer synced", 0, 0, 1, 64, 0x02, 0, 0x03, VELMIR_OK},
    {"unified, private class 0xF0", 0, 0, UINT64_MAX, 64, 0x01, 0, 0xF0, VELMIR_OK},
};

static void test_from_ptr(void) {
  for (size_t i = 0; i < sizeof from_ptr_cases / sizeof from_ptr_cases[0]; ++i) {
    const FromPtrCase* c = &from_ptr_cases[i];
    void* data = c->null_data ? NULL : memory;
    void* ctx = &contexts[i];
    VelmirBuffer* out = kUntouchedBuffer;
    reset_calls();
    int32_t status = velmir_buffer_from_ptr(data, c->byte_size, c->alignment, c->device, c->sync, c->memory,
                                            record_release, ctx, c->null_out ? NULL : &out);
    CHECK_STATUS(c->name, status, c->status);
    if (status != VELMIR_OK) {
      CHECK(c->name, out == kUntouchedBuffer);
      CHECK(c->name, call_count == 0);
      continue;
    }
    const uint64_t want[kQueryCount] = {(uint64_t)(uintptr_t)memory, c->byte_size, c->alignment,
                                        c->device,                   c->memory,    c->sync};
    for (int q = 0; q < kQueryCount; ++q) {
      uint64_t value = 0;
      int untouched = 0;
      CHECK_STATUS(queries[q].name, queries[q].fn(out, 1, &value, &untouched), VELMIR_OK);
      CHECK(queries[q].name, value == want[q]);
    }
    CHECK(c->name, call_count == 0);
    CHECK_STATUS(c->name, velmir_buffer_destroy(out), VELMIR_OK);
    CHECK(c->name, call_count == 1 && calls[0].data == memory && calls[0].ctx == ctx);
  }
}

static void test_buffer_destroy(void) {
  CHECK_STATUS("destroy null", velmir_buffer_destroy(NULL), VELMIR_ERR_NULL_POINTER);

  VelmirBuffer* buffer = NULL;
  reset_calls();
  CHECK_STATUS("no callback", velmir_buffer_from_ptr(memory, 64, 64, 0x00, 0, 0x00, NULL, contexts, &buffer),
               VELMIR_OK);
  CHECK_STATUS("no callback", velmir_buffer_destroy(buffer), VELMIR_OK);
  CHECK("no callback", call_count == 0);
}

static void test_query_null_pointers(void) {
  VelmirBuffer* buffer = make_buffer(memory, 0x01, 1, contexts);
  for (int q = 0; q < kQueryCount; ++q) {
    uint64_t value = 0;
    int untouched = 0;
    CHECK_STATUS(queries[q].name, queries[q].fn(NULL, 1, &value, &untouched), VELMIR_ERR_NULL_POINTER);
    CHECK(queries[q].name, untouched);
    CHECK_STATUS(queries[q].name, queries[q].fn(buffer, 0, &value, &untouched), VELMIR_ERR_NULL_POINTER);
    CHECK_STATUS(queries[q].name, queries[q].fn(NULL, 0, &value, &untouched), VELMIR_ERR_NULL_POINTER);
  }
  velmir_buffer_destroy(buffer);
}

/* ---- Hand-off queries. */

enum { kProducerSynced, kEvent, kStream };

typedef struct {
  const char* name;
  int query;
  uint8_t buffer_device;
  uint8_t buffer_sync;
  uint64_t handle; /* event or stream */
  uint64_t aux_handle;
  uint8_t record_device;
  int32_t status;
} HandoffCase;

static const HandoffCase handoff_cases[] = {
    {"producer synced on cpu", kProducerSynced, 0x00, 0, 0, 0, 0, VELMIR_OK},
    {"producer synced on cuda", kProducerSynced, 0x01, 0, 0, 0, 0, VELMIR_OK},
    {"producer synced, buffer has event", kProducerSynced, 0x01, 1, 0, 0, 0, VELMIR_ERR_HANDOFF_MISMATCH},
    {"producer synced, buffer has stream", kProducerSynced, 0x01, 2, 0, 0, 0, VELMIR_ERR_HANDOFF_MISMATCH},
    {"event matches", kEvent, 0x01, 1, 7, 9, 0x01, VELMIR_OK},
    {"event on private device", kEvent, 0xF3, 1, 7, 9, 0xF3, VELMIR_OK},
    {"event, buffer has stream", kEvent, 0x01, 2, 7, 9, 0x01, VELMIR_ERR_HANDOFF_MISMATCH},
    {"event, buffer producer synced", kEvent, 0x01, 0, 7, 9, 0x01, VELMIR_ERR_HANDOFF_MISMATCH},
    {"event handle 0", kEvent, 0x01, 1, 0, 9, 0x01, VELMIR_ERR_HANDOFF_MISMATCH},
    {"event aux handle 0", kEvent, 0x01, 1, 7, 0, 0x01, VELMIR_ERR_HANDOFF_MISMATCH},
    {"event on another device", kEvent, 0x01, 1, 7, 9, 0x02, VELMIR_ERR_HANDOFF_MISMATCH},
    {"stream matches", kStream, 0x02, 2, 5, 0, 0x02, VELMIR_OK},
    {"stream on private device", kStream, 0xFE, 2, 5, 0, 0xFE, VELMIR_OK},
    {"stream, buffer has event", kStream, 0x02, 1, 5, 0, 0x02, VELMIR_ERR_HANDOFF_MISMATCH},
    {"stream, buffer producer synced", kStream, 0x02, 0, 5, 0, 0x02, VELMIR_ERR_HANDOFF_MISMATCH},
    {"stream handle 0", kStream, 0x02, 2, 0, 0, 0x02, VELMIR_ERR_HANDOFF_MISMATCH},
    {"stream on another device", kStream, 0x02, 2, 5, 0, 0x01, VELMIR_ERR_HANDOFF_MISMATCH},
};

static int32_t run_handoff(const VelmirBuffer* buffer, const HandoffCase* c) {
  VelmirEventHandoff event;
  VelmirStreamHandoff stream;
  /* Padding bytes are never read: fill them with junk. */
  memset(&event, 0xFF, sizeof event);
  memset(&stream, 0xFF, sizeof stream);
  event.event = c->handle;
  event.aux_handle = c->aux_handle;
  event.device_tag = c->record_device;
  stream.stream = c->handle;
  stream.device_tag = c->record_device;
  switch (c->query) {
    case kEvent:
      return velmir_buffer_handoff_event(buffer, &event);
    case kStream:
      return velmir_buffer_handoff_consumer_stream(buffer, &stream);
    default:
      return velmir_buffer_handoff_producer_synced(buffer);
  }
}

static void test_handoff(void) {
  for (size_t i = 0; i < sizeof handoff_cases / sizeof handoff_cases[0]; ++i) {
    const HandoffCase* c = &handoff_cases[i];
    VelmirBuffer* buffer = make_buffer(memory, c->buffer_device, c->buffer_sync, contexts);
    CHECK_STATUS(c->name, run_handoff(buffer, c), c->status);
    /* Asking again gives the same answer: the queries record nothing. */
    CHECK_STATUS(c->name, run_handoff(buffer, c), c->status);
    velmir_buffer_destroy(buffer);
  }

  VelmirBuffer* buffer = make_buffer(memory, 0x01, 1, contexts);
  const VelmirEventHandoff event = {7, 0x01, 9};
  const VelmirStreamHandoff stream = {5, 0x01};
  CHECK_STATUS("producer synced, null", velmir_buffer_handoff_producer_synced(NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("event, null buffer", velmir_buffer_handoff_event(NULL, &event), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("event, null record", velmir_buffer_handoff_event(buffer, NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("stream, null buffer", velmir_buffer_handoff_consumer_stream(NULL, &stream),
               VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("stream, null record", velmir_buffer_handoff_consumer_stream(buffer, NULL), VELMIR_ERR_NULL_POINTER);
  velmir_buffer_destroy(buffer);
}

/* ---- Buffer lists. */

typedef struct {
  size_t hint;
  size_t pushes;
} ListCase;

static const ListCase list_cases[] = {
    {0, 0}, {0, 1}, {0, 9}, {1, 2}, {3, 3}, {64, 64}, {64, 65}, {1000, 0}, {1000, 130},
};

static void test_list_growth_and_order(void) {
  for (size_t i = 0; i < sizeof list_cases / sizeof list_cases[0]; ++i) {
    const ListCase* c = &list_cases[i];
    char where[64];
    snprintf(where, sizeof where, "list hint %zu, %zu pushes", c->hint, c->pushes);

    VelmirBufferList* list = NULL;
    CHECK_STATUS(where, velmir_buffer_list_new(c->hint, &list), VELMIR_OK);
    VelmirBuffer* pushed[kMaxCalls];
    for (size_t k = 0; k < c->pushes; ++k) {
      pushed[k] = make_buffer(memory + k, 0x01, 0, &contexts[k]);
      CHECK_STATUS(where, velmir_buffer_list_push(list, pushed[k]), VELMIR_OK);
    }

    size_t len = 12345;
    CHECK_STATUS(where, velmir_buffer_list_len(list, &len), VELMIR_OK);
    CHECK(where, len == c->pushes);
    int order_ok = 1;
    for (size_t k = 0; k < c->pushes; ++k) {
      VelmirBuffer* got = NULL;
      order_ok &= velmir_buffer_list_get(list, k, &got) == VELMIR_OK && got == pushed[k];
    }
    CHECK(where, order_ok);

    VelmirBuffer* out = kUntouchedBuffer;
    CHECK_STATUS(where, velmir_buffer_list_get(list, c->pushes, &out), VELMIR_ERR_INDEX_OUT_OF_RANGE);
    CHECK_STATUS(where, velmir_buffer_list_get(list, SIZE_MAX, &out), VELMIR_ERR_INDEX_OUT_OF_RANGE);
    CHECK(where, out == kUntouchedBuffer);

    reset_calls();
    CHECK_STATUS(where, velmir_buffer_list_destroy(&list), VELMIR_OK);
    CHECK(where, list == NULL);
    CHECK(where, call_count == (int)c->pushes);
    int released_in_order = 1;
    for (size_t k = 0; k < c->pushes; ++k) {
      released_in_order &= calls[k].ctx == &contexts[k] && calls[k].data == memory + k;
    }
    CHECK(where, released_in_order);
    CHECK_STATUS(where, velmir_buffer_list_destroy(&list), VELMIR_OK);
    CHECK(where, call_count == (int)c->pushes);
  }
}

static void test_list_null_pointers(void) {
  VelmirBufferList* list = NULL;
  CHECK_STATUS("new, null out", velmir_buffer_list_new(4, NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("new", velmir_buffer_list_new(4, &list), VELMIR_OK);

  reset_calls();
  VelmirBuffer* buffer = make_buffer(memory, 0x00, 0, contexts);
  CHECK_STATUS("push, null list", velmir_buffer_list_push(NULL, buffer), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("push, null buffer", velmir_buffer_list_push(list, NULL), VELMIR_ERR_NULL_POINTER);
  size_t len = 7;
  CHECK_STATUS("len after refused pushes", velmir_buffer_list_len(list, &len), VELMIR_OK);
  CHECK("len after refused pushes", len == 0);
  /* A refused push leaves the handle with the caller. */
  CHECK_STATUS("caller still owns", velmir_buffer_destroy(buffer), VELMIR_OK);
  CHECK("caller still owns", call_count == 1);

  len = 7;
  CHECK_STATUS("len, null list", velmir_buffer_list_len(NULL, &len), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("len, null out", velmir_buffer_list_len(list, NULL), VELMIR_ERR_NULL_POINTER);
  CHECK("len untouched", len == 7);

  VelmirBuffer* out = kUntouchedBuffer;
  CHECK_STATUS("get, null list", velmir_buffer_list_get(NULL, 0, &out), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("get, null out", velmir_buffer_list_get(list, 0, NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("get on an empty list", velmir_buffer_list_get(list, 0, &out), VELMIR_ERR_INDEX_OUT_OF_RANGE);
  CHECK("get untouched", out == kUntouchedBuffer);

  CHECK_STATUS("destroy, null address", velmir_buffer_list_destroy(NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("destroy", velmir_buffer_list_destroy(&list), VELMIR_OK);
  CHECK("destroy clears the pointer", list == NULL);
}

int main(void) {
  test_version();
  test_from_ptr();
  test_buffer_destroy();
  test_query_null_pointers();
  test_handoff();
  test_list_growth_and_order();
  test_list_null_pointers();
  printf("%d passed, %d failed\n", passed, failed);
  return failed != 0;
}
