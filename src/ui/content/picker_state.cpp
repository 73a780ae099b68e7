#include "ui/content/picker_state.h"

namespace vantor::ui::content {
namespace {

// Set once at start-up and read on the UI thread only.
DownloadReviewHooks& hooks() {
  static DownloadReviewHooks registered;
  return registered;
}

}  // namespace

void register_download_review(DownloadReviewHooks hooks_in) { hooks() = std::move(hooks_in); }

const DownloadReviewHooks& download_review_hooks() { return hooks(); }

}  // namespace vantor::ui::content
