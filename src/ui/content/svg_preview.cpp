#include "ui/content/svg_preview.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vantor::ui::content {

namespace {

constexpr double kPreviewSide = 1536;
// The two fonts built into the program are the only ones a preview draws with.
constexpr const char* kPreviewFont = "Inter";
constexpr std::array<std::string_view, 6> kRefusedElements = {"use",    "mask",   "tref",
                                                              "filter", "marker", "pattern"};

// A length of the root element in pixels: a number with an optional absolute unit. None for a
// percentage or anything unreadable, which falls back to the view box.
std::optional<double> root_length(QStringView text) {
  static const QRegularExpression form(QStringLiteral(
      R"(^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)\s*(px|pt|pc|mm|cm|in)?\s*$)"));
  const auto match = form.match(text);
  if (!match.hasMatch()) return std::nullopt;
  double value = match.captured(1).toDouble();
  const QString unit = match.captured(2);
  if (unit == "pt")
    value *= 4.0 / 3.0;
  else if (unit == "pc")
    value *= 16;
  else if (unit == "mm")
    value *= 96 / 25.4;
  else if (unit == "cm")
    value *= 96 / 2.54;
  else if (unit == "in")
    value *= 96;
  return value;
}

size_t path_commands(QStringView d) {
  size_t count = 0;
  for (QChar c : d)
    if (c.isLetter() && c != 'e' && c != 'E') ++count;
  return count;
}

size_t point_pairs(QStringView points) {
  size_t numbers = 0;
  bool in_number = false;
  for (QChar c : points) {
    const bool part = c.isDigit() || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (part && !in_number) ++numbers;
    in_number = part;
  }
  return numbers / 2;
}

QString inter_only(QString css) {
  static const QRegularExpression family(QStringLiteral(R"(font-family\s*:[^;}]*)"));
  return css.replace(family, QStringLiteral("font-family:") + kPreviewFont);
}

struct Checked {
  QByteArray cleaned;
  double width = 100;
  double height = 100;
};

// The walk over the whole document, and the copy the renderer gets: no document type, and
// every font family replaced by the built-in one.
Result<Checked> check_svg(const QByteArray& source) {
  QXmlStreamReader reader(source);
  Checked out;
  QXmlStreamWriter writer(&out.cleaned);
  size_t nodes = 0, depth = 0, text_bytes = 0, commands = 0, in_text = 0, in_style = 0;
  bool root = true;
  std::optional<double> width, height;
  std::optional<std::pair<double, double>> view_box;
  auto count_node = [&]() -> Status {
    if (++nodes > kMaxSvgNodes) return fail("SVG exceeds preview node limit");
    return {};
  };
  while (!reader.atEnd()) {
    const auto token = reader.readNext();
    switch (token) {
      case QXmlStreamReader::DTD:
        return fail("SVG documents with a document type definition are not previewed");
      case QXmlStreamReader::EntityReference:
        return fail("SVG entity references are not previewed");
      case QXmlStreamReader::StartElement: {
        VANTOR_TRY_VOID(count_node());
        if (++depth > kMaxSvgDepth) return fail("SVG exceeds preview nesting limit");
        const QString name = reader.name().toString();
        const std::string local = name.toStdString();
        if (std::find(kRefusedElements.begin(), kRefusedElements.end(), local) !=
            kRefusedElements.end())
          return fail(fmt::format("SVG {} elements are not supported in image previews", local));
        if (local == "image") return fail("Nested SVG images are not previewed");
        if (local == "text" || local == "tspan" || local == "textPath") ++in_text;
        if (local == "style") ++in_style;
        const QXmlStreamAttributes attributes = reader.attributes();
        commands += path_commands(attributes.value("d")) + point_pairs(attributes.value("points"));
        if (commands > kMaxSvgPathCommands) return fail("SVG exceeds preview path complexity");
        // Written with the names as they stand, so the copy keeps the source's prefixes.
        writer.writeStartElement(reader.qualifiedName().toString());
        for (const auto& ns : reader.namespaceDeclarations()) {
          if (ns.prefix().isEmpty())
            writer.writeDefaultNamespace(ns.namespaceUri().toString());
          else
            writer.writeNamespace(ns.namespaceUri().toString(), ns.prefix().toString());
        }
        bool family_set = false;
        for (const auto& attribute : attributes) {
          QString value = attribute.value().toString();
          if (attribute.name() == QLatin1String("font-family")) {
            value = kPreviewFont;
            family_set = true;
          } else if (attribute.name() == QLatin1String("style")) {
            value = inter_only(value);
          }
          writer.writeAttribute(attribute.qualifiedName().toString(), value);
        }
        if (root) {
          root = false;
          if (!family_set) writer.writeAttribute("font-family", kPreviewFont);
          width = root_length(attributes.value("width"));
          height = root_length(attributes.value("height"));
          const auto box = attributes.value("viewBox").toString().simplified().replace(',', ' ');
          const auto parts = box.split(' ', Qt::SkipEmptyParts);
          if (parts.size() == 4) view_box = std::pair(parts[2].toDouble(), parts[3].toDouble());
        }
        break;
      }
      case QXmlStreamReader::EndElement: {
        const std::string local = reader.name().toString().toStdString();
        if ((local == "text" || local == "tspan" || local == "textPath") && in_text) --in_text;
        if (local == "style" && in_style) --in_style;
        --depth;
        writer.writeEndElement();
        break;
      }
      case QXmlStreamReader::Characters: {
        VANTOR_TRY_VOID(count_node());
        if (in_text || !reader.isWhitespace()) {
          text_bytes += reader.text().toUtf8().size();
          if (text_bytes > kMaxSvgTextBytes) return fail("SVG exceeds preview text limit");
        }
        if (in_style)
          writer.writeCharacters(inter_only(reader.text().toString()));
        else
          writer.writeCurrentToken(reader);
        break;
      }
      case QXmlStreamReader::Comment:
      case QXmlStreamReader::ProcessingInstruction:
        VANTOR_TRY_VOID(count_node());
        break;
      default:
        writer.writeCurrentToken(reader);
        break;
    }
  }
  if (reader.hasError())
    return fail(fmt::format("Could not read the SVG document: {} (line {})",
                            reader.errorString().toStdString(), reader.lineNumber()));
  out.width = width.value_or(view_box ? view_box->first : 100);
  out.height = height.value_or(view_box ? view_box->second : 100);
  return out;
}

uint32_t output_side(double side, double scale) {
  const double value = std::ceil(side * scale);
  if (!(value > 0)) return 0;
  return static_cast<uint32_t>(std::min<double>(value, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

Result<std::string> svg_preview_png(std::string_view source) {
  if (source.size() > kMaxSvgBytes) return fail("SVG exceeds the 512 KiB preview limit");
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QByteArray bytes(source.data(), static_cast<qsizetype>(source.size()));
  (void)QString(utf8(bytes));
  if (utf8.hasError()) return fail("SVG is not valid UTF-8");
  VANTOR_TRY(Checked checked, check_svg(bytes));
  if (checked.width > kMaxSvgSide || checked.height > kMaxSvgSide)
    return fail("SVG exceeds the 4096-pixel preview limit");
  double a = kPreviewSide / checked.width, b = kPreviewSide / checked.height;
  if (std::isnan(a)) a = b;
  if (std::isnan(b)) b = a;
  const double scale = std::min({a, b, 1.0});
  const uint32_t width = output_side(checked.width, scale);
  const uint32_t height = output_side(checked.height, scale);
  if (width == 0 || height == 0 || width > kPreviewSide || height > kPreviewSide)
    return fail("Image has invalid dimensions");
  QSvgRenderer renderer(checked.cleaned);
  if (!renderer.isValid()) return fail("Could not read the SVG document");
  QImage canvas(static_cast<int>(width), static_cast<int>(height),
                QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  {
    QPainter painter(&canvas);
    renderer.render(&painter, QRectF(0, 0, width, height));
  }
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!canvas.save(&buffer, "PNG")) return fail("Could not encode the preview as PNG");
  return png.toStdString();
}

}  // namespace vantor::ui::content
