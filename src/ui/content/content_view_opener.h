#pragma once

// What a launcher window asks of its content page when it is sent to one project: the window
// code knows the page only through this.

#include <optional>
#include <string>

#include "game/content_kind.h"

namespace vantor::ui::content {

class ContentViewOpener {
 public:
  // The catalog of `kind`, opened on `project_id`'s versions when given.
  virtual void open_content_view(game::ContentKind kind, std::optional<std::string> project_id) = 0;

 protected:
  ~ContentViewOpener() = default;
};

}  // namespace vantor::ui::content
