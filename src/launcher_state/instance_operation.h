#pragma once

// Long instance operations (copy, import, export, modpack work ...) run one at a time on the
// "vantor-instance-operation" thread and end with exactly one OperationEvent.

#include <optional>
#include <string>
#include <string_view>

#include "core/error_chain.h"
#include "launcher_state/operation_records.h"
#include "launcher_state/store/workspace_records.h"

namespace vantor::launcher_state {

struct LauncherState;

inline constexpr std::string_view kInstanceOperationThreadName = "vantor-instance-operation";

// Refuses while another operation runs; otherwise starts "vantor-instance-operation" with the
// work and records it. The caller has made its own checks and copies.
Status start_instance_operation(LauncherState& state, std::string title,
                                std::optional<InstanceId> instance, bool cancellable,
                                bool keeps_windows_open, OperationWork work);
// Raises the running operation's flag when it may be cancelled; otherwise does nothing.
void cancel_instance_operation(LauncherState& state);
// The worker is busy with an operation that keeps windows open.
bool operation_keeps_windows_open(const LauncherState& state);

// The failure is a rollback that could not restore the previous state: never shown as a
// mere cancellation.
bool is_rollback_failure(const ErrorChain& error);

}  // namespace vantor::launcher_state
