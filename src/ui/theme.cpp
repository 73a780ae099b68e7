#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QStyleFactory>
#include <QSvgRenderer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace vantor::ui {

namespace {
constexpr const char* kFontResources[] = {":/fonts/Inter-Regular.otf",
                                          ":/fonts/Inter-SemiBold.otf"};
constexpr std::string_view kFontsInvalid = "bundled launcher fonts must be valid";
const QColor kText(0xe6, 0xe8, 0xeb);
const QColor kOutline(0x4a, 0x50, 0x58);
const QColor kAccent(0x2f, 0x9e, 0x6a);

// Fusion draws the frames of fields and check boxes a shade darker than the window, which
// on a dark window leaves them invisible, and it gives a checked push button no look of its
// own; this style draws both where people can see them.
class LauncherStyle final : public QProxyStyle {
 public:
  LauncherStyle() : QProxyStyle(QStyleFactory::create("Fusion")) {}

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    switch (element) {
      case PE_IndicatorCheckBox:
        outline(painter, option->rect.adjusted(0, 0, -1, -1), option, 1);
        break;
      case PE_FrameLineEdit:
        outline(painter, option->rect.adjusted(0, 0, -1, -1), option, 2);
        break;
      case PE_PanelButtonCommand:
        if ((option->state & State_On) && !(option->state & State_Sunken)) {
          painter->save();
          painter->setRenderHint(QPainter::Antialiasing);
          QColor fill = kAccent;
          fill.setAlpha(70);
          painter->setBrush(fill);
          painter->setPen(kAccent);
          painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
          painter->restore();
        }
        break;
      default:
        break;
    }
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    QProxyStyle::drawControl(element, option, painter, widget);
    // The chosen tab differs from the others by a shade only; a bar under it shows it.
    if (element == CE_TabBarTabShape && (option->state & State_Selected)) {
      const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option);
      if (tab && (tab->shape == QTabBar::RoundedNorth || tab->shape == QTabBar::TriangularNorth))
        painter->fillRect(QRect(option->rect.left() + 1, option->rect.bottom() - 1,
                                option->rect.width() - 2, 2),
                          kAccent);
    }
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    if (control == CC_ComboBox) {
      const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
      if (combo && combo->editable) outline(painter, option->rect.adjusted(0, 0, -1, -1), option, 2);
    }
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // Dialog buttons carry words only, like every other button of the launcher.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  static void outline(QPainter* painter, const QRect& rect, const QStyleOption* option,
                      qreal radius) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    const bool focus = option->state & State_HasFocus;
    QColor pen = focus ? kAccent : kOutline;
    if (!(option->state & State_Enabled)) pen.setAlpha(110);
    painter->setPen(pen);
    painter->drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, 0, 0), radius, radius);
    painter->restore();
  }
};
}  // namespace

void load_launcher_fonts(QApplication& app) {
  bool valid = true;
  for (const char* resource : kFontResources) {
    QFile file(QString::fromLatin1(resource));
    // The resource data stays mapped for the whole run, so the text system reads it in place.
    if (!file.open(QIODevice::ReadOnly) ||
        QFontDatabase::addApplicationFontFromData(file.readAll()) < 0)
      valid = false;
  }
  if (!valid) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kFontsInvalid.size()), kFontsInvalid.data());
    std::abort();
  }
  apply_theme(app);
}

void apply_theme(QApplication& app) {
  QFont font("Inter");
  font.setPixelSize(14);
  app.setFont(font);

  app.setStyle(new LauncherStyle);
  QPalette p;
  const QColor window(0x1b, 0x1d, 0x21), base(0x14, 0x16, 0x19);
  const QColor accent = kAccent;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, kText);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::ToolTipBase, base);
  p.setColor(QPalette::ToolTipText, kText);
  p.setColor(QPalette::Text, kText);
  p.setColor(QPalette::Button, QColor(0x26, 0x29, 0x2e));
  p.setColor(QPalette::ButtonText, kText);
  p.setColor(QPalette::Highlight, accent);
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::Link, accent.lighter(130));
  p.setColor(QPalette::PlaceholderText, kMutedText);
  p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6b, 0x70, 0x78));
  p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6b, 0x70, 0x78));
  p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6b, 0x70, 0x78));
  app.setPalette(p);
}

QIcon launcher_icon(std::string_view name, QColor color) {
  if (!color.isValid()) color = kText;
  const QString key = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())) +
                      QLatin1Char('#') + color.name();
  static QHash<QString, QIcon> cache;
  if (auto it = cache.constFind(key); it != cache.constEnd()) return *it;

  QFile file(QStringLiteral(":/icons/lucide/%1.svg")
                 .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
  QIcon icon;
  if (file.open(QIODevice::ReadOnly)) {
    QByteArray svg = file.readAll();
    svg.replace("currentColor", color.name().toLatin1());
    QSvgRenderer renderer(svg);
    QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled};
    for (QIcon::Mode mode : modes) {
      for (int size : {16, 20, 24, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        if (mode == QIcon::Disabled) painter.setOpacity(0.45);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap, mode);
      }
    }
  }
  cache.insert(key, icon);
  return icon;
}

void style_error_alert(QWidget& widget) {
  widget.setStyleSheet(
      "background-color: #3a1f22; color: #f3c4c4; border: 1px solid #7a3a40;"
      " border-radius: 6px; padding: 6px 10px;");
}

void style_info_alert(QWidget& widget) {
  widget.setStyleSheet(
      "background-color: #23272d; color: #e6e8eb; border: 1px solid #3a3f46;"
      " border-radius: 6px; padding: 6px 10px;");
}

void style_semibold(QWidget& widget, int pixel_size) {
  QFont font = widget.font();
  font.setWeight(QFont::DemiBold);
  if (pixel_size > 0) font.setPixelSize(pixel_size);
  widget.setFont(font);
}

}  // namespace vantor::ui
