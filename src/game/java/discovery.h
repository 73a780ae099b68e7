#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::java {

namespace fs = std::filesystem;

// On Linux one executable, bin/java, is both probed and used to start games.
inline constexpr std::string_view kJavaExecutableName = "java";
// A javac beside java marks a full JDK.
inline constexpr std::string_view kJavacName = "javac";
inline constexpr std::string_view kBinDirName = "bin";
inline constexpr std::string_view kManagedRuntimesDirName = "runtimes";

// The executables of one Java installation.
struct JavaExecutables {
  fs::path java;   // canonical; the one that is probed and checked for a javac beside it
  fs::path javaw;  // canonical; the one handed to callers to start games (bin/java here)
  friend bool operator==(const JavaExecutables&, const JavaExecutables&) = default;
};

// One entry of the settings page's list of installed Java runtimes.
struct DiscoveredJava {
  fs::path path;  // the runtime's launch executable, canonical
  uint32_t major = 0;
  friend bool operator==(const DiscoveredJava&, const DiscoveredJava&) = default;
};

inline constexpr size_t kMaxDiscoveryProbes = 64;
inline constexpr size_t kMaxJavaHomeDirsPerRoot = 512;
// find_java_homes examines the root, its children and grandchildren, and lists the root and
// its children only.
inline constexpr int kJavaHomeListDepth = 2;
inline constexpr int kMaxRuntimeScanDepth = 10;
inline constexpr size_t kMaxEntriesPerDirectory = 128;
inline constexpr size_t kMaxFoundJavaExecutables = 128;

// Where Java runtimes are installed on Linux besides JAVA_HOME, PATH and our own runtimes:
// distribution packages, Oracle's packages and hand-unpacked archives.
inline constexpr std::string_view kSystemJavaRoots[] = {"/usr/lib/jvm", "/usr/lib64/jvm",
                                                        "/usr/java", "/opt"};

// A Java home directory or a java executable, given by the user, to its executables.
Result<JavaExecutables> resolve_java_launch_executable(const fs::path& path);

// True when a regular file javac (links followed) lies beside `java`.
bool has_javac(const fs::path& java);

// "temurin-<major>-<os>-<arch>[-jdk]": the managed runtime directory of one request.
std::string managed_runtime_name(uint32_t major, bool require_jdk);

// JAVA_HOME's bin/java, when JAVA_HOME names an absolute directory.
std::vector<fs::path> java_home_candidates();

// Appends <dir>/java for every absolute directory of a PATH value, in order. Empty and
// relative entries are skipped: they would run a java from the working directory.
void list_java_executables(std::string_view path_value, std::vector<fs::path>& candidates);

// Java homes among the root, its children and grandchildren. Only cancellation fails.
Result<std::vector<fs::path>> find_java_homes(const fs::path& root, const CancelFlag& cancel);

// Every bin/java below one runtime directory, sorted; links to directories are not entered.
Result<std::vector<fs::path>> find_runtime_java_executables(const fs::path& root);

// Any file named java below `dir`, within `depth` levels and the shared entry `budget`.
Status find_java_executables(const fs::path& dir, uint8_t depth, std::vector<fs::path>& found,
                             uint32_t& budget, const CancelFlag& cancel);

// Every Java runtime found on this machine, highest major first.
Result<std::vector<DiscoveredJava>> discover_installed_javas(const fs::path& base_dir,
                                                             const CancelFlag& cancel);

// Probes a Java the user picked, started with the heap sizes and JVM arguments it will get.
Result<uint32_t> inspect_java_executable(const fs::path& path, uint32_t initial_heap_mib,
                                         uint32_t max_heap_gib,
                                         const std::vector<std::string>& jvm_args,
                                         const CancelFlag& cancel);

}  // namespace vantor::game::java
