#include "ui/content/content_widgets.h"

#include <gtest/gtest.h>

#include "test_application.h"

namespace vantor::ui::content {
namespace {

// Catalog Markdown keeps its Markdown, while markup in it stays text a person can read.
TEST(ContentWidgetsTest, CatalogMarkdownShowsHtmlAsText) {
  test_app::ensure_application();
  ReadmeView view;
  set_catalog_markdown(view, "# Title\n\n<b style='font-size:90px'>big</b> and **bold**\n");
  const QString text = view.toPlainText();
  EXPECT_TRUE(text.startsWith("Title")) << text.toStdString();
  EXPECT_TRUE(text.contains("<b style='font-size:90px'>big</b> and bold")) << text.toStdString();
}

}  // namespace
}  // namespace vantor::ui::content
