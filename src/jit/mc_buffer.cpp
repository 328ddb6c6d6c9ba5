// SPDX-License-Identifier: BSD-3-Clause
// Recording for the machine-code emitter: the context, the instruction and
// auxiliary pages, labels, jump and label-address records, raw bytes. Nothing
// here knows the target's instruction set: the backend (mc_x86_32.cpp or
// mc_x86_64.cpp) lowers operations and mc_x86_layout.cpp generates the final
// code.
#include <cstring>

#include "jit/mc_context.h"
#include "jit/platform.h"

namespace tavix {

namespace {

// A record never spans two pages, so this must exceed the largest single request, 256 bytes (a
// length byte plus 255 code bytes).
constexpr size_t CODE_PAGE_ROOM = MC_CODE_PAGE_SIZE - sizeof(mc_page);
constexpr size_t AUX_PAGE_ROOM = MC_AUX_PAGE_SIZE - sizeof(mc_page);
constexpr size_t RECORD_ALIGN = alignof(void *);

// Keeps the first auxiliary record, which starts right after the header, aligned for pointers.
static_assert(sizeof(mc_page) % RECORD_ALIGN == 0);

bool recording(const mc_context *ctx) {
  return ctx != nullptr && ctx->error == MC_OK;
}

// A new empty page at the head of a chain; null (error set) when the memory
// functions refuse.
mc_page *new_page(mc_context *ctx, mc_page **chain, size_t size) {
  auto *fresh = static_cast<mc_page *>(ctx->mf.alloc(size));
  if (fresh == nullptr) {
    ctx->error = MC_ERR_NO_MEMORY;
    return nullptr;
  }
  fresh->next = *chain;
  fresh->used = 0;
  *chain = fresh;
  return fresh;
}

// Makes room for `need` bytes in the current instruction page.
uint8_t *code_room(mc_context *ctx, size_t need) {
  // When the current page lacks room, its unused tail is abandoned and a new page becomes the head
  // of the chain.
  mc_page *p = ctx->code_pages;
  if (p == nullptr || CODE_PAGE_ROOM - p->used < need) {
    p = new_page(ctx, &ctx->code_pages, MC_CODE_PAGE_SIZE);
    if (p == nullptr) return nullptr;
    // The open run lies in the previous page and can't continue in this one.
    ctx->open_run = nullptr;
  }
  uint8_t *at = mc_page_data(p) + p->used;
  p->used += need;
  return at;
}

}  // namespace

mc_context *mc_create(const MemoryFunctions &mf) {
  auto *ctx = static_cast<mc_context *>(mf.alloc(sizeof(mc_context)));
  if (ctx == nullptr) return nullptr;
  // Zero bytes give MC_OK, empty lists and no open run.
  std::memset(static_cast<void *>(ctx), 0, sizeof *ctx);
  ctx->mf = mf;
  ctx->use_cmov = platform_cpu_features().cmov;
  return ctx;
}

void mc_free(mc_context *ctx) {
  if (ctx == nullptr) return;
  for (mc_page *chain : {ctx->code_pages, ctx->aux_pages}) {
    while (chain != nullptr) {
      mc_page *next = chain->next;
      ctx->mf.free(chain);
      chain = next;
    }
  }
  // Copied out first because the functions are stored in the block being released.
  MemoryFunctions mf = ctx->mf;
  mf.free(ctx);
}

// After a successful mc_generate this returns MC_ERR_GENERATED, not MC_OK.
int mc_error(const mc_context *ctx) {
  return ctx->error;
}

// Splits the input into pieces of at most 255 bytes, the most a length byte can express. With no
// open run, 300 bytes become records of 255 and 45. A piece is never divided to top up a run: 10
// bytes after a run of 250 start a new record.
void mc_put_bytes(mc_context *ctx, const uint8_t *bytes, size_t length) {
  while (recording(ctx) && length > 0) {
    size_t n = length < 255 ? length : 255;
    mc_page *p = ctx->code_pages;
    uint8_t *run = ctx->open_run;
    if (run != nullptr && *run + n <= 255 && CODE_PAGE_ROOM - p->used >= n) {
      // Grow the last bytes record: it ends where the page's used part ends.
      uint8_t *at = code_room(ctx, n);
      // No null check is needed: the condition above proved that the page has room.
      std::memcpy(at, bytes, n);
      *run = static_cast<uint8_t>(*run + n);
    } else {
      uint8_t *at = code_room(ctx, n + 1);
      if (at == nullptr) return;
      at[0] = static_cast<uint8_t>(n);
      std::memcpy(at + 1, bytes, n);
      ctx->open_run = at;
    }
    // Counts machine-code bytes only; length bytes and markers never reach the final code.
    ctx->size_bound += n;
    bytes += n;
    length -= n;
  }
}

void mc_put_marker(mc_context *ctx, uint8_t kind) {
  if (!recording(ctx)) return;
  uint8_t *at = code_room(ctx, 2);
  if (at == nullptr) return;
  at[0] = 0;
  at[1] = kind;
  // Later bytes must start a new record, or they would be counted in a run that lies before this
  // marker.
  ctx->open_run = nullptr;
}

void *mc_aux_alloc(mc_context *ctx, size_t size) {
  if (!recording(ctx)) return nullptr;
  // Rounds up to pointer alignment, so 13 becomes 16.
  size = (size + RECORD_ALIGN - 1) & ~(RECORD_ALIGN - 1);
  mc_page *p = ctx->aux_pages;
  if (p == nullptr || AUX_PAGE_ROOM - p->used < size) {
    p = new_page(ctx, &ctx->aux_pages, MC_AUX_PAGE_SIZE);
    if (p == nullptr) return nullptr;
  }
  void *at = mc_page_data(p) + p->used;
  p->used += size;
  // mc_generate relies on the zeros: a null label address means not placed yet, and a jump without
  // target flags falls through.
  std::memset(at, 0, size);
  return at;
}

mc_jump_rec *mc_new_jump(mc_context *ctx, uint32_t flags, size_t max_length) {
  auto *j = static_cast<mc_jump_rec *>(mc_aux_alloc(ctx, sizeof(mc_jump_rec)));
  if (j == nullptr) return nullptr;
  // The marker first: if it cannot be recorded the record is never linked.
  mc_put_marker(ctx, MC_MARK_JUMP);
  if (!recording(ctx)) return nullptr;
  j->flags = flags;
  // The jump starts here, so its start is saved before its longest form is added to the bound.
  j->bound = ctx->size_bound;
  ctx->size_bound += max_length;
  if (ctx->jumps_tail != nullptr)
    ctx->jumps_tail->next = j;
  else
    ctx->jumps = j;
  // Appending at the tail keeps list order equal to marker order, which is how mc_generate pairs
  // them.
  ctx->jumps_tail = j;
  return j;
}

mc_label_rec *mc_label(mc_context *ctx) {
  if (!recording(ctx)) return nullptr;
  // An unchanged bound means no code bytes or jumps were recorded since that label.
  if (ctx->last_label != nullptr && ctx->last_label->offset == ctx->size_bound)
    return ctx->last_label;
  auto *l = static_cast<mc_label_rec *>(mc_aux_alloc(ctx, sizeof(mc_label_rec)));
  if (l == nullptr) return nullptr;
  mc_put_marker(ctx, MC_MARK_LABEL);
  if (!recording(ctx)) return nullptr;
  l->offset = ctx->size_bound;
  if (ctx->labels_tail != nullptr)
    ctx->labels_tail->next = l;
  else
    ctx->labels = l;
  ctx->labels_tail = l;
  ctx->last_label = l;
  return l;
}

// Null arguments are ignored, so results of failed calls can be passed straight in. The last
// binding wins, since each bind clears the other target flag.
void mc_bind(mc_jump_rec *jump, mc_label_rec *label) {
  if (jump == nullptr || label == nullptr) return;
  jump->flags = (jump->flags & ~MC_JUMP_TO_ADDRESS) | MC_JUMP_TO_LABEL;
  jump->label = label;
}

void mc_bind_address(mc_jump_rec *jump, const void *address) {
  if (jump == nullptr) return;
  jump->flags = (jump->flags & ~MC_JUMP_TO_LABEL) | MC_JUMP_TO_ADDRESS;
  jump->target = reinterpret_cast<uintptr_t>(address);
}

void mc_bind_address_record(mc_addr_rec *rec, mc_label_rec *label) {
  if (rec != nullptr) rec->label = label;
}

void mc_raw(mc_context *ctx, const uint8_t *bytes, size_t length) {
  mc_put_bytes(ctx, bytes, length);
}

void mc_return_marker(mc_context *) {}
void mc_indirect_target_marker(mc_context *) {}

// Relinks the pages in place, oldest first. A second call would undo the order.
mc_page *mc_pages_in_order(mc_context *ctx) {
  mc_page *in_order = nullptr;
  mc_page *p = ctx->code_pages;
  while (p != nullptr) {
    mc_page *next = p->next;
    p->next = in_order;
    in_order = p;
    p = next;
  }
  ctx->code_pages = in_order;
  ctx->open_run = nullptr;
  return in_order;
}

size_t mc_code_size(const mc_context *ctx) {
  return ctx->code_size;
}

bool mc_has_feature(mc_feature feature) {
  if (TAVIX_MC_X86_64) return true;  // both are part of x86-64
  cpu_features f = platform_cpu_features();
  return feature == MC_FEATURE_CMOV ? f.cmov : f.sse2;
}

int mc_memory_update_supported() {
  return MC_ERR_UNSUPPORTED;
}

// mc_select reads this flag as it emits, so code already recorded keeps its form.
void mc_disable_feature(mc_context *ctx, mc_feature feature) {
  if (feature == MC_FEATURE_CMOV) ctx->use_cmov = false;
}

}  // namespace tavix
