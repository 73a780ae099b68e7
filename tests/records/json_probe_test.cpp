/*
 * Runs the built probe executable through a shell and compares its exit status and printed text
 * exactly. The helper merges standard error into the captured output, so a test reads success text
 * and error text from the same string. Each test puts its input in a temporary directory of its
 * own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "support/temp_dir.h"
#include "test_paths.h"

namespace {

struct ProbeRun {
  int status;
  std::string output;
};

ProbeRun probe(const std::string& args) {
  std::string cmd = std::string(VANTOR_PROBE_EXE) + " " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int status = pclose(p);
  // pclose gives a wait status, not an exit code, so it is decoded here. A shell that did not exit
  // normally becomes -1, which no expectation accepts.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

TEST(JsonProbe, ValueAndCheck) {
  vantor::test::TempDir dir;
  auto good =
      dir.write("good.json", "{ \"b\": [1, 2.50, \"\\u00e9\"], \"a\": null, \"b\": true }\n");
  auto bad = dir.write("bad.json", "{\"a\":1}\nx");
  auto q = [](const std::filesystem::path& p) { return "'" + p.string() + "'"; };

  ProbeRun value = probe("json-value " + q(good));
  EXPECT_EQ(value.status, 0);
  // The repeated key "b" keeps its first place but takes its last value, so the array is gone.
  EXPECT_EQ(value.output, "{\"b\":true,\"a\":null}\n");
  ProbeRun check = probe("json-check " + q(good));
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.output, "ok\n");
  for (const char* command : {"json-value ", "json-check "}) {
    ProbeRun failed = probe(command + q(bad));
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "error: trailing characters at line 2 column 1\n");
  }
}

TEST(JsonProbe, AFifoIsRefusedWithoutWaitingForAWriter) {
  vantor::test::TempDir dir;
  const auto fifo = dir / "input.json";
  // Opening a FIFO for reading normally blocks until a writer opens it. None does here, so a probe
  // that waited would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  ProbeRun check = probe("json-check '" + fifo.string() + "'");
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.output, "error: Not a regular file\n");
}

}  // namespace
