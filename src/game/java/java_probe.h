#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_flag.h"
#include "core/error_chain.h"

namespace vantor::game::java {

// What one run of "java -version" said.
struct JavaInfo {
  uint32_t major = 0;
  // The answer's line that states the version, trimmed; empty when no line states it alone.
  std::string version;
  friend bool operator==(const JavaInfo&, const JavaInfo&) = default;
};

inline constexpr std::chrono::seconds kJavaProbeDeadline{10};
inline constexpr size_t kJavaProbeOutputCap = 128 * 1024;
inline constexpr size_t kJavaVersionLineMaxChars = 4096;
// Time between two looks at the child and the cancellation flag.
inline constexpr std::chrono::milliseconds kJavaProbePollInterval{40};

// The Java major version stated by the first version line of the text; 1.x means x.
std::optional<uint32_t> parse_java_major(std::string_view text);

// Whether a probe answer is sound enough to be kept in the probe cache.
bool is_valid_java_info(const JavaInfo& info);

// Runs `java` with `extra_args` and "-version", output of both streams into one unnamed
// temporary file, and reads the version from what it printed. The child's whole process
// group has ended on every way out.
Result<JavaInfo> probe_java_version(const CancelFlag& cancel, const std::filesystem::path& java,
                                    const std::vector<std::string>& extra_args);

namespace detail {
// The probe with another deadline, so tests of the time-out need not wait for the real one.
Result<JavaInfo> probe_java_version(const CancelFlag& cancel, const std::filesystem::path& java,
                                    const std::vector<std::string>& extra_args,
                                    std::chrono::milliseconds deadline);
}  // namespace detail

}  // namespace vantor::game::java
