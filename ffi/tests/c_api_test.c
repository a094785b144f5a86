/* The C interface exercised from C: every function and every status path, as
 * tables of cases. Exits non-zero when any check fails. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmir.h"

/* Each check in this program goes through check or check_status, which add to the two counters
   below and print only failures, so one failed check does not stop the ones after it. main runs
   the tests one after another and turns the failure count into the exit status. Release callbacks
   write to one shared log, so a test that reads the log calls reset_calls first. Descriptors come
   from hex text that descriptor_bytes turns into bytes, usually a valid base with a small patch
   over it. All this state is plain static data, so the tests must run on one thread. */
static int passed;
static int failed;

/* Gives nothing back to the caller, so a test goes on after a failure. Where the next step needs
   the checked value, the test has to look at it again itself, as the decode test does with a null
   descriptor. */
static void check(int ok, const char* where, const char* what, int line) {
  if (ok) {
    ++passed;
    return;
  }
  ++failed;
  fprintf(stderr, "c_api_test.c:%d: %s: %s\n", line, where, what);
}

/* A macro so that __LINE__ is the line of the check itself and #cond prints the condition as
   written there. The condition is evaluated once. */
#define CHECK(where, cond) check((cond), (where), #cond, __LINE__)

/* Prints both statuses on a mismatch, which a plain CHECK of an equality would not. The casts to
   int match %d whatever type int32_t is on the platform. */
static void check_status(int32_t got, int32_t want, const char* where, int line) {
  if (got == want) {
    ++passed;
    return;
  }
  ++failed;
  fprintf(stderr, "c_api_test.c:%d: %s: status %d, expected %d\n", line, where, (int)got, (int)want);
}

/* The call under test is written straight into the got argument. It is evaluated once, so calls
   with effects, such as a destroy or a push, are fine here. What the call writes may be read only
   in a later statement. */
#define CHECK_STATUS(where, got, want) check_status((got), (want), (where), __LINE__)

/* ---- Release callbacks: every call is logged so "exactly once, in order" can be checked. */

typedef struct {
  void* data;
  void* ctx;
} ReleaseCall;

/* Bounds the release log, and also the contexts array and the array of pushed handles in the list
   test. A table that uses one context per row or per push must stay below this count. */
enum { kMaxCalls = 512 };
static ReleaseCall calls[kMaxCalls];
static int call_count;

/* Counts calls even when the log is full, so a check on call_count stays exact while the writes
   stay inside the array. A 513th call would leave calls alone and still make call_count 513. */
static void record_release(void* data, void* ctx) {
  if (call_count < kMaxCalls) {
    calls[call_count].data = data;
    calls[call_count].ctx = ctx;
  }
  ++call_count;
}

/* Only the count goes back to 0; entries of earlier tests stay in calls. An entry therefore means
   something only once call_count shows that it was written since the reset, which is why the
   checks test the count first. */
static void reset_calls(void) { call_count = 0; }

/* Distinct, stable context pointers: &contexts[i]. */
static char contexts[kMaxCalls];

/* The base is a multiple of 4096, so an offset alone decides what alignment an address has: memory
   + 68 is 4 past a multiple of 64, memory + 64 is a multiple of 64 but not of 128. The tests use
   it for addresses only and neither read nor write its bytes. */
static _Alignas(4096) unsigned char memory[16384];

/* A handle value no call may write; out-parameters start as this. */
static VelmirBuffer* const kUntouchedBuffer = (VelmirBuffer*)(uintptr_t)0x5A5A5A50u;

/* Makes a 256-byte handle aligned to 64 in memory class 0x00, with record_release as its callback.
   The caller must destroy it or push it to a list. Device 0x00 is accepted only with sync 0;
   another mode there is a counted failure and the result is NULL. */
static VelmirBuffer* make_buffer(void* data, uint8_t device, uint8_t sync, void* ctx) {
  VelmirBuffer* buffer = NULL;
  int32_t status = velmir_buffer_from_ptr(data, 256, 64, device, sync, 0x00, record_release, ctx, &buffer);
  CHECK_STATUS("make_buffer", status, VELMIR_OK);
  return buffer;
}

/* ---- Field queries behind one shape: each reports its value widened to u64 and
 * whether its out-parameter kept its previous bytes. */

typedef int32_t (*QueryFn)(const void* handle, int with_out, uint64_t* value, int* untouched);

/* Defines query_<fn>, which wraps one typed query in the common QueryFn signature. v is filled
   with 0xA5 and copied first, so a memcmp after the call tells whether any byte changed. widen is
   an expression over the local v, evaluated after the call. On a refusal value holds the widened
   fill pattern, so callers must not use it unless the status is VELMIR_OK. */
#define QUERY_ADAPTER(handle_type, fn, type, widen)                                            \
  static int32_t query_##fn(const void* handle, int with_out, uint64_t* value, int* untouched) { \
    type v;                                                                                    \
    type before;                                                                               \
    memset(&v, 0xA5, sizeof v);                                                                \
    memcpy(&before, &v, sizeof v);                                                             \
    int32_t status = fn((const handle_type*)handle, with_out ? &v : NULL);                     \
    *value = widen;                                                                            \
    *untouched = memcmp(&v, &before, sizeof v) == 0;                                           \
    return status;                                                                             \
  }

/* Pairs an adapter with the name of the function it wraps, so one loop can run a whole table of
   queries and still name the function that failed. */
typedef struct {
  const char* name;
  QueryFn fn;
} Query;

/* Every query with the handle first and one out-pointer second: -6 for either
 * null, out-pointer untouched. */
static void check_query_null_pointers(const Query* table, int count, const void* handle) {
  for (int q = 0; q < count; ++q) {
    uint64_t value = 0;
    int untouched = 0;
    CHECK_STATUS(table[q].name, table[q].fn(NULL, 1, &value, &untouched), VELMIR_ERR_NULL_POINTER);
    CHECK(table[q].name, untouched);
    /* untouched is not checked for this call or the next: no out-pointer is passed, so v cannot
       change and the flag would hold whatever the function did. */
    CHECK_STATUS(table[q].name, table[q].fn(handle, 0, &value, &untouched), VELMIR_ERR_NULL_POINTER);
    CHECK_STATUS(table[q].name, table[q].fn(NULL, 0, &value, &untouched), VELMIR_ERR_NULL_POINTER);
  }
}

/* A pointer is converted through uintptr_t, the integer type meant to hold one, before it is
   widened to 64 bits. The integer queries below need no such step and pass v as it is. */
QUERY_ADAPTER(VelmirBuffer, velmir_buffer_data_ptr, void*, (uint64_t)(uintptr_t)v)
QUERY_ADAPTER(VelmirBuffer, velmir_buffer_byte_size, uint64_t, v)
QUERY_ADAPTER(VelmirBuffer, velmir_buffer_alignment, uint32_t, v)
QUERY_ADAPTER(VelmirBuffer, velmir_buffer_device_tag, uint8_t, v)
QUERY_ADAPTER(VelmirBuffer, velmir_buffer_memory_class, uint8_t, v)
QUERY_ADAPTER(VelmirBuffer, velmir_buffer_sync_mode, uint8_t, v)

enum { kQueryData, kQueryByteSize, kQueryAlignment, kQueryDevice, kQueryMemory, kQuerySync, kQueryCount };

/* Builds a table entry from the function's name: the text for messages and query_<fn> for the
   call. The QUERY_ADAPTER line for that function must come earlier, or the pasted name is
   undeclared. */
#define QUERY(fn) {#fn, query_##fn}

/* The order is a contract with the want array in test_from_ptr, which is indexed by the same
   number. Adding or moving an entry here means changing the enum and that array in the same way. */
static const Query buffer_queries[kQueryCount] = {
    QUERY(velmir_buffer_data_ptr),  QUERY(velmir_buffer_byte_size),    QUERY(velmir_buffer_alignment),
    QUERY(velmir_buffer_device_tag), QUERY(velmir_buffer_memory_class), QUERY(velmir_buffer_sync_mode),
};

/* Compares with the number 4 rather than with the header's macro, so a change of the macro alone
   makes this check fail. */
static void test_version(void) { CHECK("velmir_c_abi_version", velmir_c_abi_version() == 4); }

/* ---- velmir_buffer_from_ptr: check order, acceptance, stored values, release. */

typedef struct {
  const char* name;
  /* With this flag, and likewise with null_out, the test passes NULL in place of the real pointer.
     The other columns are still handed over, so such a row can carry further bad values. */
  int null_data;
  int null_out;
  uint64_t byte_size;
  uint32_t alignment;
  uint8_t device;
  uint8_t sync;
  uint8_t memory;
  int32_t status;
  size_t offset; /* bytes past a 4096-byte boundary */
} FromPtrCase;

/* Many refusal rows hold several bad values at once, and the expected status tells which check
   came first. Device 0xFF with sync 3 expects -4, so the device is judged before the sync mode;
   sync 3 with memory 0xFF expects -8, so the sync mode comes before the memory class; memory 0xFF
   with alignment 0 expects -4, so the alignment comes last of these. Rows that leave out the final
   column get offset 0, the 4096-byte boundary itself. */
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
    {"address 4 past 64, declared 64", 0, 0, 64, 64, 0x00, 0, 0x00, VELMIR_ERR_INVALID_ARGUMENT, 68},
    {"address 64-aligned, declared 128", 0, 0, 64, 128, 0x01, 0, 0x00, VELMIR_ERR_INVALID_ARGUMENT, 64},
    {"address before the cpu sync rule", 0, 0, 64, 64, 0x00, 1, 0x00, VELMIR_ERR_INVALID_ARGUMENT, 32},
    {"bad tags before the address", 0, 0, 64, 64, 0xFF, 0, 0x00, VELMIR_ERR_INVALID_TAG, 4},
    {"address 64-aligned, declared 64", 0, 0, 64, 64, 0x00, 0, 0x00, VELMIR_OK, 64},
    {"empty buffer at any address", 0, 0, 0, 1, 0x00, 0, 0x00, VELMIR_OK, 4},
    {"empty buffer, declared 64 at any address", 0, 0, 0, 64, 0x00, 0, 0x00, VELMIR_OK, 4},
};

static void test_from_ptr(void) {
  for (size_t i = 0; i < sizeof from_ptr_cases / sizeof from_ptr_cases[0]; ++i) {
    const FromPtrCase* c = &from_ptr_cases[i];
    void* data = c->null_data ? NULL : memory + c->offset;
    /* Each row has its own context pointer, so the check after destroy also shows that the
       callback got the context of this handle and not one from an earlier row. */
    void* ctx = &contexts[i];
    VelmirBuffer* out = kUntouchedBuffer;
    reset_calls();
    int32_t status = velmir_buffer_from_ptr(data, c->byte_size, c->alignment, c->device, c->sync, c->memory,
                                            record_release, ctx, c->null_out ? NULL : &out);
    CHECK_STATUS(c->name, status, c->status);
    /* Branches on the status returned, not on the one the row expects. A row that should succeed
       but is refused leaves the placeholder in out, and that must not reach the queries or
       destroy. */
    if (status != VELMIR_OK) {
      CHECK(c->name, out == kUntouchedBuffer);
      /* A refused call has taken nothing over: the data still belongs to the caller, so the
         release callback must not have run. */
      CHECK(c->name, call_count == 0);
      continue;
    }
    /* The values given at creation, in the order of buffer_queries. The narrower ones widen to 64
       bits here just as the adapters widen what they read, so a plain comparison works for all
       six. */
    const uint64_t want[kQueryCount] = {(uint64_t)(uintptr_t)data, c->byte_size, c->alignment,
                                        c->device,                 c->memory,    c->sync};
    for (int q = 0; q < kQueryCount; ++q) {
      uint64_t value = 0;
      int untouched = 0;
      CHECK_STATUS(buffer_queries[q].name, buffer_queries[q].fn(out, 1, &value, &untouched), VELMIR_OK);
      CHECK(buffer_queries[q].name, value == want[q]);
    }
    /* Neither creating the handle nor querying it may release the data; only the destroy below
       does. */
    CHECK(c->name, call_count == 0);
    CHECK_STATUS(c->name, velmir_buffer_destroy(out), VELMIR_OK);
    /* The count is tested before calls[0] is read, because that entry may be left from an earlier
       row when no call was logged. */
    CHECK(c->name, call_count == 1 && calls[0].data == data && calls[0].ctx == ctx);
  }
}

static void test_buffer_destroy(void) {
  /* A null handle is an error here, unlike a null list or context behind a valid address, which
     the other two destroy functions accept as already destroyed. */
  CHECK_STATUS("destroy null", velmir_buffer_destroy(NULL), VELMIR_ERR_NULL_POINTER);

  VelmirBuffer* buffer = NULL;
  reset_calls();
  /* The context is set although there is no callback. Destroy decides by the callback alone, so it
     must only free the handle. */
  CHECK_STATUS("no callback", velmir_buffer_from_ptr(memory, 64, 64, 0x00, 0, 0x00, NULL, contexts, &buffer),
               VELMIR_OK);
  CHECK_STATUS("no callback", velmir_buffer_destroy(buffer), VELMIR_OK);
  CHECK("no callback", call_count == 0);
}

static void test_query_null_pointers(void) {
  /* Which values the buffer holds does not matter for these checks; it only has to be a real
     handle, so that a refusal can come from the null out-pointer alone. */
  VelmirBuffer* buffer = make_buffer(memory, 0x01, 1, contexts);
  check_query_null_pointers(buffer_queries, kQueryCount, buffer);
  velmir_buffer_destroy(buffer);
}

/* ---- Hand-off queries. */

enum { kProducerSynced, kEvent, kStream };

typedef struct {
  const char* name;
  /* One of kProducerSynced, kEvent or kStream; run_handoff picks the function to call by it. */
  int query;
  uint8_t buffer_device;
  uint8_t buffer_sync;
  uint64_t handle; /* event or stream */
  uint64_t aux_handle;
  /* The device byte placed in the hand-off record. A match needs it to equal buffer_device,
     private bytes such as 0xF3 included. */
  uint8_t record_device;
  int32_t status;
} HandoffCase;

/* Each event or stream row that expects a mismatch differs from the matching row of its kind in
   one value, so the refusal can come from that value only. From the event match (device 0x01, sync
   1, handles 7 and 9), one row sets the event to 0, one the second handle to 0, one the record's
   device to 0x02, and two change the sync mode. Stream rows leave aux_handle 0, as their record
   has no such field. */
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

/* Fills both records for every case and passes only the one the chosen query takes. The
   producer-synced query takes none, so the remaining columns of its rows have no effect. */
static int32_t run_handoff(const VelmirBuffer* buffer, const HandoffCase* c) {
  VelmirEventHandoff event;
  VelmirStreamHandoff stream;
  /* Padding bytes are never read: fill them with junk. */
  memset(&event, 0xFF, sizeof event);
  memset(&stream, 0xFF, sizeof stream);
  /* The fields are set after the fill, which would overwrite them otherwise. */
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

  /* A buffer that is producer to an event on device 0x01, used for the null checks. The event
     record below would match it, so a null argument is the only thing left to refuse in the event
     calls. */
  VelmirBuffer* buffer = make_buffer(memory, 0x01, 1, contexts);
  /* Positional values in the order of the struct: event, device tag, second handle. The case table
     above has the two handles side by side instead, so its columns cannot be copied here as they
     stand. */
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
  /* Passed to velmir_buffer_list_new, which reserves at most 64 slots whatever the hint. */
  size_t hint;
  /* Must stay below kMaxCalls, and at 256 or less for every buffer address, memory + 64 * k, to
     lie inside memory. */
  size_t pushes;
} ListCase;

/* The pairs sit on both sides of the points where the slot array grows. Hint 0 with 9 pushes grows
   at the first, fifth and ninth push: 0 to 4, 8, then 16 slots. Hint 64 with 64 pushes never
   grows, and one push more doubles it to 128. Hint 1000 is cut to 64, so 130 pushes grow it to 128
   and then 256. */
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
    /* Only the first c->pushes entries are set, and no loop below reads past them. The handles are
       kept for comparison; once pushed they belong to the list, so this test must not destroy
       them. */
    VelmirBuffer* pushed[kMaxCalls];
    for (size_t k = 0; k < c->pushes; ++k) {
      pushed[k] = make_buffer(memory + 64 * k, 0x01, 0, &contexts[k]);  /* distinct, each 64-byte aligned */
      CHECK_STATUS(where, velmir_buffer_list_push(list, pushed[k]), VELMIR_OK);
    }

    /* Starts at a number that no row pushes, so even the rows with 0 pushes show that the length
       was really written. */
    size_t len = 12345;
    CHECK_STATUS(where, velmir_buffer_list_len(list, &len), VELMIR_OK);
    CHECK(where, len == c->pushes);
    int order_ok = 1;
    for (size_t k = 0; k < c->pushes; ++k) {
      VelmirBuffer* got = NULL;
      /* Joins all the lookups of a row into one result, so a row counts as one check rather than
         one for each element. got is compared only after a successful status. */
      order_ok &= velmir_buffer_list_get(list, k, &got) == VELMIR_OK && got == pushed[k];
    }
    CHECK(where, order_ok);

    VelmirBuffer* out = kUntouchedBuffer;
    /* The length itself is the first index out of range. SIZE_MAX is the extreme case, where
       adding 1 to the index would wrap to 0 and look valid. */
    CHECK_STATUS(where, velmir_buffer_list_get(list, c->pushes, &out), VELMIR_ERR_INDEX_OUT_OF_RANGE);
    CHECK_STATUS(where, velmir_buffer_list_get(list, SIZE_MAX, &out), VELMIR_ERR_INDEX_OUT_OF_RANGE);
    CHECK(where, out == kUntouchedBuffer);

    /* From here on the log holds only what the list destroy releases, so entry k of the log has to
       belong to the k-th buffer pushed. */
    reset_calls();
    CHECK_STATUS(where, velmir_buffer_list_destroy(&list), VELMIR_OK);
    CHECK(where, list == NULL);
    CHECK(where, call_count == (int)c->pushes);
    int released_in_order = 1;
    for (size_t k = 0; k < c->pushes; ++k) {
      /* This relies on the count check above. Earlier rows logged the same pairs at the same
         positions, and the reset keeps old entries, so a missing call would not show up here by
         itself. */
      released_in_order &= calls[k].ctx == &contexts[k] && calls[k].data == memory + 64 * k;
    }
    CHECK(where, released_in_order);
    /* list is NULL by now, so the second destroy has nothing to do. It must still return VELMIR_OK
       and release no buffer a second time. */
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
  /* Starts at 7 so that reading 0 afterwards proves two things: the query wrote the value, and
     neither refused push added an element. */
  size_t len = 7;
  CHECK_STATUS("len after refused pushes", velmir_buffer_list_len(list, &len), VELMIR_OK);
  CHECK("len after refused pushes", len == 0);
  /* A refused push leaves the handle with the caller. */
  CHECK_STATUS("caller still owns", velmir_buffer_destroy(buffer), VELMIR_OK);
  CHECK("caller still owns", call_count == 1);

  /* Set again so that the check below can show that the two refused calls left it alone. */
  len = 7;
  CHECK_STATUS("len, null list", velmir_buffer_list_len(NULL, &len), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("len, null out", velmir_buffer_list_len(list, NULL), VELMIR_ERR_NULL_POINTER);
  CHECK("len untouched", len == 7);

  VelmirBuffer* out = kUntouchedBuffer;
  CHECK_STATUS("get, null list", velmir_buffer_list_get(NULL, 0, &out), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("get, null out", velmir_buffer_list_get(list, 0, NULL), VELMIR_ERR_NULL_POINTER);
  /* Four slots were reserved for this list, but the bound is the number of buffers pushed, which
     is 0, so index 0 is already out of range. */
  CHECK_STATUS("get on an empty list", velmir_buffer_list_get(list, 0, &out), VELMIR_ERR_INDEX_OUT_OF_RANGE);
  CHECK("get untouched", out == kUntouchedBuffer);

  /* A null address is refused, while the address of a null list, as tried in the growth test,
     counts as success. */
  CHECK_STATUS("destroy, null address", velmir_buffer_list_destroy(NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("destroy", velmir_buffer_list_destroy(&list), VELMIR_OK);
  CHECK("destroy clears the pointer", list == NULL);
}

/* ---- Descriptors, written out in hex. */

enum { kMaxDescriptorBytes = 512 };

/* A struct with an inline array, so that it can be returned and copied by value with nothing to
   free. bytes past len are zero or left over from a cut, and are not part of the input. */
typedef struct {
  uint8_t bytes[kMaxDescriptorBytes];
  size_t len;
} Bytes;

/* Passed as a cut length: keep every byte written. */
#define WHOLE SIZE_MAX

/* Row-major Float32 (2, DYNAMIC, 4) at byte offset 128 over a cpu buffer and a
 * cuda buffer in host-pinned memory synchronised by event. Offsets: flags 10,
 * type 14, layout 15, rank 16, shape 20, buffer_count 52, entries 53 and 69
 * (alignment +8, device +12, sync +13, memory class +14, reserved +15). */
static const char kRank3[] =
    "564C4D52 01 00 55000000 00000000 03 01 03000000 |"
    "0200000000000000 FFFFFFFFFFFFFFFF 0400000000000000 | 8000000000000000 | 02 |"
    "6000000000000000 40000000 00 00 00 00 | 4000000000000000 00010000 01 01 01 00";

/* Row-major Float32 of rank 0 over one empty cpu buffer: the smallest descriptor. */
static const char kRank0[] =
    "564C4D52 01 00 2D000000 00000000 03 01 00000000 | 0000000000000000 | 01 |"
    "0000000000000000 01000000 00 00 00 00";

/* Hilbert order 2, rank 2 (payload at 44). */
static const char kHilbert[] =
    "564C4D52 01 00 45000000 00000000 03 40 02000000 | 0400000000000000 0400000000000000 |"
    "0000000000000000 | 02000000 02000000 | 01 | 4000000000000000 40000000 00 00 00 00";

/* Uint8 (16) in private layout 0xF5: id 7 and two bytes of data (length at 44). */
static const char kPrivateLayout[] =
    "564C4D52 01 00 43000000 00000000 11 F5 01000000 | 1000000000000000 | 0000000000000000 |"
    "0700000000000000 02000000 0102 | 01 | 1000000000000000 40000000 00 00 00 00";

/* Extension type 0xF3 (2, 3) with every optional section: quantization at 61,
 * shard 69 (parent dim 1 at 77), statistics 101, extension type 173, member 193. */
static const char kEverySection[] =
    "564C4D52 01 00 D1000000 1F000000 F3 01 02000000 | 0200000000000000 0300000000000000 |"
    "8000000000000000 | 01 | 4000000000000000 00010000 01 01 F3 00 |"
    "04000000 DEADBEEF |"
    "0400000000000000 0600000000000000 0200000000000000 0300000000000000 |"
    "3F000000 00000000 0500000000000000 000000000000D03F 000000000000F8BF 0000000000000040"
    "0000000000000040 000000000000E03F 000000000000F03F 02 04 01 00 00000000 |"
    "0C000000 01 01 00 01 05 06 0000 0F000000 01 01 0000 |"
    "01 000000000000000000000000000000";

/* Composite head, partition of 2 members, no buffers (byte offset 36, rule 44,
 * reserved 46, member_count 48, buffer_count 52). */
static const char kCompositeHead[] =
    "564C4D52 01 00 35000000 00000000 03 0B 02000000 | 0400000000000000 0400000000000000 |"
    "0000000000000000 | 01 00 0000 02000000 | 00";

/* Block-paged (8, 2, 16): pages of 16, 8 pages, value role, no layer, u64
 * block table (kv_role at 72); no quantization block. */
static const char kBlockPaged[] =
    "564C4D52 01 00 65000000 00000000 03 0A 03000000 |"
    "0800000000000000 0200000000000000 1000000000000000 | 0000000000000000 |"
    "10000000 0800000000000000 00000000 02000000 01 FFFFFFFF 01 000000000000 | 01 |"
    "0001000000000000 40000000 00 00 00 00";

/* Tiled (8): one level of tile 4, row-major outside and inside (inner byte at 45). */
static const char kTiled[] =
    "564C4D52 01 00 41000000 00000000 03 04 01000000 | 0800000000000000 | 0000000000000000 |"
    "0400000000000000 01 01 0000 | 01 | 2000000000000000 40000000 00 00 00 00";

/* A further tiled level that announces another one below it. */
#define NESTED_LEVEL "0200000000000000 01 04 0000 "

/* Gives 0 to 15, or -1 for a character that is not a hex digit. Since a to f count in either case,
   text between fields must avoid those letters; the strings here use spaces and bars. */
static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Writes the hex pairs of text from offset 0 on; "@N" (decimal) moves the
 * offset, any other non-hex character only separates fields. The length grows
 * to the furthest byte written. */
static void write_hex(Bytes* out, const char* text) {
  size_t pos = 0;
  /* The first digit of a pair that is still waiting for its second, or -1 for none. Separators do
     not clear it, so each field must have an even number of digits or the following ones shift by
     half a byte. */
  int high = -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '@') {
      char* end = NULL;
      pos = strtoul(p + 1, &end, 10);
      /* end is the first character after the number, and the loop's own step moves forward by one,
         so p stops one short of it. For "@84 01", pos becomes 84, p lands on the 4, and the next
         turn sees the space. */
      p = end - 1;
      continue;
    }
    const int digit = hex_digit(*p);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
      continue;
    }
    /* Joins the two digits: 5 and 6 give 5 << 4 | 6, which is 0x56. The shift binds tighter than
       the bar. */
    if (pos < kMaxDescriptorBytes) out->bytes[pos] = (uint8_t)(high << 4 | digit);
    high = -1;
    /* The length only goes up. A patch inside the base keeps it, while "@85 FF FF FF FF" over the
       85 bytes of kRank3 raises it to 89, although the descriptor's own length field still says
       85. */
    if (++pos > out->len) out->len = pos;
  }
}

/* base, then patch over it, then cut to cut bytes unless cut is WHOLE. */
static Bytes descriptor_bytes(const char* base, const char* patch, size_t cut) {
  Bytes out;
  /* Clears everything first, so any byte that neither the base nor the patch writes is a known
     zero. */
  memset(&out, 0, sizeof out);
  write_hex(&out, base);
  if (patch != NULL) write_hex(&out, patch);
  /* Comes last, because writing can only raise the length. A cut of 84 drops the final byte of
     kRank3; a cut of 0 gives an empty input whose pointer is not null, so the decoder answers -3
     and not -6. */
  if (cut != WHOLE) out.len = cut;
  return out;
}

/* A value for comparison only; it points at nothing usable. An out-parameter still holding it
   after a refusal was not written. */
static VelmirDescriptor* const kUntouchedDescriptor = (VelmirDescriptor*)(uintptr_t)0x5A5A5A60u;

/* Decodes a base that is expected to be valid. The encoded bytes are a local variable, so the
   callers use the handle after its input is gone. A failed decode is counted and gives NULL;
   otherwise the caller destroys the handle. */
static VelmirDescriptor* decode_or_null(const char* base) {
  const Bytes bytes = descriptor_bytes(base, NULL, WHOLE);
  VelmirDescriptor* descriptor = NULL;
  CHECK_STATUS("decode", velmir_descriptor_decode(bytes.bytes, bytes.len, &descriptor), VELMIR_OK);
  return descriptor;
}

QUERY_ADAPTER(VelmirDescriptor, velmir_descriptor_rank, uint32_t, v)
QUERY_ADAPTER(VelmirDescriptor, velmir_descriptor_buffer_count, uint32_t, v)
QUERY_ADAPTER(VelmirDescriptor, velmir_descriptor_byte_offset, uint64_t, v)
QUERY_ADAPTER(VelmirDescriptor, velmir_descriptor_element_type_tag, uint8_t, v)
QUERY_ADAPTER(VelmirDescriptor, velmir_descriptor_layout_tag, uint8_t, v)

enum { kDescriptorQueryCount = 5 };

/* The order is that of the values column in the decode table below, with the rank first. The shape
   check depends on that place too, as it reads the expected rank from values[0]. */
static const Query descriptor_queries[kDescriptorQueryCount] = {
    QUERY(velmir_descriptor_rank),        QUERY(velmir_descriptor_buffer_count),
    QUERY(velmir_descriptor_byte_offset), QUERY(velmir_descriptor_element_type_tag),
    QUERY(velmir_descriptor_layout_tag),
};

typedef struct {
  const char* name;
  const char* base;
  const char* patch;
  /* in the order of descriptor_queries */
  uint64_t values[kDescriptorQueryCount];
  /* The expected dimensions, of which only the first rank entries are compared. Three places limit
     the rows to rank 3. */
  uint64_t dims[3];
} DecodeCase;

/* The expected values can be read off the hex, where numbers are stored with the lowest byte
   first. In kRank3, 03000000 is rank 3, 8000000000000000 is byte offset 128, and a dimension of
   eight FF bytes comes back as UINT64_MAX. The second row adds four bytes after the descriptor and
   expects the same answers as the first. */
static const DecodeCase decode_cases[] = {
    {"rank 3", kRank3, NULL, {3, 2, 128, 0x03, 0x01}, {2, UINT64_MAX, 4}},
    {"bytes past descriptor_length are not read", kRank3, "@85 FF FF FF FF", {3, 2, 128, 0x03, 0x01},
     {2, UINT64_MAX, 4}},
    {"rank 0", kRank0, NULL, {0, 1, 0, 0x03, 0x01}, {0}},
    {"hilbert", kHilbert, NULL, {2, 1, 0, 0x03, 0x40}, {4, 4}},
    {"private layout 0xF5", kPrivateLayout, NULL, {1, 1, 0, 0x11, 0xF5}, {16}},
    {"every section, extension type 0xF3", kEverySection, NULL, {2, 1, 128, 0xF3, 0x01}, {2, 3}},
    {"composite head", kCompositeHead, NULL, {2, 0, 0, 0x03, 0x0B}, {4, 4}},
    {"block-paged", kBlockPaged, NULL, {3, 1, 0, 0x03, 0x0A}, {8, 2, 16}},
    {"tiled", kTiled, NULL, {1, 1, 0, 0x03, 0x04}, {8}},
};

static void test_descriptor_decode_and_queries(void) {
  for (size_t i = 0; i < sizeof decode_cases / sizeof decode_cases[0]; ++i) {
    const DecodeCase* c = &decode_cases[i];
    const Bytes bytes = descriptor_bytes(c->base, c->patch, WHOLE);
    VelmirDescriptor* descriptor = NULL;
    CHECK_STATUS(c->name, velmir_descriptor_decode(bytes.bytes, bytes.len, &descriptor), VELMIR_OK);
    /* The failed status is already counted, and every query on a null handle would only add
       failures that say nothing new. */
    if (descriptor == NULL) continue;
    for (int q = 0; q < kDescriptorQueryCount; ++q) {
      uint64_t value = 0;
      int untouched = 0;
      CHECK_STATUS(descriptor_queries[q].name, descriptor_queries[q].fn(descriptor, 1, &value, &untouched),
                   VELMIR_OK);
      CHECK(c->name, value == c->values[q]);
    }
    uint64_t dims[64];
    /* On input this is the capacity of dims, on return the rank, which the check below compares
       with values[0]. */
    size_t count = 64;
    CHECK_STATUS(c->name, velmir_descriptor_shape(descriptor, dims, &count), VELMIR_OK);
    /* The rank is compared first, so memcmp runs only with a count that fits both arrays. For rank
       0 it compares no bytes. */
    CHECK(c->name, count == c->values[0] && memcmp(dims, c->dims, count * sizeof dims[0]) == 0);
    CHECK_STATUS(c->name, velmir_descriptor_destroy(descriptor), VELMIR_OK);
  }
}

/* One corruption of a valid descriptor per core error kind that decoding can
 * meet, named by that kind. */
typedef struct {
  const char* name;
  const char* base;
  const char* patch;
  /* Length to cut the input to after patching, or WHOLE to keep all of it. */
  size_t cut;
  int32_t status;
} RefusalCase;

/* A patch has to leave everything the decoder reads earlier valid, or another error wins. Rows
   that add bytes therefore also rewrite the length at offset 6: the composite head has 53 bytes,
   so four more need 0x39, which is 57. The nesting row starts from one tiled level at 36 to 47 and
   adds seven of 12 bytes from 48 on, ending at 132, or 0x84. Rows with "before" in their name hold
   two errors and pin which one is reported. */
static const RefusalCase refusal_cases[] = {
    {"InvalidMagic", kRank3, "@0 564C4D53", WHOLE, VELMIR_ERR_BAD_MAGIC},
    {"InvalidMagic before a short input", kRank3, "@3 00", 10, VELMIR_ERR_BAD_MAGIC},
    {"UnsupportedDescriptorVersion 2.0", kRank3, "@4 02", WHOLE, VELMIR_ERR_UNSUPPORTED_VERSION},
    {"UnsupportedDescriptorVersion before the length", kRank3, "@4 FF 07 13000000", WHOLE,
     VELMIR_ERR_UNSUPPORTED_VERSION},
    {"DescriptorTooShort", kRank3, "@6 13000000", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"DescriptorTruncated: no bytes", kRank3, NULL, 0, VELMIR_ERR_INVALID_ARGUMENT},
    {"DescriptorTruncated: nine bytes", kRank3, NULL, 9, VELMIR_ERR_INVALID_ARGUMENT},
    {"DescriptorTruncated: header only", kRank3, NULL, 20, VELMIR_ERR_INVALID_ARGUMENT},
    {"DescriptorTruncated: last byte missing", kRank3, NULL, 84, VELMIR_ERR_INVALID_ARGUMENT},
    {"DescriptorTruncated: private data longer than the input", kPrivateLayout, "@44 FF000000", WHOLE,
     VELMIR_ERR_INVALID_ARGUMENT},
    {"ReservedDescriptorFlagBitsSet", kRank3, "@10 20000000", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"InvalidTypeTag 0x00", kRank3, "@14 00", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"InvalidTypeTag 0xFF", kRank3, "@14 FF", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"ReservedTypeTag", kRank3, "@14 47", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"UnknownTypeTag", kRank3, "@14 05", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"RankExceedsMaximum", kRank3, "@16 41000000", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"InvalidLayoutTag", kRank3, "@15 FF", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"ReservedLayoutTag", kRank3, "@15 0C", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"InvalidLayout: Hilbert order 0", kHilbert, "@44 00000000", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"InvalidLayout: kv_role 3", kBlockPaged, "@72 03", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"SubpavingNestingTooDeep", kTiled,
     "@6 84000000 @45 04 0000 " NESTED_LEVEL NESTED_LEVEL NESTED_LEVEL NESTED_LEVEL NESTED_LEVEL NESTED_LEVEL
     NESTED_LEVEL,
     WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"ExtensionTypeFlagMismatch", kRank3, "@14 F3", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"EmptyBufferTable", kRank3, "@52 00", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"ReservedBytesNonZero: buffer entry", kRank3, "@84 01", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"InvalidDeviceTag", kRank3, "@81 FF", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"ReservedDeviceTag", kRank3, "@81 09", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"InvalidSyncMode 3", kRank3, "@82 03", WHOLE, VELMIR_ERR_INVALID_SYNC_MODE},
    {"InvalidSyncMode: event on cpu", kRank3, "@66 01", WHOLE, VELMIR_ERR_INVALID_SYNC_MODE},
    {"InvalidMemoryClass", kRank3, "@83 FF", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"ReservedMemoryClass", kRank3, "@83 04", WHOLE, VELMIR_ERR_INVALID_TAG},
    {"AlignmentNotPowerOfTwo", kRank3, "@77 03000000", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"AlignmentBelowMinimum", kRank3, "@61 20000000", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"QuantizationDescriptorTooShort", kBlockPaged, "@6 69000000 @10 01 @101 00000000", WHOLE,
     VELMIR_ERR_DESCRIPTOR},
    {"ShardOutOfBounds", kEverySection, "@77 05", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"StatisticsReservedMaskBitsSet", kEverySection, "@101 7F", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"ReservedBytesNonZero: statistics", kEverySection, "@105 01", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"ExtensionTypePackingInvalid", kEverySection, "@173 06", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"InvalidMemberRole", kEverySection, "@193 02", WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"DescriptorLengthMismatch", kRank3, "@6 56000000 @85 00", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"ReservedBytesNonZero: composite payload", kCompositeHead, "@46 01", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
    {"ReservedCompositionRule", kCompositeHead, "@44 00", WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"InvalidCompositionRule", kCompositeHead, "@44 FF", WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"PrivateCompositionRule", kCompositeHead, "@44 F3", WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"InvalidCombineOp", kCompositeHead, "@44 02 00", WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"OpenCompositeReserved", kCompositeHead, "@48 FFFFFFFF", WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"CompositeHeadHasBuffers", kCompositeHead, "@6 45000000 @52 01 0000000000000000 01000000 00 00 00 00", WHOLE,
     VELMIR_ERR_DESCRIPTOR},
    {"CompositeHeadHasByteOffset", kCompositeHead, "@36 08", WHOLE, VELMIR_ERR_DESCRIPTOR},
    {"CompositeHeadHasQuantization", kCompositeHead, "@6 39000000 @10 01 @53 00000000", WHOLE,
     VELMIR_ERR_DESCRIPTOR},
    {"InvalidLayout: member section on a composite head", kCompositeHead,
     "@6 45000000 @10 10 @53 00 000000000000000000000000000000", WHOLE, VELMIR_ERR_INVALID_ARGUMENT},
};

static void test_descriptor_refusals(void) {
  for (size_t i = 0; i < sizeof refusal_cases / sizeof refusal_cases[0]; ++i) {
    const RefusalCase* c = &refusal_cases[i];
    const Bytes bytes = descriptor_bytes(c->base, c->patch, c->cut);
    VelmirDescriptor* out = kUntouchedDescriptor;
    CHECK_STATUS(c->name, velmir_descriptor_decode(bytes.bytes, bytes.len, &out), c->status);
    /* An untouched out also means there is no handle to destroy, so the loop has no cleanup. */
    CHECK(c->name, out == kUntouchedDescriptor);
  }
}

static void test_descriptor_null_pointers(void) {
  const Bytes bytes = descriptor_bytes(kRank3, NULL, WHOLE);
  VelmirDescriptor* out = kUntouchedDescriptor;
  /* A null pointer is refused even with length 0. An empty input behind a valid pointer is a
     different case, expected as -3 in the refusal table. */
  CHECK_STATUS("decode, null bytes, length 0", velmir_descriptor_decode(NULL, 0, &out), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("decode, null bytes", velmir_descriptor_decode(NULL, bytes.len, &out), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("decode, null out", velmir_descriptor_decode(bytes.bytes, bytes.len, NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("decode, both null", velmir_descriptor_decode(NULL, 0, NULL), VELMIR_ERR_NULL_POINTER);
  /* One check is enough for the calls above, since a write by any of them would have replaced the
     placeholder. */
  CHECK("decode, out untouched", out == kUntouchedDescriptor);
  CHECK_STATUS("destroy, null", velmir_descriptor_destroy(NULL), VELMIR_ERR_NULL_POINTER);

  VelmirDescriptor* descriptor = decode_or_null(kRank3);
  check_query_null_pointers(descriptor_queries, kDescriptorQueryCount, descriptor);
  velmir_descriptor_destroy(descriptor);
}

/* ---- velmir_descriptor_shape: the rank is written first, then the capacity judged. */

static const uint64_t kUntouchedDim = 0xA5A5A5A5A5A5A5A5u;

typedef struct {
  const char* name;
  const char* base;
  /* When 0, NULL is passed for the dimensions, the way a caller asks for the rank alone. */
  int with_dims;
  /* The capacity claimed to the function, not the real size of the array. It may be larger, even
     SIZE_MAX, because only as many entries as the rank are written. */
  size_t capacity;
  int32_t status;
} ShapeCase;

/* A null array is too small whatever the capacity and the rank: rank 0 with null dims is refused
   although there is nothing to write, while rank 0 with a real array of capacity 0 succeeds. */
static const ShapeCase shape_cases[] = {
    {"rank 3, capacity 2", kRank3, 1, 2, VELMIR_ERR_BUFFER_TOO_SMALL},
    {"rank 3, capacity 0", kRank3, 1, 0, VELMIR_ERR_BUFFER_TOO_SMALL},
    {"rank 3, null dims", kRank3, 0, 64, VELMIR_ERR_BUFFER_TOO_SMALL},
    {"rank 3, null dims, capacity 0", kRank3, 0, 0, VELMIR_ERR_BUFFER_TOO_SMALL},
    {"rank 3, capacity 3", kRank3, 1, 3, VELMIR_OK},
    {"rank 3, capacity 5", kRank3, 1, 5, VELMIR_OK},
    {"rank 3, capacity SIZE_MAX", kRank3, 1, SIZE_MAX, VELMIR_OK},
    {"rank 0, null dims", kRank0, 0, 0, VELMIR_ERR_BUFFER_TOO_SMALL},
    {"rank 0, null dims, capacity 4", kRank0, 0, 4, VELMIR_ERR_BUFFER_TOO_SMALL},
    {"rank 0, capacity 0", kRank0, 1, 0, VELMIR_OK},
};

static void test_descriptor_shape(void) {
  static const uint64_t rank3_dims[] = {2, UINT64_MAX, 4};
  for (size_t i = 0; i < sizeof shape_cases / sizeof shape_cases[0]; ++i) {
    const ShapeCase* c = &shape_cases[i];
    VelmirDescriptor* descriptor = decode_or_null(c->base);
    /* Compares the addresses of the base strings, which works because the rows name those same
       arrays. A row with a base other than kRank3 or kRank0 would need its rank added here, and
       its dimensions below. */
    const size_t rank = c->base == kRank3 ? 3 : 0;
    uint64_t dims[8];
    for (size_t k = 0; k < 8; ++k) dims[k] = kUntouchedDim;
    size_t count = c->capacity;
    CHECK_STATUS(c->name, velmir_descriptor_shape(descriptor, c->with_dims ? dims : NULL, &count), c->status);
    /* Holds for refused rows as well: the rank is written before the capacity is judged, so
       capacity 2 comes back as 3 together with the refusal. */
    CHECK(c->name, count == rank);
    const size_t written = c->status == VELMIR_OK ? rank : 0;
    int dims_ok = 1;
    /* Checks all eight entries, so writing too few and writing past the rank both fail. With
       capacity 5, entries 0 to 2 hold the dimensions and 3 to 7 must keep the fill value. */
    for (size_t k = 0; k < 8; ++k) dims_ok &= dims[k] == (k < written ? rank3_dims[k] : kUntouchedDim);
    CHECK(c->name, dims_ok);
    velmir_descriptor_destroy(descriptor);
  }

  VelmirDescriptor* descriptor = decode_or_null(kRank3);
  uint64_t dims[4] = {kUntouchedDim, kUntouchedDim, kUntouchedDim, kUntouchedDim};
  size_t count = 4;
  CHECK_STATUS("shape, null descriptor", velmir_descriptor_shape(NULL, dims, &count), VELMIR_ERR_NULL_POINTER);
  /* A null pointer is refused before anything is written, so here even the count keeps its 4,
     unlike a refusal for capacity. */
  CHECK("shape, null descriptor", count == 4 && dims[0] == kUntouchedDim);
  CHECK_STATUS("shape, null count", velmir_descriptor_shape(descriptor, dims, NULL), VELMIR_ERR_NULL_POINTER);
  CHECK("shape, null count", dims[0] == kUntouchedDim);
  CHECK_STATUS("shape, null count and dims", velmir_descriptor_shape(descriptor, NULL, NULL),
               VELMIR_ERR_NULL_POINTER);
  velmir_descriptor_destroy(descriptor);
}

/* ---- Tensor contexts. */

/* The caller's pointer that the owner callback inspects when it runs. */
static VelmirTensorContext** watched_context;

/* Logs (owner, what the caller's pointer held at that moment). */
static void record_owner_release(void* owner) {
  /* Logs the caller's pointer in the ctx place of the entry. Destroy clears that pointer before it
     calls back, so a test expects NULL there; a pointer cleared later would show up as the old
     address. With no watched pointer set, NULL is logged as well, so a test of this order must set
     it first. */
  record_release(owner, watched_context != NULL ? (void*)*watched_context : NULL);
}

static VelmirTensorContext* const kUntouchedContext = (VelmirTensorContext*)(uintptr_t)0x5A5A5A70u;

typedef struct {
  const char* name;
  uint32_t version;
  int null_descriptor;
  /* May be far beyond the size of the source in rows that are refused before the bytes are read.
     In rows that succeed, this many bytes are copied from the source, so it must not pass the
     array's size. */
  size_t len;
  int null_out;
  int32_t status;
} ContextCase;

/* Again some rows hold two faults to fix the order: null out, then a null descriptor, then the
   length limit. 85 is the full length of kRank3. The length 2^62 is below the INT64_MAX limit, so
   it gets as far as the allocation and fails there. The version rows use both ends of the range
   because any version is stored as given. */
static const ContextCase context_cases[] = {
    {"null out", 4, 0, 85, 1, VELMIR_ERR_NULL_POINTER},
    {"null out before a null descriptor", 4, 1, 85, 1, VELMIR_ERR_NULL_POINTER},
    {"null descriptor with a length", 4, 1, 1, 0, VELMIR_ERR_NULL_POINTER},
    {"null descriptor before a length above INT64_MAX", 4, 1, (size_t)INT64_MAX + 1, 0, VELMIR_ERR_NULL_POINTER},
    {"length above INT64_MAX", 4, 0, (size_t)INT64_MAX + 1, 0, VELMIR_ERR_INTERNAL},
    {"length SIZE_MAX", 4, 0, SIZE_MAX, 0, VELMIR_ERR_INTERNAL},
    /* More than any address space holds: the copy cannot be allocated. */
    {"length 2^62", 4, 0, (size_t)1 << 62, 0, VELMIR_ERR_INTERNAL},
    {"null descriptor, length 0", 4, 1, 0, 0, VELMIR_OK},
    {"valid pointer, length 0", 4, 0, 0, 0, VELMIR_OK},
    {"one byte", 4, 0, 1, 0, VELMIR_OK},
    {"a whole descriptor", 4, 0, 85, 0, VELMIR_OK},
    {"version 0", 0, 0, 85, 0, VELMIR_OK},
    {"version UINT32_MAX", UINT32_MAX, 0, 85, 0, VELMIR_OK},
};

static void test_context_lifetime(void) {
  for (size_t i = 0; i < sizeof context_cases / sizeof context_cases[0]; ++i) {
    const ContextCase* c = &context_cases[i];
    Bytes source = descriptor_bytes(kRank3, NULL, WHOLE);
    void* owner = &contexts[i];
    VelmirTensorContext* context = kUntouchedContext;
    reset_calls();
    int32_t status = velmir_tensor_context_new(c->version, c->null_descriptor ? NULL : source.bytes, c->len, owner,
                                               record_owner_release, c->null_out ? NULL : &context);
    CHECK_STATUS(c->name, status, c->status);
    if (status != VELMIR_OK) {
      /* A refused context never took the owner. */
      CHECK(c->name, context == kUntouchedContext && call_count == 0);
      continue;
    }
    /* The copy is the context's own: changing the source afterwards changes nothing. */
    const Bytes original = source;
    memset(source.bytes, 0xEE, sizeof source.bytes);

    uint32_t version = 0;
    CHECK_STATUS(c->name, velmir_tensor_context_abi_version(context, &version), VELMIR_OK);
    CHECK(c->name, version == c->version);
    /* Starts at a valid address, so that finding NULL for an empty copy shows the function wrote
       it. */
    const uint8_t* bytes = (const uint8_t*)contexts;
    size_t len = 12345;
    CHECK_STATUS(c->name, velmir_tensor_context_descriptor(context, &bytes, &len), VELMIR_OK);
    CHECK(c->name, len == c->len);
    /* An empty copy is lent as NULL whether the caller passed a null or a valid pointer, because
       memory is allocated only for a length above 0. */
    CHECK(c->name, c->len == 0 ? bytes == NULL : memcmp(bytes, original.bytes, c->len) == 0);

    CHECK(c->name, call_count == 0);
    /* Lets the callback see this variable while destroy runs. It is the address of a local, so it
       is set back to NULL before the row ends. */
    watched_context = &context;
    CHECK_STATUS(c->name, velmir_tensor_context_destroy(&context), VELMIR_OK);
    /* Once, with the owner, after the caller's pointer was cleared. */
    CHECK(c->name, context == NULL);
    /* The ctx entry is what context held when the callback ran; NULL there shows it had already
       been cleared. */
    CHECK(c->name, call_count == 1 && calls[0].data == owner && calls[0].ctx == NULL);
    CHECK_STATUS(c->name, velmir_tensor_context_destroy(&context), VELMIR_OK);
    CHECK(c->name, call_count == 1);
    watched_context = NULL;
  }
}

static void test_context_carries_a_decodable_descriptor(void) {
  const Bytes source = descriptor_bytes(kEverySection, NULL, WHOLE);
  VelmirTensorContext* context = NULL;
  /* An owner and a callback are both optional; this context has neither. */
  CHECK_STATUS("carried", velmir_tensor_context_new(4, source.bytes, source.len, NULL, NULL, &context), VELMIR_OK);
  const uint8_t* bytes = NULL;
  size_t len = 0;
  CHECK_STATUS("carried", velmir_tensor_context_descriptor(context, &bytes, &len), VELMIR_OK);
  VelmirDescriptor* descriptor = NULL;
  /* The bytes are on loan from the context and go away with it, so the decode has to come before
     the destroy below. */
  CHECK_STATUS("carried", velmir_descriptor_decode(bytes, len, &descriptor), VELMIR_OK);
  uint8_t tag = 0;
  CHECK_STATUS("carried", velmir_descriptor_element_type_tag(descriptor, &tag), VELMIR_OK);
  CHECK("carried", tag == 0xF3);
  velmir_descriptor_destroy(descriptor);
  /* No callback: destroying only frees. */
  reset_calls();
  CHECK_STATUS("carried", velmir_tensor_context_destroy(&context), VELMIR_OK);
  CHECK("carried", context == NULL && call_count == 0);
}

QUERY_ADAPTER(VelmirTensorContext, velmir_tensor_context_abi_version, uint32_t, v)

static void test_context_null_pointers(void) {
  /* Only the version query has one handle and one out-pointer. The descriptor query has two
     out-pointers and does not fit the adapter, so its null cases are written out below. */
  static const Query version_query[] = {QUERY(velmir_tensor_context_abi_version)};
  VelmirTensorContext* context = NULL;
  CHECK_STATUS("new", velmir_tensor_context_new(4, NULL, 0, contexts, record_owner_release, &context), VELMIR_OK);
  check_query_null_pointers(version_query, 1, context);

  const uint8_t* const kUntouchedBytes = (const uint8_t*)contexts;
  const uint8_t* bytes = kUntouchedBytes;
  size_t len = 7;
  CHECK_STATUS("descriptor, null context", velmir_tensor_context_descriptor(NULL, &bytes, &len),
               VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("descriptor, null bytes", velmir_tensor_context_descriptor(context, NULL, &len),
               VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("descriptor, null length", velmir_tensor_context_descriptor(context, &bytes, NULL),
               VELMIR_ERR_NULL_POINTER);
  /* A refusal must not be partial: when one out-pointer is null, the other one stays unwritten
     too. */
  CHECK("descriptor, untouched", bytes == kUntouchedBytes && len == 7);

  reset_calls();
  VelmirTensorContext* empty = NULL;
  CHECK_STATUS("destroy, null address", velmir_tensor_context_destroy(NULL), VELMIR_ERR_NULL_POINTER);
  CHECK_STATUS("destroy, null pointer", velmir_tensor_context_destroy(&empty), VELMIR_OK);
  /* Neither call had a context to destroy, so the owner of the one still alive must not have been
     released. */
  CHECK("nothing released", call_count == 0);
  CHECK_STATUS("destroy", velmir_tensor_context_destroy(&context), VELMIR_OK);
  CHECK("released once", call_count == 1 && calls[0].data == contexts);
}

int main(void) {
  test_version();
  test_from_ptr();
  test_buffer_destroy();
  test_query_null_pointers();
  test_handoff();
  test_list_growth_and_order();
  test_list_null_pointers();
  test_descriptor_decode_and_queries();
  test_descriptor_refusals();
  test_descriptor_null_pointers();
  test_descriptor_shape();
  test_context_lifetime();
  test_context_carries_a_decodable_descriptor();
  test_context_null_pointers();
  printf("%d passed, %d failed\n", passed, failed);
  /* Returns 1 or 0 rather than the count, because a Unix parent normally sees only the low 8 bits
     of the status: 256 failures would look like success. */
  return failed != 0;
}
