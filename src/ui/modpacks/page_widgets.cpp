/*
 * Small builders for the labels and columns the modpack steps share, which set font, colour and
 * spacing in one place and hand back widgets owned by the given parent.
 */
#include "ui/modpacks/page_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/text.h"
#include "ui/content/content_state.h"
#include "ui/content/content_widgets.h"
#include "ui/pages/page_parts.h"
#include "ui/theme.h"

namespace vantor::ui::modpacks {

using content::plain_label;

QLabel* bold_label(QWidget* parent, const char* id, int pixels) {
  auto* label = plain_label(parent, id, true);
  style_semibold(*label, pixels);
  return label;
}

// Text of nothing but white space counts as blank, as does an empty one.
bool blank(std::string_view text) { return trim_white_space(text).empty(); }

QVBoxLayout* step_column(QWidget* page) {
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  return column;
}

QLabel* column_title(QWidget* parent, const char* text, int width, bool right) {
  auto* label = new QLabel(text, parent);
  set_font_px(*label, 12);
  label->setStyleSheet(QStringLiteral("color: %1;").arg(kMutedText.name()));
  // Its row's column has the same width, both scaled with the text they hold.
  if (width > 0) label->setFixedWidth(scaled_font_px(width));
  // setAlignment replaces the whole alignment, so the vertical centring a label has by default
  // must be named again beside AlignRight.
  if (right) label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

}  // namespace vantor::ui::modpacks
