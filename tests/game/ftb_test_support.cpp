#include "ftb_test_support.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cancel_flag.h"
#include "game/ftb/engine.h"
#include "game/ftb/engine_blocks.h"
#include "platform/file_handles.h"
#include "platform/process.h"
#include "ftb_test_paths.h"

namespace vantor::test::ftb {

namespace fs = std::filesystem;

fs::path write_fake_java(const TempDir& dir, std::string_view name, std::string_view body) {
  fs::path path = dir.write(name, "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  return path;
}

fs::path write_versioned_java(const TempDir& dir, std::string_view name, int major) {
  return write_fake_java(dir, name,
                         "echo 'openjdk version \"" + std::to_string(major) +
                             ".0.2\" 2024-01-16' >&2\n"
                             "echo 'OpenJDK Runtime Environment (build " +
                             std::to_string(major) + ".0.2+13)' >&2");
}

namespace {
std::string text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

RawEngineRun run_in(const TempDir& dir, const std::vector<std::string>& args) {
  fs::path engine = dir.write("engine.jar", text(game::ftb::built_in_engine_jar()));
  fs::path gson = dir.write("gson.jar", text(game::ftb::built_in_gson_jar()));
  auto err = platform::AnonymousFile::create(dir.path(), ".err");
  EXPECT_TRUE(err);
  platform::SpawnOptions o;
  o.program = VANTOR_JAVA_EXE;
  // Quick start-up flags keep the many short runs cheap; the engine itself is the same.
  o.args = {"-Xmx192m",
            "-XX:TieredStopAtLevel=1",
            "-XX:+UseSerialGC",
            "-cp",
            engine.string() + ":" + gson.string(),
            "VantorFtbEngine"};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.working_dir = dir.path();
  o.stdout_mode = platform::StreamMode::Null;
  o.stderr_mode = platform::StreamMode::Descriptor;
  o.stderr_descriptor = err->fd();
  auto child = platform::spawn_process(o);
  EXPECT_TRUE(child) << child.error().full_text();
  RawEngineRun run;
  auto status = child->wait();
  EXPECT_TRUE(status);
  run.exit_code = status->exited ? status->code : -status->code;
  run.stderr_text = *err->read_from_start(1 << 20);
  return run;
}
}  // namespace

RawEngineRun run_engine_raw(std::string_view manifest, bool existing_output) {
  TempDir dir;
  fs::path input = dir.write("manifest.json", manifest);
  fs::path output = dir / "normalized.json";
  if (existing_output) dir.write("normalized.json", "keep");
  RawEngineRun run = run_in(dir, {input.string(), output.string()});
  run.wrote_output = fs::exists(output) && !existing_output;
  if (fs::exists(output)) run.output = read_file(output);
  return run;
}

RawEngineRun run_engine_with_args(const std::vector<std::string>& args) {
  TempDir dir;
  return run_in(dir, args);
}

}  // namespace vantor::test::ftb
