#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_zip.h"

namespace vantor::test::loaders {

// The machine's Java, which runs the fake installer.
std::filesystem::path java_executable();

// An installer JAR: the compiled fake installer, its plan (see FakeInstaller.java) and any
// further entries (install_profile.json, version.json ...).
std::string fake_installer_jar(std::string_view plan, std::vector<ZipEntry> entries = {});

// The number after "<word> " on a line of the installer's log, such as "pid 1234".
std::optional<pid_t> logged_pid(const std::filesystem::path& log, std::string_view word);

// Waits until the process has ended (a zombie counts as ended); true at once when it is gone.
// The bound only keeps a broken test from hanging.
bool wait_until_ended(pid_t pid);

// True while some process that has not ended belongs to the process group.
bool group_has_live_process(pid_t group);

}  // namespace vantor::test::loaders
