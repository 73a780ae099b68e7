#pragma once

// The content browser's download review: a modal dialog over the picker's queue that checks
// dependencies in the background, lets the user leave queued projects out, and starts the
// installation of what it checked. The rules are plain functions of the page state, so the
// dialog only draws them.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/content/content_state.h"
#include "ui/content/picker/picker_host.h"
#include "ui/content/picker_state.h"

namespace vantor::ui::content {

// Whether some item of `plan` names exactly that project and that version (bytes compared).
bool plan_covers_selection(const std::vector<DependencyItem>& plan, const ProjectVersion& one);
// Whether the list is not empty and every pair of it is covered; an empty plan covers nothing.
bool plan_covers_selection(const std::vector<DependencyItem>& plan,
                           const std::vector<ProjectVersion>& selection);

// The queued projects the review has not excluded, in queue order, each with its chosen
// version (an empty id when the entry has none).
std::vector<ProjectVersion> checked_selection(const PickerState& picker);

// "Confirm downloads": no scan, check or operation runs, the instance may be changed and
// reached online, something is checked, and the plan covers what is checked now.
bool confirm_downloads_enabled(const ContentPageState& state, bool operation_allowed);
// "Check again": no check runs, something is checked and no result is present.
bool check_again_shown(const ContentPageState& state, bool operation_allowed);

// Opens the review of the queue when the queue may be reviewed and no other dialog is open on
// the window: review mode, no exclusions, a fresh dependency check.
void open_download_review(PickerHost& page);
// Drops a running check and its result, then checks what is checked now (nothing starts when
// nothing is checked).
void start_dependency_check(PickerHost& page);
// Leaves review mode (and closes the dialog); the queue, the optional-dependency choice and
// the notice stay.
void reset_content_picker(PickerHost& page);
// Starts the installation of the reviewed plan; the review closes once it runs.
void confirm_review_downloads(PickerHost& page);
// A finished check: its result, with its plan only while the plan covers what is checked.
void apply_queue_review(ContentPageState& state, QueueReview review, uint64_t revision);
// A finished installation: the installed projects leave the queue.
void apply_batch_installed(ContentPageState& state, BatchInstalled done);
// Registers the review with the picker; runs before the first window opens.
void install_download_review();

}  // namespace vantor::ui::content
