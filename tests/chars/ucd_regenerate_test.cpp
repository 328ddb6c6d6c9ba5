// SPDX-License-Identifier: BSD-3-Clause
// Runs the table generator into a temporary folder and checks that its output
// equals the committed src/chars/ucd_data.{h,cpp} byte for byte, so the
// committed tables can never drift from the generator and the data files.
// Skipped when the data files or a Python 3 interpreter are absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ucd_data_files.h"

namespace {

[[maybe_unused]] std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(UcdRegenerate, CommittedTablesMatchTheGenerator) {
  std::string missing;
  if (!tavix_test::unicode_data_present(&missing)) {
    GTEST_SKIP() << "Unicode data file " << missing
                 << " not found (install unicode-data or set TAVIX_UNICODE_DATA_DIR)";
  }
  if (std::system("python3 -c 'import sys; sys.exit(sys.version_info[0] != 3)' >/dev/null 2>&1") !=
      0) {
    GTEST_SKIP() << "no python3 interpreter to run tools/ucd_generate.py";
  }
#ifdef _WIN32
  GTEST_SKIP() << "the table generator is a build-host tool; the native build checks it";
#else
  char dir_template[] = "/tmp/tavix_ucd_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string out = dir_template;
  const std::string command = std::string("python3 '") + TAVIX_SOURCE_DIR +
                              "/tools/ucd_generate.py' '" + tavix_test::unicode_data_dir() + "' '" +
                              out + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char *name : {"ucd_data.h", "ucd_data.cpp"}) {
    std::string generated = read_file(out + "/" + name);
    std::string committed = read_file(std::string(TAVIX_SOURCE_DIR) + "/src/chars/" + name);
    EXPECT_FALSE(generated.empty()) << name;
    EXPECT_TRUE(generated == committed)
        << "src/chars/" << name << " differs from the generator's output; "
        << "rebuild the ucd_tables target and commit the result";
    std::remove((out + "/" + name).c_str());
  }
  rmdir(out.c_str());
#endif
}

}  // namespace
