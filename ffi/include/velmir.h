/* velmir C interface: buffer handles and buffer lists that native code hands to,
 * or receives from, another component, read access to encoded descriptors, and
 * the tensor contexts that travel beside buffer lists. Usable from C and C++.
 *
 * Rules shared by every function that returns a status:
 * - pointer arguments are tested for null first, in parameter order (-6);
 * - out-parameters are written only when the function returns VELMIR_OK
 *   (velmir_descriptor_shape alone also writes the rank on failure);
 * - no internal failure escapes: it is caught and reported as -7;
 * - nothing is printed or logged, no lock is taken, no state is shared. */
#ifndef VELMIR_H
#define VELMIR_H

#include <stddef.h>
#include <stdint.h>

#ifndef VELMIR_API
#define VELMIR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Every function except velmir_c_abi_version returns one of these as int32_t. */
enum {
  VELMIR_OK = 0,
  VELMIR_ERR_BAD_MAGIC = -1,            /* descriptor bytes do not start with "VLMR" */
  VELMIR_ERR_UNSUPPORTED_VERSION = -2,  /* descriptor format version not supported */
  VELMIR_ERR_INVALID_ARGUMENT = -3,     /* alignment, shape, rank, layout, length or other content */
  VELMIR_ERR_INVALID_TAG = -4,          /* invalid or reserved tag byte */
  VELMIR_ERR_BUFFER_TOO_SMALL = -5,     /* the caller's output array is missing or too small */
  VELMIR_ERR_NULL_POINTER = -6,         /* a required pointer argument is null */
  VELMIR_ERR_INTERNAL = -7,             /* an internal failure was caught inside the function */
  VELMIR_ERR_INVALID_SYNC_MODE = -8,    /* invalid sync mode, or one the device does not allow */
  VELMIR_ERR_HANDOFF_MISMATCH = -9,     /* a hand-off query does not match the buffer */
  VELMIR_ERR_DESCRIPTOR = -10,          /* any other descriptor error */
  VELMIR_ERR_INDEX_OUT_OF_RANGE = -11   /* a list index is out of range */
};

#define VELMIR_C_ABI_VERSION 4u

/* Returns VELMIR_C_ABI_VERSION. */
VELMIR_API uint32_t velmir_c_abi_version(void);

/* ---- Buffer handles ------------------------------------------------------- */

/* An immutable record of one buffer: address, size, alignment, device tag,
 * memory class, sync mode and an optional release callback. */
typedef struct VelmirBuffer VelmirBuffer;

/* Called once with (data, release_ctx) when the handle is destroyed. */
typedef void (*VelmirBufferRelease)(void* data, void* release_ctx);

/* Read from caller memory by velmir_buffer_handoff_event. */
typedef struct VelmirEventHandoff {
  uint64_t event;      /* the producer's event handle; not 0 */
  uint8_t device_tag;  /* wire byte of the device the event lives on */
  uint64_t aux_handle; /* a second opaque handle; not 0 */
} VelmirEventHandoff;

/* Read from caller memory by velmir_buffer_handoff_consumer_stream. */
typedef struct VelmirStreamHandoff {
  uint64_t stream;    /* the consumer's stream handle; not 0 */
  uint8_t device_tag; /* wire byte of the device of that stream */
} VelmirStreamHandoff;

/* Checks, first failure wins: data null (-6, even for an empty buffer), out null
 * (-6), device byte invalid or reserved (-4), sync mode 3 or above (-8), memory
 * class invalid or reserved (-4), alignment not a power of two (-3), a non-empty
 * buffer aligned below 64 (-3), a non-empty buffer whose address is not a multiple
 * of that alignment (-3), a cpu buffer not producer-synced (-8).
 * On success *out owns a new handle. */
VELMIR_API int32_t velmir_buffer_from_ptr(void* data, uint64_t byte_size, uint32_t alignment, uint8_t device_tag,
                                          uint8_t sync_mode, uint8_t memory_class, VelmirBufferRelease release,
                                          void* release_ctx, VelmirBuffer** out);

/* Runs the release callback (if any) once, then frees the handle. */
VELMIR_API int32_t velmir_buffer_destroy(VelmirBuffer* buffer);

VELMIR_API int32_t velmir_buffer_data_ptr(const VelmirBuffer* buffer, void** out);
VELMIR_API int32_t velmir_buffer_byte_size(const VelmirBuffer* buffer, uint64_t* out);
VELMIR_API int32_t velmir_buffer_alignment(const VelmirBuffer* buffer, uint32_t* out);
/* The wire byte; a private tag gives its own byte. */
VELMIR_API int32_t velmir_buffer_device_tag(const VelmirBuffer* buffer, uint8_t* out);
/* The wire byte; a private class gives its own byte. */
VELMIR_API int32_t velmir_buffer_memory_class(const VelmirBuffer* buffer, uint8_t* out);
/* 0 producer_synced, 1 event, 2 consumer_stream. */
VELMIR_API int32_t velmir_buffer_sync_mode(const VelmirBuffer* buffer, uint8_t* out);

/* Whether the way a consumer means to wait matches the buffer: 0 on a match,
 * VELMIR_ERR_HANDOFF_MISMATCH otherwise. They change and record nothing. */
VELMIR_API int32_t velmir_buffer_handoff_producer_synced(const VelmirBuffer* buffer);
VELMIR_API int32_t velmir_buffer_handoff_event(const VelmirBuffer* buffer, const VelmirEventHandoff* handoff);
VELMIR_API int32_t velmir_buffer_handoff_consumer_stream(const VelmirBuffer* buffer,
                                                         const VelmirStreamHandoff* handoff);

/* ---- Buffer lists --------------------------------------------------------- */

/* The ordered buffer handles of one tensor; each pushed handle is owned by the list. */
typedef struct VelmirBufferList VelmirBufferList;

/* Reserves min(capacity_hint, 64) slots. */
VELMIR_API int32_t velmir_buffer_list_new(size_t capacity_hint, VelmirBufferList** out);
/* On VELMIR_OK the list owns the handle; on any failure the caller still does. */
VELMIR_API int32_t velmir_buffer_list_push(VelmirBufferList* list, VelmirBuffer* buffer);
VELMIR_API int32_t velmir_buffer_list_len(const VelmirBufferList* list, size_t* out);
/* Lends the handle at index (-11 when index >= len); it stays owned by the list. */
VELMIR_API int32_t velmir_buffer_list_get(const VelmirBufferList* list, size_t index, VelmirBuffer** out);
/* Destroys the handles in push order, frees the list and sets *list to null.
 * A null *list is a no-op returning VELMIR_OK. */
VELMIR_API int32_t velmir_buffer_list_destroy(VelmirBufferList** list);

/* ---- Descriptors ---------------------------------------------------------- */

/* One decoded, immutable tensor descriptor. */
typedef struct VelmirDescriptor VelmirDescriptor;

/* Decodes the descriptor at the start of bytes[0..len); bytes past its own
 * length field are not read. bytes null gives -6 even when len is 0. A decoder
 * refusal gives -1, -2, -3, -4, -8 or -10 by the kind of error; its text is not
 * available here. On success *out owns a new handle. */
VELMIR_API int32_t velmir_descriptor_decode(const uint8_t* bytes, size_t len, VelmirDescriptor** out);
VELMIR_API int32_t velmir_descriptor_destroy(VelmirDescriptor* descriptor);

VELMIR_API int32_t velmir_descriptor_rank(const VelmirDescriptor* descriptor, uint32_t* out);
VELMIR_API int32_t velmir_descriptor_buffer_count(const VelmirDescriptor* descriptor, uint32_t* out);
VELMIR_API int32_t velmir_descriptor_byte_offset(const VelmirDescriptor* descriptor, uint64_t* out);
/* The wire tag; an extension type gives its own tag 0xF0-0xFE. */
VELMIR_API int32_t velmir_descriptor_element_type_tag(const VelmirDescriptor* descriptor, uint8_t* out);
/* The wire tag; a private or unknown layout gives the tag it carries. */
VELMIR_API int32_t velmir_descriptor_layout_tag(const VelmirDescriptor* descriptor, uint8_t* out);

/* Reads the capacity of out_dims from *inout_count and writes the rank there
 * at once, whatever follows. A null out_dims or a capacity below the rank then
 * gives VELMIR_ERR_BUFFER_TOO_SMALL; otherwise the dimensions fill the first
 * rank entries (a DYNAMIC dimension as UINT64_MAX). Passing a null out_dims is
 * how a caller learns the rank. */
VELMIR_API int32_t velmir_descriptor_shape(const VelmirDescriptor* descriptor, uint64_t* out_dims,
                                           size_t* inout_count);

/* ---- Tensor contexts ------------------------------------------------------ */

/* The interface version, an owned copy of the encoded descriptor, and an owner
 * kept alive until the context is destroyed. Immutable. */
typedef struct VelmirTensorContext VelmirTensorContext;

/* Called once with the context's owner when the context is destroyed. */
typedef void (*VelmirOwnerRelease)(void* owner);

/* Checks: out null (-6); descriptor null with len not 0 (-6; null with 0 makes
 * an empty copy); len above INT64_MAX, or a copy that cannot be allocated (-7).
 * Neither the version nor the bytes are validated. */
VELMIR_API int32_t velmir_tensor_context_new(uint32_t abi_version, const uint8_t* descriptor, size_t len,
                                             void* owner, VelmirOwnerRelease release, VelmirTensorContext** out);
VELMIR_API int32_t velmir_tensor_context_abi_version(const VelmirTensorContext* context, uint32_t* out);
/* Lends the context's copy (null when empty) and its length, valid until the
 * context is destroyed. */
VELMIR_API int32_t velmir_tensor_context_descriptor(const VelmirTensorContext* context, const uint8_t** out_bytes,
                                                    size_t* out_len);
/* Frees the context, sets *context to null, then calls release(owner) if the
 * callback is not null. A null *context is a no-op returning VELMIR_OK. */
VELMIR_API int32_t velmir_tensor_context_destroy(VelmirTensorContext** context);

#ifdef __cplusplus
}
#endif

#endif /* VELMIR_H */
