#include "ui/content/svg_preview.h"

#include <fmt/format.h>

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ui/content/svg_draw_guard.h"

namespace vantor::ui::content {

namespace {

constexpr double kPreviewSide = 1536;
// The two fonts built into the program are the only ones a preview draws with. Their copies
// for previews carry a family name of their own, since the system may hold other faces of the
// same family (Inter Black, Inter Italic) that a weight or style would otherwise select.
constexpr const char* kPreviewFont = "Vantor Preview";
constexpr std::array<const char*, 2> kBuiltInFonts = {":/fonts/Inter-Regular.otf",
                                                      ":/fonts/Inter-SemiBold.otf"};
constexpr std::array<std::string_view, 6> kRefusedElements = {"use",    "mask",   "tref",
                                                              "filter", "marker", "pattern"};
// A document's own fonts: the renderer would draw text in a family they name with their glyph
// outlines instead of the built-in faces. They are left out of the renderer's copy.
constexpr std::array<std::string_view, 2> kDroppedElements = {"font", "font-face"};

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

// The segments a path's data draws: a command letter may be followed by any number of
// coordinate groups, each one more segment ("L 1 2 3 4 5 6" is three lines).
size_t path_commands(QStringView d) {
  size_t count = 0, numbers = 0, arity = 0;
  bool in_number = false, seen_point = false, after_exponent = false;
  auto finish = [&] {
    if (arity == 0) return;
    count += std::max<size_t>(1, (numbers + arity - 1) / arity);
  };
  for (QChar c : d) {
    const char16_t u = c.unicode();
    if (c.isLetter() && u != 'e' && u != 'E') {
      finish();
      numbers = 0;
      in_number = false;
      switch (QChar(u).toLower().unicode()) {
        case 'h':
        case 'v':
          arity = 1;
          break;
        case 'c':
          arity = 6;
          break;
        case 's':
        case 'q':
          arity = 4;
          break;
        case 'a':
          arity = 7;
          break;
        case 'z':
          arity = 0;
          ++count;
          break;
        default:
          arity = 2;
          break;
      }
      continue;
    }
    const bool digit = u >= '0' && u <= '9';
    const bool sign = u == '-' || u == '+';
    // A sign or a second point starts another number unless it follows an exponent.
    const bool starts = !in_number || (sign && !after_exponent) || (u == '.' && seen_point);
    if (digit || sign || u == '.') {
      if (starts) {
        ++numbers;
        seen_point = false;
      }
      in_number = true;
      if (u == '.') seen_point = true;
      after_exponent = false;
    } else if ((u == 'e' || u == 'E') && in_number) {
      after_exponent = true;
    } else {
      in_number = false;
      after_exponent = false;
    }
  }
  finish();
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

// Every group that needs a layer of its own makes the renderer paint an offscreen surface; the
// walk counts each as the size of the whole canvas, since it cannot tell a group's drawn bounds
// without drawing it. A clip path is three such surfaces.
constexpr uint64_t kMaxSvgLayerPixels = 16777216;
constexpr uint64_t kLayerMargin = 4;
constexpr uint64_t kClipSurfaces = 3;

// What the properties of one element ask of the renderer.
struct Effects {
  bool layer = false;
  bool clip = false;
  void add(QStringView name, QStringView raw) {
    const QStringView value = raw.trimmed();
    const bool none =
        value.isEmpty() || value.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0;
    if (name == QLatin1String("opacity")) {
      bool ok = false;
      double v = value.endsWith('%') ? value.chopped(1).toDouble(&ok) / 100 : value.toDouble(&ok);
      // The renderer ignores a value it cannot read and treats anything from 1 up as opaque.
      if (ok && !(v >= 1)) layer = true;
    } else if (name == QLatin1String("clip-path")) {
      if (!none) layer = clip = true;
    } else if (name == QLatin1String("mask") || name == QLatin1String("filter")) {
      if (!none) layer = true;
    } else if (name == QLatin1String("mix-blend-mode")) {
      if (!none && value.compare(QLatin1String("normal"), Qt::CaseInsensitive) != 0) layer = true;
    } else if (name == QLatin1String("isolation")) {
      if (value.compare(QLatin1String("isolate"), Qt::CaseInsensitive) == 0) layer = true;
    }
  }
  // Declarations of a style attribute or a style sheet rule: "name: value; ...".
  void add_declarations(QStringView css) {
    for (QStringView declaration : css.split(';')) {
      const auto colon = declaration.indexOf(':');
      if (colon < 0) continue;
      QStringView value = declaration.mid(colon + 1);
      if (const auto important = value.indexOf('!'); important >= 0) value = value.left(important);
      add(declaration.left(colon).trimmed(), value);
    }
  }
  void merge(const Effects& other) {
    layer = layer || other.layer;
    clip = clip || other.clip;
  }
};

// The subject of a selector, the part after its last combinator, taken apart: an element
// matching it may match the whole selector. Attribute tests and pseudo-classes are left out,
// so more elements match than the style sheet reaches, never fewer.
struct SimpleSelector {
  QString element;
  QString id;
  QStringList classes;
  Effects effects;
  bool matches(QStringView name, QStringView id_value, const QStringList& class_list) const {
    if (!element.isEmpty() && element != "*" && element != name) return false;
    if (!id.isEmpty() && id != id_value) return false;
    for (const QString& c : classes)
      if (!class_list.contains(c)) return false;
    return true;
  }
};

std::optional<SimpleSelector> subject_of(QString selector) {
  static const QRegularExpression combinators(QStringLiteral(R"([\s>+~]+)"));
  static const QRegularExpression ignored(QStringLiteral(R"(\[[^\]]*\]|::?[-\w]+(\([^)]*\))?)"));
  QStringList parts = selector.trimmed().split(combinators, Qt::SkipEmptyParts);
  if (parts.isEmpty()) return std::nullopt;
  QString subject = parts.last().remove(ignored);
  SimpleSelector out;
  static const QRegularExpression piece(QStringLiteral(R"(([.#]?)([-\w*]+))"));
  for (auto it = piece.globalMatch(subject); it.hasNext();) {
    const auto m = it.next();
    if (m.captured(1) == ".")
      out.classes.push_back(m.captured(2));
    else if (m.captured(1) == "#")
      out.id = m.captured(2);
    else
      out.element = m.captured(2);
  }
  return out;
}

// The style sheet rules of the whole document that give an element a layer, read before the
// walk since a rule applies to elements before its style element as well as after it.
std::vector<SimpleSelector> layer_rules(const QByteArray& source) {
  QString sheet;
  QXmlStreamReader reader(source);
  size_t in_style = 0;
  while (!reader.atEnd() && !reader.hasError()) {
    const auto token = reader.readNext();
    if (token == QXmlStreamReader::DTD) break;  // refused by the walk
    if (token == QXmlStreamReader::StartElement && reader.name() == QLatin1String("style"))
      ++in_style;
    else if (token == QXmlStreamReader::EndElement && reader.name() == QLatin1String("style") &&
             in_style)
      --in_style;
    else if (token == QXmlStreamReader::Characters && in_style)
      sheet += reader.text().toString() + '\n';
  }
  // Comments go in one pass over the sheet: a pattern would search for the end of every
  // unclosed opening again, and removing them in place would move the rest each time.
  QString plain;
  for (qsizetype at = 0;;) {
    const qsizetype open = sheet.indexOf(QLatin1String("/*"), at);
    plain += QStringView(sheet).mid(at, open < 0 ? -1 : open - at);
    if (open < 0) break;
    const qsizetype close = sheet.indexOf(QLatin1String("*/"), open + 2);
    if (close < 0) break;
    at = close + 2;
  }
  std::vector<SimpleSelector> rules;
  // Each block ends at "}"; its declarations follow its last "{", its selectors stand between
  // that and the "{" before it, so rules inside an at-rule's block count as well.
  for (const QString& block : plain.split('}')) {
    const auto open = block.lastIndexOf('{');
    if (open < 0) continue;
    Effects effects;
    effects.add_declarations(QStringView(block).mid(open + 1));
    if (!effects.layer) continue;
    const auto before = block.lastIndexOf('{', open - 1);
    const QString selectors = block.mid(before + 1, open - before - 1);
    for (const QString& selector : selectors.split(',')) {
      auto simple = subject_of(selector);
      if (!simple) continue;
      simple->effects = effects;
      rules.push_back(std::move(*simple));
    }
  }
  return rules;
}

uint16_t be16(const QByteArray& data, qsizetype at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(data[at]) << 8) |
                               static_cast<uint8_t>(data[at + 1]));
}
uint32_t be32(const QByteArray& data, qsizetype at) {
  return (uint32_t{be16(data, at)} << 16) | be16(data, at + 2);
}
void put16(QByteArray& data, qsizetype at, uint16_t v) {
  data[at] = static_cast<char>(v >> 8);
  data[at + 1] = static_cast<char>(v & 0xff);
}
void put32(QByteArray& data, qsizetype at, uint32_t v) {
  put16(data, at, static_cast<uint16_t>(v >> 16));
  put16(data, at + 2, static_cast<uint16_t>(v & 0xffff));
}
void append16(QByteArray& data, uint16_t v) {
  data.append(static_cast<char>(v >> 8));
  data.append(static_cast<char>(v & 0xff));
}

// The font with its family names (name ids 1, 16 and 21) replaced by `family`: the new name table
// goes at the end of the file and the table directory points at it. None when the font is not
// one this can read (a name table other than format 0, or one out of bounds).
std::optional<QByteArray> renamed_font(QByteArray font, const QString& family) {
  constexpr qsizetype kDirectory = 12, kTableRecord = 16, kNameRecord = 12;
  if (font.size() < kDirectory) return std::nullopt;
  const uint16_t tables = be16(font, 4);
  if (font.size() < kDirectory + qsizetype{tables} * kTableRecord) return std::nullopt;
  qsizetype entry = -1;
  for (uint16_t i = 0; i < tables; ++i)
    if (font.mid(kDirectory + i * kTableRecord, 4) == "name") entry = kDirectory + i * kTableRecord;
  if (entry < 0) return std::nullopt;
  const qsizetype at = be32(font, entry + 8), length = be32(font, entry + 12);
  if (at + length > font.size() || length < 6 || be16(font, at) != 0) return std::nullopt;
  const uint16_t count = be16(font, at + 2);
  const qsizetype storage = at + be16(font, at + 4);
  if (6 + qsizetype{count} * kNameRecord > length) return std::nullopt;
  QByteArray utf16, latin = family.toLatin1();
  for (QChar c : family) append16(utf16, c.unicode());
  QByteArray table, strings;
  append16(table, 0);
  append16(table, count);
  append16(table, static_cast<uint16_t>(6 + count * kNameRecord));
  for (uint16_t i = 0; i < count; ++i) {
    const qsizetype record = at + 6 + i * kNameRecord;
    const uint16_t platform = be16(font, record), name_id = be16(font, record + 6);
    QByteArray text = font.mid(storage + be16(font, record + 10), be16(font, record + 8));
    if (storage + be16(font, record + 10) + be16(font, record + 8) > font.size())
      return std::nullopt;
    if (name_id == 1 || name_id == 16 || name_id == 21) text = platform == 1 ? latin : utf16;
    for (qsizetype field = 0; field < 8; field += 2) append16(table, be16(font, record + field));
    append16(table, static_cast<uint16_t>(text.size()));
    append16(table, static_cast<uint16_t>(strings.size()));
    strings += text;
  }
  table += strings;
  while (font.size() % 4) font.append('\0');
  const qsizetype placed = font.size();
  font += table;
  while (font.size() % 4) font.append('\0');
  uint32_t sum = 0;
  for (qsizetype word = placed; word < font.size(); word += 4) sum += be32(font, word);
  put32(font, entry + 4, sum);
  put32(font, entry + 8, static_cast<uint32_t>(placed));
  put32(font, entry + 12, static_cast<uint32_t>(table.size()));
  return font;
}

// Registers the preview's copies of the built-in fonts once per process; false when any of
// them could not be, and then no text is drawn at all.
bool preview_fonts_registered() {
  static const bool registered = [] {
    for (const char* resource : kBuiltInFonts) {
      QFile file(QString::fromLatin1(resource));
      if (!file.open(QIODevice::ReadOnly)) return false;
      auto renamed = renamed_font(file.readAll(), QString::fromLatin1(kPreviewFont));
      if (!renamed) return false;
      const int id = QFontDatabase::addApplicationFontFromData(*renamed);
      if (id < 0 || !QFontDatabase::applicationFontFamilies(id).contains(kPreviewFont))
        return false;
    }
    return true;
  }();
  return registered;
}

// The two weights the built-in fonts have: a request for any other weight or for a slanted
// style would have the renderer synthesize one, or look for another face.
QString preview_weight(QStringView value) {
  const QString v = value.trimmed().toString().toLower();
  bool number = false;
  const int weight = v.toInt(&number);
  return (number ? weight >= 550 : v == "bold" || v == "bolder") ? QStringLiteral("600")
                                                                 : QStringLiteral("400");
}

// The two fonts built into the program, which are the only ones a preview may draw with:
// Qt's font fallback would look for a character they lack among the system's fonts, so such
// characters are dropped from the text before it reaches the renderer. Loaded on the thread
// that uses them, since a raw font belongs to the thread that made it.
class BuiltInFonts {
 public:
  BuiltInFonts() {
    if (!preview_fonts_registered()) return;
    for (const char* resource : kBuiltInFonts) {
      QFile file(QString::fromLatin1(resource));
      if (!file.open(QIODevice::ReadOnly)) continue;
      QRawFont font(file.readAll(), 16);
      if (font.isValid()) fonts_.push_back(std::move(font));
    }
  }
  // Without the fonts no character is drawable, and the text goes whole.
  QString drawable(QStringView text) const {
    QString out;
    for (char32_t c : text.toUcs4()) {
      const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      bool kept = space || !fonts_.empty();
      for (const QRawFont& font : fonts_) kept = kept && (space || font.supportsCharacter(c));
      if (kept) out += QString::fromUcs4(&c, 1);
    }
    return out;
  }

 private:
  std::vector<QRawFont> fonts_;
};

QString inter_only(QString css) {
  static const QRegularExpression family(QStringLiteral(R"(font-family\s*:[^;}]*)"));
  static const QRegularExpression weight(QStringLiteral(R"(font-weight\s*:([^;}]*))"));
  static const QRegularExpression style(QStringLiteral(R"(font-style\s*:[^;}]*)"));
  css.replace(family, QStringLiteral("font-family:") + kPreviewFont);
  css.replace(style, QStringLiteral("font-style:normal"));
  QString out;
  qsizetype from = 0;
  for (auto it = weight.globalMatch(css); it.hasNext();) {
    const auto match = it.next();
    out += css.mid(from, match.capturedStart() - from);
    out += QStringLiteral("font-weight:") + preview_weight(match.capturedView(1));
    from = match.capturedEnd();
  }
  return out + css.mid(from);
}

struct Checked {
  QByteArray cleaned;
  double width = 100;
  double height = 100;
  // Groups with a layer of their own, and those of them that are clipped.
  uint64_t layers = 0;
  uint64_t clipped_layers = 0;
  size_t path_segments = 0;
};

// The walk over the whole document, and the copy the renderer gets: no document type, and
// every font family replaced by the built-in one.
Result<Checked> check_svg(const QByteArray& source) {
  const std::vector<SimpleSelector> rules = layer_rules(source);
  std::optional<BuiltInFonts> fonts;
  QXmlStreamReader reader(source);
  Checked out;
  QXmlStreamWriter writer(&out.cleaned);
  size_t nodes = 0, depth = 0, text_bytes = 0, commands = 0, in_text = 0, in_style = 0;
  // Depth of the elements inside a clip path, zero outside one.
  size_t in_clip = 0;
  // The depth at which a dropped element began; zero while the copy is being written.
  size_t dropped_at = 0;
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
        Effects effects;
        for (const auto& attribute : attributes) {
          if (attribute.name() == QLatin1String("style"))
            effects.add_declarations(attribute.value());
          else if (attribute.namespaceUri().isEmpty())
            effects.add(attribute.name(), attribute.value());
        }
        if (!rules.empty()) {
          const QStringList classes =
              attributes.value("class").toString().split(' ', Qt::SkipEmptyParts);
          for (const SimpleSelector& rule : rules)
            if (rule.matches(reader.name(), attributes.value("id"), classes))
              effects.merge(rule.effects);
        }
        if (local == "clipPath") {
          // The clip path itself is drawn as a mask, never as a layer; clipping it again
          // would need a clip surface inside a clip surface.
          if (effects.clip) return fail("Nested SVG clips exceed preview limits");
        } else if (effects.layer) {
          if (in_clip) return fail("Nested SVG clip surfaces exceed preview limits");
          ++out.layers;
          if (effects.clip) ++out.clipped_layers;
        }
        if (in_clip || local == "clipPath") ++in_clip;
        if (!dropped_at && std::find(kDroppedElements.begin(), kDroppedElements.end(), local) !=
                               kDroppedElements.end())
          dropped_at = depth;
        if (dropped_at) break;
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
          } else if (attribute.name() == QLatin1String("font-weight")) {
            value = preview_weight(attribute.value());
          } else if (attribute.name() == QLatin1String("font-style")) {
            value = QStringLiteral("normal");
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
        if (in_clip) --in_clip;
        if (!dropped_at) writer.writeEndElement();
        if (dropped_at == depth) dropped_at = 0;
        --depth;
        break;
      }
      case QXmlStreamReader::Characters: {
        VANTOR_TRY_VOID(count_node());
        if (in_text || !reader.isWhitespace()) {
          text_bytes += reader.text().toUtf8().size();
          if (text_bytes > kMaxSvgTextBytes) return fail("SVG exceeds preview text limit");
        }
        if (dropped_at) break;
        if (in_style) {
          writer.writeCharacters(inter_only(reader.text().toString()));
        } else if (!reader.isWhitespace()) {
          // Any character data may be drawn as text (text, tspan, textArea, ...), so none
          // keeps a character the built-in fonts lack.
          if (!fonts) fonts.emplace();
          writer.writeCharacters(fonts->drawable(reader.text()));
        } else {
          writer.writeCurrentToken(reader);
        }
        break;
      }
      case QXmlStreamReader::Comment:
      case QXmlStreamReader::ProcessingInstruction:
        VANTOR_TRY_VOID(count_node());
        break;
      default:
        if (!dropped_at) writer.writeCurrentToken(reader);
        break;
    }
  }
  if (reader.hasError())
    return fail(fmt::format("Could not read the SVG document: {} (line {})",
                            reader.errorString().toStdString(), reader.lineNumber()));
  out.path_segments = commands;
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

namespace {

Result<Checked> checked_source(std::string_view source) {
  if (source.size() > kMaxSvgBytes) return fail("SVG exceeds the 512 KiB preview limit");
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QByteArray bytes(source.data(), static_cast<qsizetype>(source.size()));
  (void)QString(utf8(bytes));
  if (utf8.hasError()) return fail("SVG is not valid UTF-8");
  return check_svg(bytes);
}

}  // namespace

Result<std::string> svg_render_source(std::string_view source) {
  VANTOR_TRY(Checked checked, checked_source(source));
  return checked.cleaned.toStdString();
}

Result<std::string> svg_preview_png(std::string_view source, const SvgDrawLimits& limits) {
  svg_draw::DrawGuard guard(limits, 0);
  VANTOR_TRY(Checked checked, checked_source(source));
  if (!guard.keep_going()) return fail(guard.failure());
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
  // Each layer is the canvas with a margin, but never more than five canvases a side.
  const uint64_t layer_width = std::min<uint64_t>(width + kLayerMargin, uint64_t{width} * 5);
  const uint64_t layer_height = std::min<uint64_t>(height + kLayerMargin, uint64_t{height} * 5);
  const uint64_t surfaces = checked.layers + (kClipSurfaces - 1) * checked.clipped_layers;
  if (uint64_t{3} * width * height + surfaces * layer_width * layer_height > kMaxSvgLayerPixels)
    return fail("SVG exceeds the preview layer budget");
  QSvgRenderer renderer(checked.cleaned);
  if (!renderer.isValid()) return fail("Could not read the SVG document");
  QImage canvas(static_cast<int>(width), static_cast<int>(height),
                QImage::Format_ARGB32_Premultiplied);
  canvas.fill(Qt::transparent);
  guard.add_segments(static_cast<double>(checked.path_segments));
  {
    const std::unique_ptr<QPaintDevice> device = svg_draw::guarded_canvas(canvas, guard);
    QPainter painter(device.get());
    renderer.render(&painter, QRectF(0, 0, width, height));
  }
  // A draw that ended past its time is refused like one cut short.
  if (!guard.keep_going()) return fail(guard.failure());
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!canvas.save(&buffer, "PNG")) return fail("Could not encode the preview as PNG");
  return png.toStdString();
}

}  // namespace vantor::ui::content
