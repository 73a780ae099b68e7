#pragma once

// What the tests read of /proc about processes the code under test started. Processes come and
// go while the table is read: one that vanishes between opening its entry and reading it is
// treated as gone, never as an error.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantor::test {

struct ProcessStat {
  char state = 0;  // 'R', 'S', 'Z' (a zombie), …
  pid_t parent = 0;
  pid_t group = 0;
};

// The whole text of an open /proc file; none once the process behind it has gone.
std::optional<std::string> read_open_proc_file(int fd);

// The fields of /proc/<pid>/stat; none when there is no such process (any more).
std::optional<ProcessStat> read_process_stat(pid_t pid);

// Members of the process group that are neither zombies nor dead.
std::vector<pid_t> live_group_members(pid_t group);

// What a started process writes into a FIFO (its pid, say): blocks until it has opened the
// FIFO, written and closed it, so no polling is needed to learn that it ran.
std::string read_fifo(const std::filesystem::path& fifo);

// Waits until a child of this process has ended and been reaped by someone (the code under
// test); false when it is still running or still a zombie after a generous bound.
bool wait_until_reaped(pid_t child);

// Waits until a process (not necessarily a child of this one) has ended, a zombie counting as
// ended; false when it still runs after a generous bound.
bool wait_until_ended(pid_t pid);

}  // namespace vantor::test
