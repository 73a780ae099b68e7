#include "ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QResource>
#include <QStyleFactory>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTabBar>
#include <QVariant>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <tuple>

namespace vantor::ui {

namespace {

constexpr int kBaseFontPx = 14;
// A widget's own font size in logical pixels at scale 1 (set_font_px).
constexpr char kFontPxProperty[] = "vantor_font_px";
// A widget's own fixed width in logical pixels at scale 1 (set_width_px).
constexpr char kWidthPxProperty[] = "vantor_width_px";
double g_interface_scale = 1;
constexpr int kComboArrowWidth = 19;

// Brings the widget and its descendants to the scale, parents first. The toolkit passes a
// parent's font on to plain children by itself, but not to a child with a style sheet (it
// keeps the font its parent had when it was polished), nor to one with a size of its own.
// Those get their size set here: their own size scaled, else the size of the parent they
// would have inherited. Other font choices (weight, family) stay as they are. A widget sized
// in points (the fixed-pitch views) keeps its size.
void refit_font(QWidget& widget, int window_px) {
  if (const QVariant width = widget.property(kWidthPxProperty); width.isValid())
    widget.setFixedWidth(scaled_font_px(width.toInt()));
  const QVariant own = widget.property(kFontPxProperty);
  int target = window_px;
  if (own.isValid())
    target = scaled_font_px(own.toInt());
  else if (!widget.isWindow() && widget.parentWidget())
    target = widget.parentWidget()->font().pixelSize();
  // A window takes the base even from a size in points: the application's font reaches it
  // only with an event that may not have come yet.
  const int current = widget.font().pixelSize();
  if (target > 0 && current != target && (current > 0 || widget.isWindow())) {
    QFont font = widget.font();
    font.setPixelSize(target);
    widget.setFont(font);
  }
  for (QObject* child : widget.children())
    if (child->isWidgetType()) refit_font(*static_cast<QWidget*>(child), window_px);
}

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
    // Arrows (a menu button's, a tool button's) grow with the scale like the drop-down's.
    if (const auto arrow = arrow_of(element)) {
      if (option->rect.width() > 1 && option->rect.height() > 1)
        draw_arrow(painter, *option, option->rect, *arrow, option->palette.windowText().color());
      return;
    }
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
        painter->fillRect(
            QRect(option->rect.left() + 1, option->rect.bottom() - 1, option->rect.width() - 2, 2),
            kAccent);
    }
  }

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    const auto* combo =
        control == CC_ComboBox ? qstyleoption_cast<const QStyleOptionComboBox*>(option) : nullptr;
    if (!combo) {
      QProxyStyle::drawComplexControl(control, option, painter, widget);
      return;
    }
    // Fusion draws its drop-down arrow at one size whatever the text beside it; the arrow is
    // drawn here instead, at every scale, so the frames Fusion keeps drawn never hold one.
    QStyleOptionComboBox frame = *combo;
    frame.subControls &= ~SC_ComboBoxArrow;
    QProxyStyle::drawComplexControl(control, &frame, painter, widget);
    if (combo->subControls & SC_ComboBoxArrow)
      draw_arrow(painter, *combo, subControlRect(control, option, SC_ComboBoxArrow, widget),
                 Qt::DownArrow, combo->palette.buttonText().color());
    if (combo->editable) outline(painter, option->rect.adjusted(0, 0, -1, -1), option, 2);
  }

  // The drop-down button grows with the interface scale, and the text field gives it the room.
  QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                       const QWidget* widget) const override {
    QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
    const int extra = combo_arrow_extra();
    if (control != CC_ComboBox || extra == 0) return rect;
    const QRect logical = visualRect(option->direction, option->rect, rect);
    if (sub == SC_ComboBoxArrow)
      return visualRect(option->direction, option->rect, logical.adjusted(-extra, 0, 0, 0));
    if (sub == SC_ComboBoxEditField)
      return visualRect(option->direction, option->rect, logical.adjusted(0, 0, -extra, 0));
    return rect;
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                         const QWidget* widget) const override {
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    if (type == CT_ComboBox) size.rwidth() += combo_arrow_extra();
    return size;
  }

  // Icons grow with the interface scale like the text beside them; at a large scale a 16 px
  // icon beside 25 px text reads as a speck.
  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
      case PM_ButtonIconSize:
      case PM_SmallIconSize:
      case PM_TabBarIconSize:
      case PM_ListViewIconSize:
      case PM_ToolBarIconSize:
      // Check boxes and radio buttons likewise, with the gap to their label.
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
      case PM_CheckBoxLabelSpacing:
      case PM_RadioButtonLabelSpacing:
      // The room a menu button keeps for its arrow.
      case PM_MenuButtonIndicator:
        return static_cast<int>(std::lround(base * g_interface_scale));
      default:
        return base;
    }
  }

  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    // Dialog buttons carry words only, like every other button of the launcher.
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }

 private:
  static std::optional<Qt::ArrowType> arrow_of(PrimitiveElement element) {
    switch (element) {
      case PE_IndicatorArrowUp:
        return Qt::UpArrow;
      case PE_IndicatorArrowDown:
        return Qt::DownArrow;
      case PE_IndicatorArrowLeft:
        return Qt::LeftArrow;
      case PE_IndicatorArrowRight:
        return Qt::RightArrow;
      default:
        return std::nullopt;
    }
  }

  // Fusion's drop-down button is 19 px wide; what it grows by at the current scale.
  static int combo_arrow_extra() {
    return static_cast<int>(std::lround(kComboArrowWidth * g_interface_scale)) - kComboArrowWidth;
  }

  // An arrow as Fusion draws it (at most 14 by 8 px, the shorter side 8 px, in proportion),
  // times the interface scale, pointing `arrow`, centred in `rect`.
  static void draw_arrow(QPainter* painter, const QStyleOption& option, const QRect& rect,
                         Qt::ArrowType arrow, QColor color) {
    if (rect.isEmpty()) return;
    const qreal dpi = option.fontMetrics.fontDpi() / 96.0 * g_interface_scale;
    const int long_side = int(14 * dpi), short_side = int(8 * dpi);
    const int size = std::min({short_side, rect.width(), rect.height()});
    QRectF shape(0, 0, size, short_side * size / long_side);
    if (arrow == Qt::LeftArrow || arrow == Qt::RightArrow) shape = shape.transposed();
    shape.moveTo(rect.left() + (rect.width() - shape.width()) / 2.0,
                 rect.top() + (rect.height() - shape.height()) / 2.0);
    QPointF triangle[3];
    switch (arrow) {
      case Qt::UpArrow:
        triangle[0] = shape.bottomLeft();
        triangle[1] = shape.bottomRight();
        triangle[2] = QPointF(shape.center().x(), shape.top());
        break;
      case Qt::LeftArrow:
        triangle[0] = shape.topRight();
        triangle[1] = shape.bottomRight();
        triangle[2] = QPointF(shape.left(), shape.center().y());
        break;
      case Qt::RightArrow:
        triangle[0] = shape.topLeft();
        triangle[1] = shape.bottomLeft();
        triangle[2] = QPointF(shape.right(), shape.center().y());
        break;
      default:
        triangle[0] = shape.topLeft();
        triangle[1] = shape.topRight();
        triangle[2] = QPointF(shape.center().x(), shape.bottom());
        break;
    }
    color.setAlpha(160);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawPolygon(triangle, 3);
    painter->restore();
  }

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
  for (const char* path : kFontResources) {
    // The fonts are stored uncompressed in the program, which stays mapped for the whole run:
    // the text system reads them in place instead of from a copy on the heap.
    const QResource resource(QString::fromLatin1(path));
    const QByteArray data =
        resource.compressionAlgorithm() == QResource::NoCompression
            ? QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                      static_cast<qsizetype>(resource.size()))
            : resource.uncompressedData();
    if (!resource.isValid() || QFontDatabase::addApplicationFontFromData(data) < 0) valid = false;
  }
  if (!valid) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(kFontsInvalid.size()), kFontsInvalid.data());
    std::abort();
  }
  apply_theme(app);
}

void apply_theme(QApplication& app) {
  QFont font("Inter");
  font.setPixelSize(scaled_font_px(kBaseFontPx));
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

namespace {

// The largest size a launcher icon is drawn at; a larger request gets this size, as a bigger
// pixmap would not fit where the icon was laid out. It holds the largest icon (a library tile's,
// 40 px at scale 1) at the largest interface scale on a display of pixel ratio up to 1.8.
constexpr int kLargestIconSize = 128;
constexpr qreal kDisabledIconOpacity = 0.45;

// A tinted icon drawn from its SVG at the size and in the mode asked for, when first asked
// for: most icons are shown at one size in one mode, and drawing every size up front cost
// more than the rest of the window.
class TintedSvgIconEngine final : public QIconEngine {
 public:
  explicit TintedSvgIconEngine(QByteArray svg) : svg_(std::move(svg)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    const qreal ratio = painter->device()->devicePixelRatio();
    painter->drawPixmap(rect, scaledPixmap(rect.size() * ratio, mode, state, ratio));
  }

  QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
    return size.boundedTo(QSize(kLargestIconSize, kLargestIconSize));
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QSize side = actualSize(size, mode, state);
    if (side.isEmpty()) return {};
    // Active and selected icons are the normal one as the style shows those modes.
    const bool drawn = mode == QIcon::Normal || mode == QIcon::Disabled;
    const quint64 key = (quint64(side.width()) << 32) | (quint64(side.height()) << 2) |
                        (drawn ? quint64(mode) : quint64(QIcon::Normal));
    QPixmap& cached = pixmaps_[key];
    if (cached.isNull()) cached = draw(side, mode == QIcon::Disabled);
    if (drawn) return cached;
    QStyleOption option;
    option.palette = QGuiApplication::palette();
    return QApplication::style()->generatedIconPixmap(mode, cached, &option);
  }

  QIconEngine* clone() const override { return new TintedSvgIconEngine(svg_); }

 private:
  QPixmap draw(const QSize& side, bool disabled) {
    if (!renderer_) renderer_ = std::make_unique<QSvgRenderer>(svg_);
    QPixmap pixmap(side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (disabled) painter.setOpacity(kDisabledIconOpacity);
    renderer_->render(&painter);
    painter.end();
    return pixmap;
  }

  QByteArray svg_;
  std::unique_ptr<QSvgRenderer> renderer_;
  QHash<quint64, QPixmap> pixmaps_;
};

// The launcher's mark, drawn from its SVG as Qt's SVG icon engine draws it (at the size asked
// for, in proportion, on a transparent premultiplied image), but read once and each size drawn
// once: a window asks for the same four sizes at each of two steps of its making, and that
// engine read and drew the file anew for every one.
class MarkIconEngine final : public QIconEngine {
 public:
  explicit MarkIconEngine(QString path) : path_(std::move(path)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    QSize size = rect.size();
    if (painter->device()) size *= painter->device()->devicePixelRatio();
    painter->drawPixmap(rect, pixmap(size, mode, state));
  }

  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    const QPixmap drawn = pixmap(size, mode, state);
    return drawn.isNull() ? QSize() : drawn.size();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override {
    const std::tuple key(size.width(), size.height(), static_cast<int>(mode));
    if (auto it = pixmaps_.find(key); it != pixmaps_.end()) return it->second;
    QPixmap drawn = draw(size);
    if (!drawn.isNull() && mode != QIcon::Normal) {
      QStyleOption option;
      option.palette = QGuiApplication::palette();
      drawn = QApplication::style()->generatedIconPixmap(mode, drawn, &option);
    }
    pixmaps_.emplace(key, drawn);
    return drawn;
  }

  QIconEngine* clone() const override { return new MarkIconEngine(path_); }

 private:
  QPixmap draw(const QSize& size) {
    if (!renderer_) renderer_ = std::make_unique<QSvgRenderer>(path_);
    if (!renderer_->isValid()) return {};
    QSize shown = renderer_->defaultSize();
    if (!shown.isNull()) shown.scale(size, Qt::KeepAspectRatio);
    if (shown.isEmpty()) return {};
    QImage image(shown, QImage::Format_ARGB32_Premultiplied);
    image.fill(0x00000000);
    QPainter painter(&image);
    renderer_->render(&painter);
    painter.end();
    return QPixmap::fromImage(image);
  }

  QString path_;
  std::unique_ptr<QSvgRenderer> renderer_;
  std::map<std::tuple<int, int, int>, QPixmap> pixmaps_;
};

}  // namespace

QIcon launcher_mark() {
  static const QIcon mark(new MarkIconEngine(QStringLiteral(":/icons/vantor.svg")));
  return mark;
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
    icon = QIcon(new TintedSvgIconEngine(std::move(svg)));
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
  if (pixel_size > 0) {
    widget.setProperty(kFontPxProperty, pixel_size);
    font.setPixelSize(scaled_font_px(pixel_size));
  }
  widget.setFont(font);
}

int scaled_font_px(int px) {
  return std::max(1, static_cast<int>(std::lround(px * g_interface_scale)));
}

void set_font_px(QWidget& widget, int px) {
  if (widget.property(kFontPxProperty) == QVariant(px) &&
      widget.font().pixelSize() == scaled_font_px(px))
    return;
  widget.setProperty(kFontPxProperty, px);
  QFont font = widget.font();
  font.setPixelSize(scaled_font_px(px));
  widget.setFont(font);
}

void set_width_px(QWidget& widget, int px) {
  widget.setProperty(kWidthPxProperty, px);
  widget.setFixedWidth(scaled_font_px(px));
}

void apply_interface_scale(double scale) {
  if (scale <= 0 || scale == g_interface_scale) return;
  g_interface_scale = scale;
  QFont base = QApplication::font();
  base.setPixelSize(scaled_font_px(kBaseFontPx));
  QApplication::setFont(base);
  for (QWidget* window : QApplication::topLevelWidgets())
    if (!window->parentWidget()) refit_font(*window, base.pixelSize());
}

}  // namespace vantor::ui
