#pragma once

// The tooltip of a link in rendered Markdown text: where the link leads, unchanged, so a
// reader sees the real destination before opening it.

#include <QString>

class QWidget;

namespace vantor::ui {

// A tooltip window whose one label, "readme-link-destination", holds the destination text as
// given. The caller shows it beside the link and owns it through `parent`.
QWidget* link_destination_tooltip(const QString& destination, QWidget* parent);

}  // namespace vantor::ui
