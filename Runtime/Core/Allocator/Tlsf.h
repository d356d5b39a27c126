#pragma once
// Two-Level Segregated Fit pool: constant-time allocate and free inside one caller-owned
// memory block. The control structure sits at the start of the block and the pool fills the
// rest; nothing here allocates or locks, so the owner serialises every call on one pool.
// Failure is a null result; a block too small for a pool is refused with a console message.
// Blocks are 8-byte aligned unless an alignment is asked for.

#include <cstddef>

typedef void* tlsf_t;
typedef void* pool_t;

// Builds a pool over the whole of [memory, memory + bytes); memory must be 8-byte aligned and
// stays owned by the caller, who releases it after the last use of the pool.
tlsf_t tlsf_create_with_pool(void* memory, size_t bytes);
pool_t tlsf_get_pool(tlsf_t tlsf);

void* tlsf_malloc(tlsf_t tlsf, size_t size);
void* tlsf_memalign(tlsf_t tlsf, size_t alignment, size_t size);
// Grows in place into a following free block when it can, otherwise moves inside the pool.
// Null with a non-zero size leaves the old block untouched; size 0 frees.
void* tlsf_realloc(tlsf_t tlsf, void* block, size_t size);
void* tlsf_realloc_aligned(tlsf_t tlsf, void* block, size_t alignment, size_t size);
void tlsf_free(tlsf_t tlsf, void* block);

// Usable bytes of a block handed out by the pool.
size_t tlsf_block_size(const void* block);

// Whether block looks like the start of a live block of the pool created over
// [memory, memory + bytes): in range, marked used, with a consistent successor. It reads only
// inside that range, so a stale or interior pointer is caught without faulting.
bool tlsf_is_used_block(const void* memory, size_t bytes, const void* block);

// Size of the control structure, per-pool and per-block overheads, block size limits, and the
// smallest block a pool can be created over.
size_t tlsf_size();
size_t tlsf_pool_overhead();
size_t tlsf_alloc_overhead();
size_t tlsf_block_size_min();
size_t tlsf_block_size_max();
size_t tlsf_pool_bytes_min();

// Consistency check of the free lists and of the physical block chain of the pool created
// over [memory, memory + bytes). Returns the number of faults found (0 when sound); the first
// fault's description goes to *firstFault when it is given. Stays inside the range even when
// the headers are corrupt.
int tlsf_check(tlsf_t tlsf, size_t bytes, const char** firstFault = nullptr);

// Visits every block of the pool in address order.
typedef void (*tlsf_walker)(void* block, size_t size, bool used, void* user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);
