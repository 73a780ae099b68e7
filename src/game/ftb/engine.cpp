#include "game/ftb/engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/text.h"
#include "game/ftb/engine_blocks.h"
#include "game/process_exit.h"
#include "platform/file_inspection.h"
#include "platform/files.h"

namespace vantor::game::ftb {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIsolatedDirPrefix = ".tmp";
constexpr std::string_view kCapturePrefix = ".tmp";
// The working directory lies in the shared temporary folder: only this user may look inside.
constexpr unsigned kIsolatedDirMode = 0700;
constexpr std::string_view kEngineHeapOption = "-Xmx192m";
constexpr std::string_view kHeadlessOption = "-Djava.awt.headless=true";
// The class-path separator of the platform's Java.
constexpr char kClassPathSeparator = ':';
// Options the launcher's environment must not smuggle into the engine's JVM.
constexpr std::string_view kDroppedJavaVariables[] = {"JAVA_TOOL_OPTIONS", "JDK_JAVA_OPTIONS",
                                                      "_JAVA_OPTIONS"};
// The child may write normalized.json up to its limit but nothing much larger, so a capture
// file cannot fill the disk faster than it is looked at.
constexpr uint64_t kEngineFileSizeLimit = std::max(kMaxEngineOutputBytes, kMaxCaptureBytes) + 1;

std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Status write_new_file(const fs::path& path, std::string_view bytes) {
  VANTOR_TRY(platform::UniqueFd file, platform::create_new_file(path));
  return platform::write_fd_all(file.get(), bytes);
}

// Opens a file for reading; nothing at the path is "No such file or directory" like any other
// failure, under the given context.
Result<platform::UniqueFd> open_existing(const fs::path& path, std::string_view context) {
  auto opened = add_error_context(platform::open_for_reading(path), context);
  if (!opened) return std::unexpected(std::move(opened).error());
  if (!*opened) return fail(ErrorChain::os(ENOENT).context(std::string(context)));
  return std::move(**opened);
}

// The user's rebuilt engine, read whole; it is run as it is, under the same limits.
Result<std::string> read_replacement_jar(std::string_view configured) {
  std::error_code ec;
  fs::path resolved = fs::canonical(fs::path(configured), ec);
  if (ec) {
    return fail(ErrorChain::os(ec.value()).context("Resolve replacement LGPL FTB engine JAR"));
  }
  fs::file_status status = fs::symlink_status(resolved, ec);
  if (ec) return fail_os(ec.value());
  // Anything but a regular file (a directory, a link, a pipe that would block) is refused.
  if (!fs::is_regular_file(status)) {
    return fail("Replacement FTB engine JAR must be a regular file no larger than 2 MiB");
  }
  uint64_t size = fs::file_size(resolved, ec);
  if (ec) return fail_os(ec.value());
  if (size > kMaxReplacementJarBytes) {
    return fail("Replacement FTB engine JAR must be a regular file no larger than 2 MiB");
  }
  VANTOR_TRY(platform::UniqueFd file,
             open_existing(resolved, "Open replacement LGPL FTB engine JAR"));
  VANTOR_TRY(platform::CappedRead read,
             platform::read_fd_capped(file.get(), kMaxReplacementJarBytes));
  if (read.too_large) return fail("Replacement FTB engine JAR grew beyond 2 MiB");
  return std::move(read.bytes);
}

// The engine's lines as plain text: line feeds and tabs stay, and every other character a
// terminal or a text view would act on (controls, escape sequences, line separators,
// direction overrides) becomes U+FFFD.
std::string plain_diagnostics(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = next_char(text, pos);
    append_utf8(out, c == '\n' || c == '\t' || is_printable(c) ? c : kReplacementChar);
  }
  return out;
}

Result<std::string> build_class_path(const fs::path& engine_jar, const fs::path& gson_jar) {
  std::string out;
  for (const fs::path* jar : {&engine_jar, &gson_jar}) {
    if (jar->native().find(kClassPathSeparator) != std::string::npos) {
      return fail(ErrorChain(format_context("{} contains the class-path separator", *jar))
                      .context("Build FTB engine classpath"));
    }
    if (!out.empty()) out += kClassPathSeparator;
    out += jar->native();
  }
  return out;
}

// Opens, bounds and reads normalized.json once the engine has exited with 0.
Result<std::string> read_engine_output(const fs::path& path) {
  VANTOR_TRY(platform::UniqueFd file,
             open_existing(path, "FTB engine did not produce a normalized manifest"));
  VANTOR_TRY(uint64_t size, platform::descriptor_size(file.get()));
  if (size > kMaxEngineOutputBytes) return fail("FTB engine output exceeds 16 MiB");
  VANTOR_TRY(platform::CappedRead read,
             platform::read_fd_capped(file.get(), kMaxEngineOutputBytes));
  if (read.too_large) return fail("FTB engine output exceeds 16 MiB");
  return std::move(read.bytes);
}

}  // namespace

platform::SpawnOptions new_hidden_command(const fs::path& program) {
  platform::SpawnOptions command;
  command.program = program;
  command.stdin_mode = platform::StreamMode::Null;
  // Linux programs get no console window of their own; nothing more to hide.
  return command;
}

Result<platform::ExitStatus> wait_ftb_engine(
    platform::Child& child, const CancelFlag& cancel,
    std::chrono::steady_clock::time_point deadline,
    std::span<const platform::AnonymousFile* const> watched) {
  auto over_limit = [&] {
    return std::ranges::any_of(watched, [](const platform::AnonymousFile* file) {
      auto size = file->size();
      return size && *size > kMaxCaptureBytes;
    });
  };
  auto watch = [&]() -> Result<platform::ExitStatus> {
    if (cancel.is_cancelled()) return fail_cancelled();
    while (true) {
      if (std::chrono::steady_clock::now() >= deadline) return fail("FTB Java engine timed out");
      if (over_limit()) return fail("FTB Java engine exceeded its diagnostic-output limit");
      VANTOR_TRY(auto ended, child.try_wait());
      if (ended) {
        // Output written just before the end would otherwise slip past the last look.
        if (over_limit()) return fail("FTB Java engine exceeded its diagnostic-output limit");
        return *ended;
      }
      // Sleeps one poll interval, waking early only when the child ends.
      VANTOR_TRY_VOID(child.wait_until(
          std::min(deadline, std::chrono::steady_clock::now() + kEnginePollInterval)));
      if (cancel.is_cancelled()) return fail_cancelled();
    }
  };
  auto result = watch();
  // Also after a clean exit: whatever the engine started must not outlive it.
  child.terminate_group(std::chrono::milliseconds(0));
  return result;
}

Result<std::string> read_engine_diagnostics(const platform::AnonymousFile& capture) {
  VANTOR_TRY(std::string bytes, capture.read_from_start(kMaxCaptureBytes));
  return lossy_utf8(bytes);
}

Result<EngineResult> run_ftb_engine(const fs::path& java, std::string_view manifest,
                                    const CancelFlag& cancel) {
  if (cancel.is_cancelled()) return fail_cancelled();
  if (manifest.size() > kMaxManifestBytes) return fail("FTB manifest exceeds 16 MiB");

  std::error_code ec;
  fs::path temp_root = fs::temp_directory_path(ec);
  if (ec) return fail(ErrorChain::os(ec.value()).context("Create isolated FTB engine directory"));
  // Removed with everything in it when this call returns, whatever the outcome.
  VANTOR_TRY(platform::TempDir isolated,
             add_error_context(platform::TempDir::create(temp_root, kIsolatedDirPrefix,
                                                         kIsolatedDirMode),
                               "Create isolated FTB engine directory"));
  fs::path dir = fs::canonical(isolated.path(), ec);
  if (ec) {
    return fail(ErrorChain::os(ec.value()).context("Resolve isolated FTB working directory"));
  }
  const fs::path engine_jar = dir / "engine.jar";
  const fs::path gson_jar = dir / "gson.jar";
  const fs::path manifest_path = dir / "manifest.json";
  const fs::path output_path = dir / "normalized.json";

  if (const char* replacement = std::getenv(std::string(kEngineJarVariable).c_str())) {
    VANTOR_TRY(std::string jar, read_replacement_jar(replacement));
    VANTOR_TRY_VOID(write_new_file(engine_jar, jar));
  } else {
    VANTOR_TRY_VOID(write_new_file(engine_jar, as_text(built_in_engine_jar())));
  }
  VANTOR_TRY_VOID(write_new_file(gson_jar, as_text(built_in_gson_jar())));
  VANTOR_TRY_VOID(write_new_file(manifest_path, manifest));

  VANTOR_TRY(auto stdout_capture, platform::AnonymousFile::create(temp_root, kCapturePrefix));
  VANTOR_TRY(auto stderr_capture, platform::AnonymousFile::create(temp_root, kCapturePrefix));
  VANTOR_TRY(std::string class_path, build_class_path(engine_jar, gson_jar));

  platform::SpawnOptions command = new_hidden_command(java);
  command.args = {std::string(kEngineHeapOption),
                  std::string(kHeadlessOption),
                  "-cp",
                  class_path,
                  std::string(kEngineMainClass),
                  manifest_path.native(),
                  output_path.native()};
  command.working_dir = dir;
  command.removed_environment.assign(std::begin(kDroppedJavaVariables),
                                     std::end(kDroppedJavaVariables));
  command.stdout_mode = platform::StreamMode::Descriptor;
  command.stdout_descriptor = stdout_capture.fd();
  command.stderr_mode = platform::StreamMode::Descriptor;
  command.stderr_descriptor = stderr_capture.fd();
  command.file_size_limit = kEngineFileSizeLimit;
  VANTOR_TRY(platform::Child child, add_error_context(platform::spawn_process(command),
                                                      "Start isolated FTB Java manifest engine"));

  const auto deadline = std::chrono::steady_clock::now() + kEngineRunTime;
  const platform::AnonymousFile* watched[] = {&stdout_capture, &stderr_capture};
  VANTOR_TRY(platform::ExitStatus status, wait_ftb_engine(child, cancel, deadline, watched));
  if (!status.success()) {
    VANTOR_TRY(std::string diagnostics, read_engine_diagnostics(stderr_capture));
    return fail(format_context("FTB Java manifest engine failed ({}): {}", exit_status_text(status),
                               plain_diagnostics(trim_ascii_space(diagnostics))));
  }
  VANTOR_TRY(std::string output, read_engine_output(output_path));
  if (cancel.is_cancelled()) return fail_cancelled();
  return add_error_context(deserialize_engine_result(output), "Read normalized FTB engine output");
}

}  // namespace vantor::game::ftb
