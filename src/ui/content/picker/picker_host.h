#pragma once

// What the content browser's parts (the picker and its download review) need of the page that
// shows them: its state, the operations its controls start, and the few widgets of its own that
// the picker shows in its tree. The page implements it; the parts never see the page itself.

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ui/content/content_task.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace vantor::ui {
class Launcher;
class Session;
}  // namespace vantor::ui

namespace vantor::ui::content {

struct ContentPageState;

// The page's widgets the picker takes into its own tree, built and drawn by the page.
struct PickerParts {
  QLabel* title = nullptr;
  QLineEdit* search = nullptr;
  QPushButton* search_button = nullptr;
  QLabel* policy = nullptr;
  QLabel* ftb = nullptr;
  // The feedback column: errors, notices, the status row, progress and the download files.
  std::vector<QWidget*> feedback;
};

class PickerHost {
 public:
  virtual const ContentPageState& state() const = 0;
  virtual ContentPageState& edit_state() = 0;
  virtual Launcher& view() const = 0;
  virtual Session& session() const = 0;
  // The page's widget: what dialogs open over, and whose end ends the host.
  virtual QWidget* host_widget() = 0;
  virtual PickerParts picker_parts() const = 0;
  // Whether the project detail asked for its versions tab; asking once, so it is taken.
  virtual bool take_versions_tab_request() = 0;

  virtual bool content_operation_allowed() const = 0;
  virtual std::optional<std::string> version_queue_problem() const = 0;
  virtual std::optional<std::filesystem::path> data_dir() const = 0;
  virtual std::optional<uint64_t> revision() const = 0;
  virtual void begin_content_operation(const std::string& label, bool cancellable,
                                       ContentWork work) = 0;
  virtual void begin_content_request(const std::string& label, ContentWork work) = 0;
  virtual void cancel_content_page_work() = 0;
  virtual void start_catalog_search(uint32_t offset) = 0;
  virtual void load_more_results() = 0;
  virtual void set_catalog_provider(bool norvale) = 0;
  virtual void request_project_details(const std::string& project_id) = 0;
  virtual void select_version(const std::string& version_id) = 0;
  virtual void render() = 0;

 protected:
  ~PickerHost() = default;
};

// A host that may be gone: false once the host's widget is destroyed.
class HostPointer {
 public:
  explicit HostPointer(PickerHost& host) : host_(&host), widget_(host.host_widget()) {}
  explicit operator bool() const { return !widget_.isNull(); }
  PickerHost& operator*() const { return *host_; }
  PickerHost* operator->() const { return host_; }

 private:
  PickerHost* host_;
  QPointer<QWidget> widget_;
};

}  // namespace vantor::ui::content
