// SPDX-License-Identifier: BSD-3-Clause
// Match data blocks: creation, release, the getters, and the helpers the
// matchers use to reset a block, size its frame vector and keep a private
// copy of the subject.
#include "runtime/match_data.h"

#include <cstring>

#include "compile/format.h"
#include "frame/context.h"
#include "tavix.h"

namespace tavix {

namespace {

constexpr uint32_t MAX_PAIRS = 65535;

tavix_match_data *create_block(uint32_t pair_count, const MemoryFunctions &memory) {
  if (pair_count == 0) pair_count = 1;
  if (pair_count > MAX_PAIRS) pair_count = MAX_PAIRS;
  const size_t size =
      sizeof(tavix_match_data) + 2 * sizeof(size_t) * pair_count + sizeof(MatchDataCache *);
  auto *md = static_cast<tavix_match_data *>(memory.alloc(size));
  if (md == nullptr) return nullptr;
  // A new block reads as "no match yet": no pattern, subject or mark, every
  // pair unset, so the substring calls answer TAVIX_RC_NO_MATCH on it
  // instead of reading fields whatever the allocator left in them.
  md->memory = memory;
  md->matched_pattern = nullptr;
  md->matched_subject = nullptr;
  md->mark = nullptr;
  md->heapframes = nullptr;
  md->heapframes_size = 0;
  md->inspected_left = 0;
  md->inspected_right = 0;
  md->startchar = 0;
  md->filled_by = MATCHER_INTERPRETER;
  md->block_flags = 0;
  md->ovector_count = static_cast<uint16_t>(pair_count);
  md->last_result = TAVIX_RC_NO_MATCH;
  size_t *ovector = match_data_ovector(md);
  for (size_t i = 0; i < 2 * size_t{pair_count}; ++i) ovector[i] = TAVIX_UNSET;
  *match_data_cache(md) = nullptr;
  return md;
}

void release_subject_copy(tavix_match_data *md) {
  if ((md->block_flags & MD_OWNS_SUBJECT_COPY) != 0) {
    md->memory.free(const_cast<uint8_t *>(md->matched_subject));
    md->block_flags &= static_cast<uint8_t>(~MD_OWNS_SUBJECT_COPY);
  }
}

}  // namespace

void match_data_reset_for_match(tavix_match_data *md) {
  release_subject_copy(md);
  md->matched_subject = nullptr;
  md->startchar = 0;
}

int match_data_reserve_frames(tavix_match_data *md, size_t wanted) {
  if (md->heapframes_size >= wanted) return 0;
  md->memory.free(md->heapframes);
  md->heapframes = md->memory.alloc(wanted);
  if (md->heapframes == nullptr) {
    md->heapframes_size = 0;
    return TAVIX_RC_NO_MEMORY;
  }
  md->heapframes_size = wanted;
  return 0;
}

int match_data_copy_subject(tavix_match_data *md, const uint8_t *subject, size_t length,
                            bool add_terminator) {
  size_t size = length + (add_terminator ? 1 : 0);
  auto *copy = static_cast<uint8_t *>(md->memory.alloc(size == 0 ? 1 : size));
  if (copy == nullptr) return TAVIX_RC_NO_MEMORY;
  if (length != 0) std::memcpy(copy, subject, length);
  if (add_terminator) copy[length] = 0;
  md->matched_subject = copy;
  md->block_flags |= MD_OWNS_SUBJECT_COPY;
  return 0;
}

int match_data_keep_subject(tavix_match_data *md, const uint8_t *subject, size_t length,
                            bool zero_terminated, bool keep_copy) {
  if (!keep_copy) {
    md->matched_subject = subject;
    return md->last_result;
  }
  if (match_data_copy_subject(md, subject, length, zero_terminated) != 0) {
    // The offsets stay written, but the block reads as the failed call did:
    // a positive result over no subject would send the substring calls
    // through a null pointer.
    md->matched_subject = nullptr;
    md->last_result = TAVIX_RC_NO_MEMORY;
  }
  return md->last_result;
}

}  // namespace tavix

using tavix::MemoryFunctions;

extern "C" {

TAVIX_EXPORT tavix_match_data *tavix_match_data_create_8(uint32_t pair_count,
                                                         tavix_general_context *general_context) {
  return tavix::create_block(pair_count, tavix::memory_functions_of(general_context));
}

TAVIX_EXPORT tavix_match_data *tavix_match_data_create_from_pattern_8(
    const tavix_code *code, tavix_general_context *general_context) {
  if (code == nullptr) return nullptr;
  const MemoryFunctions &memory =
      general_context != nullptr ? general_context->memctl : code->memctl;
  return tavix::create_block(static_cast<uint32_t>(code->highest_group) + 1, memory);
}

TAVIX_EXPORT void tavix_match_data_free_8(tavix_match_data *match_data) {
  if (match_data == nullptr) return;
  const MemoryFunctions memory = match_data->memory;
  memory.free(match_data->heapframes);
  if (tavix::MatchDataCache *cache = *tavix::match_data_cache(match_data); cache != nullptr)
    cache->release(cache, memory);
  if ((match_data->block_flags & tavix::MD_OWNS_SUBJECT_COPY) != 0)
    memory.free(const_cast<uint8_t *>(match_data->matched_subject));
  memory.free(match_data);
}

TAVIX_EXPORT size_t *tavix_get_ovector_pointer_8(tavix_match_data *match_data) {
  return tavix::match_data_ovector(match_data);
}

TAVIX_EXPORT uint32_t tavix_get_ovector_count_8(tavix_match_data *match_data) {
  return match_data->ovector_count;
}

TAVIX_EXPORT const uint8_t *tavix_get_mark_8(tavix_match_data *match_data) {
  return match_data->mark;
}

TAVIX_EXPORT size_t tavix_get_startchar_8(tavix_match_data *match_data) {
  return match_data->startchar;
}

TAVIX_EXPORT size_t tavix_get_match_data_size_8(tavix_match_data *match_data) {
  return sizeof(tavix_match_data) + 2 * sizeof(size_t) * match_data->ovector_count;
}

TAVIX_EXPORT size_t tavix_get_match_data_heapframes_size_8(tavix_match_data *match_data) {
  return match_data->heapframes_size;
}

}  // extern "C"
