// vantor-probe's network subcommands, run as a child process against the loopback fake.
#include <gtest/gtest.h>
#include <unistd.h>

#include "game/download/verified_download.h"
#include "net_test_support.h"
#include "platform/process.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"
#include "test_paths.h"

namespace vantor::game::download {
namespace {

struct ProbeRun {
  int code = -1;
  std::string out;
};

std::string sha1_of(std::string_view bytes) {
  RunningDigest digest = RunningDigest::start(DigestKind::Sha1);
  update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return finish_digest_hex(digest);
}

class ProbeNet : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.server().Get(
        R"(/files/(\w+)\.bin)", [](const httplib::Request& req, httplib::Response& res) {
          res.set_content("bytes of " + std::string(req.matches[1]), "application/octet-stream");
        });
    fake_.start();
  }
  ProbeRun probe(std::vector<std::string> args) {
    args.push_back("--ca");
    args.push_back(test::test_ca_file());
    for (const auto& host : testing::kFakeHosts) {
      args.push_back("--connect-to");
      args.push_back(fake_.connect_to(host));
    }
    platform::SpawnOptions options;
    options.program = VANTOR_PROBE_EXE;
    options.args = std::move(args);
    options.stderr_mode = platform::StreamMode::Null;
    auto child = platform::spawn_process(options);
    if (!child) throw std::runtime_error(child.error().full_text());
    ProbeRun run;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0)
      run.out.append(buffer, static_cast<size_t>(n));
    auto status = child->wait();
    run.code = status && status->exited ? status->code : -1;
    return run;
  }
  test::FakeHttpsServer fake_;
  test::TempDir dir_;
};

TEST_F(ProbeNet, FetchPrintsTheBodyCutAtMax) {
  auto whole = probe({"fetch", "https://piston-meta.mojang.com/files/doc.bin"});
  EXPECT_EQ(whole.code, 0);
  EXPECT_EQ(whole.out, "bytes of doc");
  auto cut = probe({"fetch", "https://piston-meta.mojang.com/files/doc.bin", "--max", "5"});
  EXPECT_EQ(cut.out, "bytes");
  auto missing = probe({"fetch", "https://piston-meta.mojang.com/nothing"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "error: HTTP 404 Not Found: https://piston-meta.mojang.com/nothing\n");
}

TEST_F(ProbeNet, DownloadPrintsEachEventAndTheResult) {
  const std::string dest = (dir_ / "out" / "a.bin").string();
  auto run = probe({"download", "https://piston-data.mojang.com/files/a.bin", dest, "--sha1",
                    sha1_of("bytes of a"), "--size", "10"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out,
            "event\t0\t0\t0\tChecking cached file…\ta.bin\n"
            "event\t0\t0\t0\tConnecting to download server…\ta.bin\n"
            "event\t2\t0\t10\tDownloading a.bin\ta.bin\n"
            "event\t0\t0\t0\tVerifying downloaded file…\ta.bin\n"
            "event\t0\t0\t0\tSaving verified file…\ta.bin\n"
            "event\t2\t10\t10\tDownloaded and verified a.bin\ta.bin\n"
            "downloaded\t" +
                dest + "\n");
  EXPECT_EQ(test::read_file(dest), "bytes of a");
}

TEST_F(ProbeNet, PoolDownloadsAListAndPrintsTheFinalRows) {
  std::string list = "[";
  for (std::string name : {"one", "two", "three"}) {
    std::string body = "bytes of " + name;
    if (list.size() > 1) list += ",";
    list += fmt::format(
        R"({{"url": "https://piston-data.mojang.com/files/{}.bin", "path": "lib/{}.bin", "size": {}, "sha1": "{}"}})",
        name, name, body.size(), sha1_of(body));
  }
  list += "]";
  auto list_file = dir_.write("list.json", list);
  auto run = probe({"pool", list_file.string(), (dir_ / "game").string(), "--threads", "2"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out,
            "row\tComplete\t12\t12\tlib/one.bin\n"
            "row\tComplete\t12\t12\tlib/two.bin\n"
            "row\tComplete\t14\t14\tlib/three.bin\n"
            "group\t38\t38\t3\n");
  EXPECT_EQ(test::read_file(dir_ / "game" / "lib" / "three.bin"), "bytes of three");

  auto unsafe = dir_.write(
      "unsafe.json",
      R"([{"url": "https://piston-data.mojang.com/files/x.bin", "path": "../x.bin", "size": 1, "sha1": "00"}])");
  auto refused = probe({"pool", unsafe.string(), (dir_ / "game").string()});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "error: Unsafe relative path: ../x.bin\n");
}

}  // namespace
}  // namespace vantor::game::download
