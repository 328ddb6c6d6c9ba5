// SPDX-License-Identifier: BSD-3-Clause
// Scans an access log with the C++ interface (tavix.hpp): one pattern with
// named fields pulls the time, method, path, status, duration and optional
// user out of each line; the program prints the failed requests and a
// summary. Usage: scan_log [FILE] (default: access.log beside the example).
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <tavix.hpp>

#ifndef EXAMPLE_LOG
#define EXAMPLE_LOG "access.log"
#endif

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : EXAMPLE_LOG;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "cannot read " << path << "\n";
    return 2;
  }
  std::stringstream text;
  text << file.rdbuf();
  const std::string log = text.str();

  // One request per line; free spacing keeps the pattern readable.
  tavix::Result<tavix::Pattern> request = tavix::Pattern::compile(
      R"(^(?<time>\S+) \s+ (?<method>[A-Z]+) \s+ (?<path>\S+)
         \s+ status=(?<status>\d{3}) \s+ ms=(?<ms>\d+)
         (?: \s+ user=(?<user>\w+) )? $)",
      tavix::CompileOption::free_spacing | tavix::CompileOption::line_anchors);
  if (!request) {
    const tavix::Error &e = request.error();
    std::cerr << "pattern error " << e.code << " at " << e.offset << ": " << e.message << "\n";
    return 2;
  }
  (void)request->jit_compile();  // machine code where the build has a JIT

  std::map<std::string, int> per_status;
  std::string slowest;
  long slowest_ms = -1;
  int requests = 0;
  for (const tavix::Match &m : request->search_all(log)) {
    ++requests;
    const std::string status(m["status"]);
    ++per_status[status];
    const long ms = std::stol(std::string(m["ms"]));
    if (ms > slowest_ms) {
      slowest_ms = ms;
      slowest = std::string(m["path"]);
    }
    if (status[0] >= '4') {
      std::cout << m["time"] << " " << m["method"] << " " << m["path"] << " -> " << status << " ("
                << m.group("user").value_or("anonymous") << ")\n";
    }
  }
  std::cout << requests << " requests";
  for (const auto &[status, count] : per_status) std::cout << ", " << count << "x " << status;
  std::cout << "\nslowest: " << slowest << " (" << slowest_ms << " ms)\n";
  return 0;
}
