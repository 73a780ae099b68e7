#pragma once

// What the content page's parts (the installed table, catalog search, the project detail,
// operations and companion content) need of the page that holds them: everything a picker
// needs, and the few page operations one part starts for another. The page implements it and
// routes each call to the part that owns it; the parts never see the page or each other.

#include "ui/content/picker/picker_host.h"

namespace vantor::ui::content {

class PageHost : public PickerHost {
 public:
  // No task of the page runs and a content operation may start.
  virtual bool idle() const = 0;
  virtual bool step_back() = 0;
  virtual void start_installed_content_scan() = 0;
  virtual void install_reviewed_content() = 0;

 protected:
  ~PageHost() = default;
};

}  // namespace vantor::ui::content
