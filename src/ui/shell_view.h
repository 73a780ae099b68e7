#pragma once

// What the parts of a launcher window's shell (the instance frame, the page headers, the ways
// into a page) ask of the view they belong to. The view implements it and hands itself to
// them as this, so they need nothing else of it and it can build them.

#include <optional>
#include <string>

#include "ui/launcher_page.h"

namespace vantor::ui {

class Session;

class ShellView {
 public:
  virtual Session& session() const = 0;
  virtual const LauncherPage& page() const = 0;
  // The instance the instance pages of this view are about.
  virtual std::optional<InstanceId> page_instance() const = 0;
  // The section drawn as current for the page shown.
  virtual std::optional<InstanceSection> active_section() const = 0;
  // An operation of the launcher state targets the bound or shown instance (or all
  // instances), or a local file operation of this view is pending.
  virtual bool editor_instance_busy() const = 0;
  // The size of one rem at the interface scale.
  virtual double rem_px() const = 0;

  virtual void navigate_to_page(const LauncherPage& target) = 0;
  virtual void navigate_back() = 0;
  virtual void open_instance_section(InstanceId instance, InstanceSection section) = 0;
  virtual void close_instance_editor() = 0;
  virtual void request_instance_play(InstanceId instance, bool launch) = 0;
  virtual void stop_instance_job() = 0;
  // A notice about work in progress: it goes away by itself once no file, content or
  // instance operation of this view runs any more.
  virtual void set_busy_notice(std::string text) = 0;

  // Page state the shell reads; the pages keep it current.
  ContentKind content_kind = ContentKind::Mods;
  bool content_operation_running = false;
  // The editor's tab while it holds an instance.
  std::optional<EditorSection> editor_section;
  bool local_file_operation_pending = false;

 protected:
  ShellView() = default;
  ~ShellView() = default;
  ShellView(const ShellView&) = delete;
  ShellView& operator=(const ShellView&) = delete;
};

}  // namespace vantor::ui
