// SPDX-License-Identifier: BSD-3-Clause
// Helpers shared by the conformance runners (case_run.h).
#include "case_run.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace tavix::cases {

std::string cases_dir() {
  return std::string(TAVIX_SOURCE_DIR) + "/tests/cases";
}

std::vector<std::string> case_files() {
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::directory_iterator(cases_dir()))
    if (entry.path().extension() == ".txt") files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> documents;
  for (const auto &entry :
       std::filesystem::directory_iterator(std::string(TAVIX_SOURCE_DIR) + "/docs"))
    if (entry.path().extension() == ".md")
      documents.push_back("docs/" + entry.path().filename().string());
  std::sort(documents.begin(), documents.end());
  files.insert(files.end(), documents.begin(), documents.end());
  return files;
}

std::string case_path(const std::string &name) {
  if (name.compare(0, 5, "docs/") == 0) return std::string(TAVIX_SOURCE_DIR) + "/" + name;
  return cases_dir() + "/" + name;
}

std::string file_test_name(const ::testing::TestParamInfo<std::string> &info) {
  std::string name = info.param.substr(0, info.param.find('.'));
  for (char &ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

tavix_code *compile_case(const Case &c, uint32_t more, int *errorcode, size_t *erroroffset) {
  tavix_compile_context *cc = tavix_compile_context_create_8(nullptr);
  if (c.newline != 0) (void)tavix_set_newline_8(cc, c.newline);
  if (c.bsr != 0) (void)tavix_set_bsr_8(cc, c.bsr);
  if (c.extra_options != 0) (void)tavix_set_compile_extra_options_8(cc, c.extra_options);
  tavix_code *code =
      tavix_compile_8(reinterpret_cast<const uint8_t *>(c.pattern.data()), c.pattern.size(),
                      c.options | more, errorcode, erroroffset, cc);
  tavix_compile_context_free_8(cc);
  return code;
}

int case_callout(tavix_callout_info *info, void *data) {
  auto *state = static_cast<CalloutState *>(data);
  state->calls++;
  for (const auto &r : state->subject->callout_results)
    if (r.first == info->callout_id) return r.second;
  return 0;
}

tavix_match_context *subject_context(const Subject &s, CalloutState *callouts) {
  tavix_match_context *mc = tavix_match_context_create_8(nullptr);
  if (!s.callout_results.empty() || s.expect_callouts >= 0)
    (void)tavix_set_callout_8(mc, case_callout, callouts);
  if (s.match_limit >= 0) (void)tavix_set_match_limit_8(mc, static_cast<uint32_t>(s.match_limit));
  if (s.depth_limit >= 0) (void)tavix_set_depth_limit_8(mc, static_cast<uint32_t>(s.depth_limit));
  if (s.heap_limit >= 0) (void)tavix_set_heap_limit_8(mc, static_cast<uint32_t>(s.heap_limit));
  if (s.offset_limit != TAVIX_UNSET) (void)tavix_set_offset_limit_8(mc, s.offset_limit);
  return mc;
}

}  // namespace tavix::cases
