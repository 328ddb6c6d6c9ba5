// SPDX-License-Identifier: BSD-3-Clause
// Test helper: locating and reading the Unicode Character Database files
// that the table generator works from. Tests that need them skip with a
// message when they are absent (set TAVIX_UNICODE_DATA_DIR to point at them).
#ifndef TAVIX_TESTS_CHARS_UCD_DATA_FILES_H
#define TAVIX_TESTS_CHARS_UCD_DATA_FILES_H

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace tavix_test {

inline std::string unicode_data_dir() {
  const char *env = std::getenv("TAVIX_UNICODE_DATA_DIR");
  return env != nullptr && *env != 0 ? env : "/usr/share/unicode";
}

// True when every file the generator reads is present.
inline bool unicode_data_present(std::string *missing) {
  static const char *const files[] = {"UnicodeData.txt",
                                      "Scripts.txt",
                                      "ScriptExtensions.txt",
                                      "CaseFolding.txt",
                                      "PropList.txt",
                                      "DerivedCoreProperties.txt",
                                      "auxiliary/GraphemeBreakProperty.txt",
                                      "emoji/emoji-data.txt",
                                      "extracted/DerivedBidiClass.txt",
                                      "extracted/DerivedBinaryProperties.txt"};
  for (const char *f : files) {
    std::string path = unicode_data_dir() + "/" + f;
    if (!std::ifstream(path).good()) {
      *missing = path;
      return false;
    }
  }
  return true;
}

inline std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Calls f(first, last, fields) for every data line of a UCD property file
// (fields after the code point range, trimmed). With `missing`, the
// "# @missing:" default lines are passed too, in file order.
inline void for_each_property_line(
    const std::string &file, bool missing,
    const std::function<void(uint32_t, uint32_t, const std::vector<std::string> &)> &f) {
  std::ifstream in(unicode_data_dir() + "/" + file);
  std::string line;
  while (std::getline(in, line)) {
    const std::string marker = "# @missing:";
    if (line.compare(0, marker.size(), marker) == 0) {
      if (!missing) continue;
      line = line.substr(marker.size());
    } else {
      line = line.substr(0, line.find('#'));
    }
    if (trim(line).empty()) continue;
    std::vector<std::string> parts;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, ';')) parts.push_back(trim(part));
    uint32_t lo, hi;
    size_t dots = parts[0].find("..");
    lo = static_cast<uint32_t>(std::stoul(parts[0].substr(0, dots), nullptr, 16));
    hi = dots == std::string::npos
             ? lo
             : static_cast<uint32_t>(std::stoul(parts[0].substr(dots + 2), nullptr, 16));
    parts.erase(parts.begin());
    f(lo, hi, parts);
  }
}

}  // namespace tavix_test

#endif  // TAVIX_TESTS_CHARS_UCD_DATA_FILES_H
