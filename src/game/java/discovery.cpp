/*
 * Turns places where Java may be installed into canonical executables and their major versions.
 * The finders only collect candidate paths under limits on depth and count;
 * resolve_java_launch_executable then checks that a candidate exists, and a probe runs it to learn
 * the major. discover_installed_javas chains these steps for the full list, dropping candidates
 * that fail along the way, while inspect_java_executable takes one path and reports its failure.
 * The walks over installation roots keep their own stack, and cancellation is looked at between
 * steps so a long search ends early.
 */
#include "game/java/discovery.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "game/java/java_probe.h"
#include "game/java_probe_cache/java_probe_cache.h"
#include "platform/file_info.h"
#include "platform/system_info.h"

namespace vantor::game::java {

namespace {

// The macOS bundle layout below a Java home folder.
constexpr std::string_view kBundleHomeBin = "Contents/Home/bin";

// Copies the value, since a later change to the environment may invalidate the pointer from
// getenv. A variable that is set but empty yields an empty string, not nullopt.
std::optional<std::string> env_value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

}  // namespace

// A directory is taken as a Java home, so /opt/jdk becomes /opt/jdk/bin/java; anything else must
// itself be a path ending in java.
Result<JavaExecutables> resolve_java_launch_executable(const fs::path& path) {
  fs::path examined =
      platform::is_dir_following(path) ? path / kBinDirName / kJavaExecutableName : path;
  // True for an empty path and for a bare root such as "/", neither of which can name a file.
  if (!examined.has_relative_path()) return fail("Java executable has no parent directory");
  if (examined.filename() != kJavaExecutableName) return fail("Java executable must be named java");
  fs::path java = examined.parent_path() / kJavaExecutableName;
  if (!platform::is_regular_following(java))
    return fail(format_context("Java executable not found: {}", java));
  // Links are resolved so that has_javac later looks beside the real binary: /usr/bin/java may be
  // a link into a JDK whose javac lies only in that JDK's own bin.
  VANTOR_TRY(fs::path canonical,
             add_formatted_error_context(platform::canonical_path(java), "Resolve {}", java));
  return JavaExecutables{canonical, canonical};
}

bool has_javac(const fs::path& java) {
  if (!java.has_relative_path()) return false;
  return platform::is_regular_following(java.parent_path() / kJavacName);
}

// The suffix keeps the JRE and the JDK of one major in separate directories. Resolution builds the
// same name to find a managed runtime again, so a changed format would leave installed ones
// unfound.
std::string managed_runtime_name(uint32_t major, bool require_jdk) {
  const auto& info = platform::system_info();
  return fmt::format("temurin-{}-{}-{}{}", major, info.os_name, info.arch_short,
                     require_jdk ? "-jdk" : "");
}

std::vector<fs::path> java_home_candidates() {
  std::vector<fs::path> out;
  auto home = env_value("JAVA_HOME");
  // An empty or relative JAVA_HOME would name a java below the working directory.
  if (home && fs::path(*home).is_absolute())
    out.push_back(fs::path(*home) / kBinDirName / kJavaExecutableName);
  return out;
}

// "/a::b" is split into "/a", "" and "b", and only /a/java is appended. Whether the file exists is
// left to resolve_java_launch_executable.
void list_java_executables(std::string_view path_value, std::vector<fs::path>& candidates) {
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    fs::path dir(path_value.substr(start, end - start));
    if (dir.is_absolute()) candidates.push_back(dir / kJavaExecutableName);
    start = end + 1;
  }
}

// Depth-first walk with the root at depth 0. Links to directories are followed, and the depth
// limit keeps a link cycle from running on.
Result<std::vector<fs::path>> find_java_homes(const fs::path& root, const CancelFlag& cancel) {
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  size_t examined = 0;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    if (cancel.is_cancelled()) return fail_cancelled();
    // Reaching the limit ends the walk but keeps the homes found so far.
    if (examined == kMaxJavaHomeDirsPerRoot) break;
    ++examined;

    // Both the plain and the bundle layout are tried. A directory that is a Java home is not
    // searched further, so runtimes nested inside it are not listed.
    bool here = false;
    for (const fs::path& candidate :
         {dir / kBinDirName / kJavaExecutableName, dir / kBundleHomeBin / kJavaExecutableName}) {
      if (platform::is_regular_following(candidate)) {
        found.push_back(candidate);
        here = true;
      }
    }
    // Directories at depth 2 are still tested as homes above, but their children are not listed.
    if (depth >= kJavaHomeListDepth || here) continue;

    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A root that is absent or unreadable just contributes nothing, as is normal for system roots
    // on many machines.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (cancel.is_cancelled()) return fail_cancelled();
      if (platform::is_dir_following(it->path())) stack.emplace_back(it->path(), depth + 1);
    }
  }
  return found;
}

// Stricter than find_java_homes: a directory that cannot be read fails the whole search, and the
// caller decides whether that matters.
Result<std::vector<fs::path>> find_runtime_java_executables(const fs::path& root) {
  std::vector<fs::path> found;
  std::vector<std::pair<fs::path, int>> stack{{root, 0}};
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    if (depth > kMaxRuntimeScanDepth) continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return fail(ErrorChain::os(ec.value()).context(format_context("Reading {}", dir)));
    // A java counts only directly inside a directory named bin: jdk/bin/java is taken,
    // jdk/lib/java is not.
    const bool in_bin = dir.filename() == kBinDirName;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return fail_os(ec.value());
      const fs::directory_entry& entry = *it;
      std::error_code kind_ec;
      // The status of the link itself is read, so a linked directory is not entered and cannot
      // form a cycle. A link named java that leads to a regular file still counts.
      fs::file_status link_status = entry.symlink_status(kind_ec);
      if (kind_ec) return fail_os(kind_ec.value());
      if (fs::is_directory(link_status)) {
        stack.emplace_back(entry.path(), depth + 1);
      } else if (in_bin && entry.path().filename() == kJavaExecutableName &&
                 platform::is_regular_following(entry.path())) {
        found.push_back(entry.path());
      }
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it runs. Without this check a half-read directory would pass as complete.
    if (ec) return fail_os(ec.value());
  }
  // Directory order is unspecified; sorting makes the order in which callers try the results
  // repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

// `found` and `budget` are shared by the whole recursion, while `depth` counts down: 1 lists only
// `dir` itself. Running into a limit or an unreadable directory is a success with fewer results.
Status find_java_executables(const fs::path& dir, uint8_t depth, std::vector<fs::path>& found,
                             uint32_t& budget, const CancelFlag& cancel) {
  if (cancel.is_cancelled()) return fail_cancelled();
  if (depth == 0 || found.size() >= kMaxFoundJavaExecutables || budget == 0) return {};
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return {};
  size_t taken = 0;
  for (; it != fs::directory_iterator() && taken < kMaxEntriesPerDirectory;
       it.increment(ec), ++taken) {
    if (ec) break;
    if (cancel.is_cancelled()) return fail_cancelled();
    if (budget == 0) break;
    // Links and entries of unknown kind are charged too, so the budget bounds the work done and
    // not only the matches.
    --budget;
    std::error_code kind_ec;
    fs::file_status link_status = it->symlink_status(kind_ec);
    if (kind_ec || fs::is_symlink(link_status)) continue;
    if (fs::is_directory(link_status)) {
      VANTOR_TRY_VOID(find_java_executables(it->path(), static_cast<uint8_t>(depth - 1), found,
                                            budget, cancel));
    } else if (it->path().filename() == kJavaExecutableName) {
      found.push_back(it->path());
    }
  }
  return {};
}

// The order of sources matters twice: only the first kMaxDiscoveryProbes candidates are walked,
// and of equal majors the one found earlier is listed first.
Result<std::vector<DiscoveredJava>> discover_installed_javas(const fs::path& base_dir,
                                                             const CancelFlag& cancel) {
  std::vector<fs::path> candidates;
  VANTOR_TRY(auto managed, find_java_homes(base_dir / kManagedRuntimesDirName, cancel));
  candidates.insert(candidates.end(), managed.begin(), managed.end());
  for (auto& c : java_home_candidates()) candidates.push_back(std::move(c));
  if (auto path = env_value("PATH")) list_java_executables(*path, candidates);
  for (std::string_view root : kSystemJavaRoots) {
    VANTOR_TRY(auto homes, find_java_homes(fs::path(root), cancel));
    candidates.insert(candidates.end(), homes.begin(), homes.end());
  }

  std::vector<DiscoveredJava> out;
  std::set<fs::path> seen;
  // Duplicates and unusable candidates count towards the limit: of 70 candidates the last 6 are
  // not looked at.
  const size_t walked = std::min(candidates.size(), kMaxDiscoveryProbes);
  for (size_t i = 0; i < walked; ++i) {
    if (cancel.is_cancelled()) return fail_cancelled();
    auto exes = resolve_java_launch_executable(candidates[i]);
    if (!exes) continue;
    auto key = platform::canonical_path(exes->java);
    // A java reached through PATH and again through its home has one canonical path, so it is
    // probed and listed once.
    if (!seen.insert(key ? *key : exes->java).second) continue;
    auto major = java_probe_cache::probe_java_cached(cancel, base_dir, exes->java);
    if (!major) continue;
    out.push_back(DiscoveredJava{exes->javaw, *major});
  }
  // A probe cut short by cancellation reads as a failed candidate; the list is not partial.
  if (cancel.is_cancelled()) return fail_cancelled();
  // Stable, so runtimes of the same major stay in the order of their sources.
  std::stable_sort(out.begin(), out.end(), [](const DiscoveredJava& a, const DiscoveredJava& b) {
    return a.major > b.major;
  });
  return out;
}

Result<uint32_t> inspect_java_executable(const fs::path& path, uint32_t initial_heap_mib,
                                         uint32_t max_heap_gib,
                                         const std::vector<std::string>& jvm_args,
                                         const CancelFlag& cancel) {
  VANTOR_TRY(JavaExecutables exes, resolve_java_launch_executable(path));
  constexpr uint32_t kMibPerGib = 1024;
  // Clamped because the product would wrap above 4194303 GiB, and a wrapped maximum would wrongly
  // shrink the initial heap below.
  const uint32_t max_mib = max_heap_gib > std::numeric_limits<uint32_t>::max() / kMibPerGib
                               ? std::numeric_limits<uint32_t>::max()
                               : max_heap_gib * kMibPerGib;
  std::vector<std::string> args;
  // The JVM refuses to start when the initial heap exceeds the maximum. With 4096 MiB initial and
  // 2 GiB maximum this gives -Xms2048M and -Xmx2G.
  args.push_back(fmt::format("-Xms{}M", std::min(initial_heap_mib, max_mib)));
  args.push_back(fmt::format("-Xmx{}G", max_heap_gib));
  args.insert(args.end(), jvm_args.begin(), jvm_args.end());
  // Run directly and not through the probe cache, because the outcome depends on these arguments
  // as well as on the executable.
  VANTOR_TRY(JavaInfo info, probe_java_version(cancel, exes.java, args));
  return info.major;
}

}  // namespace vantor::game::java
