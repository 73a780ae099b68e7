/*
 * Builds the list of Forge or NeoForge builds that fit one Minecraft version. load_forge_catalogue
 * fetches the loader's metadata, has read_forge_listing or read_neoforge_listing turn it into
 * records, and stores these in a cache file named after loader and version. When a fetch fails,
 * read_cache supplies the records instead and checks them again, since they come from disk. Both
 * paths end in sort_catalogue, which sets the order and drops repeats.
 */
#include "game/loaders/forge/catalogue.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "core/text.h"
#include "game/download/request.h"
#include "game/minecraft/json_file.h"
#include "launcher_state/store/paths.h"
#include "platform/file_reader.h"
#include "records/json.h"

namespace vantor::game::loaders::forge {

namespace fs = std::filesystem;
namespace paths = launcher_state;
using launcher_state::Loader;
using minecraft::LoaderBuild;

namespace {

// Both Forge paths are appended to services.forge_files_url: the first document lists the builds,
// the second names the recommended ones.
constexpr std::string_view kForgeBuildListPath = "/net/minecraftforge/forge/maven-metadata.json";
constexpr std::string_view kForgePromotionsPath = "/net/minecraftforge/forge/promotions_slim.json";
constexpr std::string_view kNeoForgeBuildListPath =
    "/releases/net/neoforged/neoforge/maven-metadata.xml";
constexpr std::string_view kCacheDir = "loader-catalogues";
constexpr std::string_view kCacheTempPrefix = ".tmp";
// Matched as plain text, so a tag with attributes or inner spaces is not found.
constexpr std::string_view kVersionOpen = "<version>";
constexpr std::string_view kVersionClose = "</version>";
// NeoForge numbers its builds after the Minecraft version: 1.20.x and 1.21.x up to the year-
// based versions, then the version itself.
constexpr uint32_t kFirstMinorNumberedBuild = 20;
constexpr uint32_t kLastMinorNumberedBuild = 25;
constexpr uint32_t kFirstYearNumberedBuild = 26;

using ForgeBuildList = std::map<std::string, std::vector<std::string>>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters make a build unstable: 47.2.0 and 10.13.4.1614-1.7.10 are stable, 21.1.77-beta is not.
bool is_stable_build(std::string_view build) {
  return std::ranges::all_of(build, [](char c) { return is_digit(c) || c == '.' || c == '-'; });
}

// The dot-separated numbers before the first '-'; none when one does not fit 32 bits.
std::optional<std::vector<uint32_t>> build_numbers(std::string_view build) {
  // Without a '-' find gives npos and the whole text is the head; 21.1.77-beta leaves 21.1.77 and
  // so {21, 1, 77}.
  std::string_view head = build.substr(0, build.find('-'));
  std::vector<uint32_t> numbers;
  while (true) {
    const size_t dot = head.find('.');
    const std::string_view piece = head.substr(0, dot);
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // from_chars reports an empty piece as an error and stops early at a non-digit, so both the
    // code and the end position must be tested.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    numbers.push_back(value);
    if (dot == std::string_view::npos) return numbers;
    head.remove_prefix(dot + 1);
  }
}

// Splits at anything that is not a digit, so 21.1.77-beta2 gives {21, 1, 77, 2}; unlike
// build_numbers it also reads what follows the '-'.
std::vector<uint64_t> digit_runs(std::string_view text) {
  std::vector<uint64_t> numbers;
  size_t pos = 0;
  while (pos < text.size()) {
    if (!is_digit(text[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < text.size() && is_digit(text[end])) ++end;
    uint64_t value = 0;
    const auto [stop, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
    // A run too large for 64 bits is left out rather than failing the comparison.
    if (ec == std::errc()) numbers.push_back(value);
    pos = end;
  }
  return numbers;
}

// The offset of the first byte that does not begin or continue a well-formed UTF-8 sequence.
std::optional<size_t> first_invalid_utf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = bytes[i];
    size_t length = 0;
    // The range allowed for the second byte; some lead bytes narrow it below, while third and
    // fourth bytes keep 80 to BF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 followed by 80..9F would be an overlong form, and ED followed by A0..BF a surrogate;
      // neither is valid UTF-8.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      // F0 followed by 80..8F is overlong, and F4 followed by 90..BF lies above U+10FFFF.
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    // A sequence cut off by the end of the text is reported at its lead byte; the test also keeps
    // the reads below in bounds.
    if (i + length > text.size()) return i;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80 || bytes[i + k] > 0xBF) return i;
    }
    i += length;
  }
  return std::nullopt;
}

// Anything but Forge comes out as neoforge, so load_forge_catalogue refuses other loaders before
// it calls this.
std::string_view loader_word(Loader loader) {
  return loader == Loader::Forge ? "forge" : "neoforge";
}

// Joins the two documents: the build list maps a Minecraft version to coordinates such as
// 1.20.1-47.2.0, and the promotions hold the recommended build under 1.20.1-recommended. One bad
// coordinate fails the whole listing.
Result<std::vector<LoaderBuild>> read_forge_listing(std::string_view build_list_bytes,
                                                    std::string_view promotions_bytes,
                                                    std::string_view minecraft) {
  auto build_list = records::read_json_document<ForgeBuildList>(build_list_bytes);
  if (!build_list) {
    return fail(std::move(build_list.error()).context("Parse official Forge catalogue"));
  }
  auto promotions = records::read_json_document<records::JsonValue>(promotions_bytes);
  if (!promotions) {
    return fail(std::move(promotions.error()).context("Parse official Forge promotions"));
  }

  // Stays empty when the promotions name no build for this version; then no build is marked.
  std::optional<std::string> recommended;
  if (const records::JsonValue* promos = promotions->find("promos")) {
    const records::JsonValue* value = promos->find(fmt::format("{}-recommended", minecraft));
    if (value && value->as_string()) recommended = *value->as_string();
  }

  std::vector<LoaderBuild> builds;
  const auto entry = build_list->find(std::string(minecraft));
  // A Minecraft version the list does not know is an empty catalogue, not an error.
  if (entry == build_list->end()) return builds;
  const std::string prefix = fmt::format("{}-", minecraft);
  for (const std::string& coordinate : entry->second) {
    if (!coordinate.starts_with(prefix)) {
      return fail("Forge catalogue contains a mismatched Minecraft coordinate");
    }
    std::string build = coordinate.substr(prefix.size());
    VANTOR_TRY_VOID(validate_loader_build(build));
    // Both flags are worked out before the record is built, because build is moved into it.
    const bool stable = is_stable_build(build);
    const bool is_recommended = recommended && build == *recommended;
    builds.push_back(LoaderBuild{std::move(build), stable, is_recommended});
  }
  return builds;
}

// The document covers builds for different Minecraft versions, so each build is kept or skipped by
// the version its own number stands for. Recommended is false throughout, as this metadata is not
// asked for it.
Result<std::vector<LoaderBuild>> read_neoforge_listing(std::string_view body,
                                                       std::string_view minecraft) {
  if (const auto bad = first_invalid_utf8(body)) {
    return fail(ErrorChain(fmt::format("invalid UTF-8 sequence at byte {}", *bad))
                    .context("NeoForge metadata is not UTF-8"));
  }
  // A cheap test that the answer is Maven metadata and not some other page; the open tag is
  // matched without its '>' so that attributes are allowed.
  if (body.find("<metadata") == std::string_view::npos ||
      body.find("</metadata>") == std::string_view::npos) {
    return fail("Invalid NeoForge Maven metadata");
  }
  std::vector<LoaderBuild> builds;
  for (std::string& build : maven_metadata_versions(body)) {
    // A build whose numbering is not understood yields no version, which equals no Minecraft
    // version, so it is skipped silently.
    if (neoforge_minecraft_version(build) != minecraft) continue;
    const bool stable = is_stable_build(build);
    builds.push_back(LoaderBuild{std::move(build), stable, false});
  }
  return builds;
}

// Best effort: a failure leaves the previous listing in place and is not reported.
void write_cache(const fs::path& cache_path, const std::vector<LoaderBuild>& builds) {
  (void)records::publish_json(cache_path, records::write_json_compact(builds), kCacheTempPrefix,
                              records::PublishOptions{.create_parent = true, .flush = true});
}

// The online error is passed in so that a missing cache can report both causes in one message.
Result<std::vector<LoaderBuild>> read_cache(const fs::path& cache_path, Loader loader,
                                            std::string_view minecraft, const ErrorChain& online) {
  auto file = platform::FileReader::open(cache_path);
  if (!file) {
    return fail(std::move(file.error())
                    .context(fmt::format("No cached {} catalogue for Minecraft {}; online: {}",
                                         loader_word(loader), minecraft, online.full_text())));
  }
  minecraft::FileByteSource source(*file);
  VANTOR_TRY(std::vector<LoaderBuild> builds,
             records::read_json_stream<std::vector<LoaderBuild>>(source));
  for (const LoaderBuild& build : builds) {
    VANTOR_TRY_VOID(validate_loader_build(build.version));
    // Only NeoForge builds can be checked this way: a Forge build lost its Minecraft prefix when
    // it was listed, and the cache file's name alone ties it to the version.
    if (loader == Loader::NeoForge && neoforge_minecraft_version(build.version) != minecraft) {
      return fail("Mismatched cached NeoForge catalogue");
    }
  }
  return builds;
}

// Order by stable, then recommended, then version from high to low.
void sort_catalogue(std::vector<LoaderBuild>& builds) {
  std::ranges::stable_sort(builds, [](const LoaderBuild& a, const LoaderBuild& b) {
    if (a.stable != b.stable) return a.stable;
    if (a.recommended != b.recommended) return a.recommended;
    return compare_loader_versions(a.version, b.version) == std::strong_ordering::greater;
  });
  // unique drops neighbours only, so it has to follow the sort; records with the same version and
  // flags have become neighbours by then.
  const auto repeated = std::ranges::unique(builds, {}, &LoaderBuild::version);
  builds.erase(repeated.begin(), repeated.end());
}

}  // namespace

Status validate_loader_build(std::string_view build) {
  VANTOR_TRY_VOID(paths::validate_path_component(build));
  const auto invalid = [&] { return fail("Invalid loader build: " + quoted_text(build)); };
  if (!is_digit(build.front())) return invalid();
  std::string_view head = build.substr(0, build.find('-'));
  while (true) {
    const size_t dot = head.find('.');
    const std::string_view piece = head.substr(0, dot);
    // An empty piece is refused too, so 47..2 and 47. both fail. Text after the first '-' is held
    // only to the path component rule.
    if (piece.empty() || !std::ranges::all_of(piece, is_digit)) return invalid();
    if (dot == std::string_view::npos) return {};
    head.remove_prefix(dot + 1);
  }
}

std::optional<std::string> neoforge_minecraft_version(std::string_view build) {
  if (!validate_loader_build(build)) return std::nullopt;
  const auto numbers = build_numbers(build);
  if (!numbers) return std::nullopt;
  const std::vector<uint32_t>& n = *numbers;
  // The count of numbers must fit the scheme as well as the first number: 26.1.5 has three numbers
  // and matches neither branch.
  if (n.size() == 3 && n[0] >= kFirstMinorNumberedBuild && n[0] <= kLastMinorNumberedBuild) {
    return n[1] == 0 ? fmt::format("1.{}", n[0]) : fmt::format("1.{}.{}", n[0], n[1]);
  }
  if (n.size() == 4 && n[0] >= kFirstYearNumberedBuild) {
    return n[2] == 0 ? fmt::format("{}.{}", n[0], n[1]) : fmt::format("{}.{}.{}", n[0], n[1], n[2]);
  }
  return std::nullopt;
}

std::strong_ordering compare_loader_versions(std::string_view a, std::string_view b) {
  const std::vector<uint64_t> left = digit_runs(a);
  const std::vector<uint64_t> right = digit_runs(b);
  // Vectors compare number by number, and a shorter one that is a prefix of the other comes first,
  // so 47.2 is before 47.2.0.
  if (const auto order = left <=> right; order != std::strong_ordering::equal) return order;
  // Equal numbers can still be different texts, such as 21.1.77 and 21.1.77-beta; the byte
  // comparison gives equal only for identical texts.
  return a.compare(b) <=> 0;
}

std::vector<std::string> maven_metadata_versions(std::string_view xml) {
  // The same captures as a search for <version>\s*([^<]+?)\s*</version>, trimmed: the text
  // runs to the next '<', which must open the closing tag, and holds at least one character.
  // White space is Unicode's, as the pattern's \s is.
  std::vector<std::string> versions;
  size_t pos = 0;
  while (true) {
    const size_t open = xml.find(kVersionOpen, pos);
    if (open == std::string_view::npos) return versions;
    const size_t start = open + kVersionOpen.size();
    const size_t end = xml.find('<', start);
    if (end == std::string_view::npos) return versions;
    if (end > start && xml.substr(end).starts_with(kVersionClose)) {
      versions.emplace_back(trim_white_space(xml.substr(start, end - start)));
      pos = end + kVersionClose.size();
    } else {
      // Going on one byte after this opening tag, not after the text, lets a later opening tag
      // inside the skipped stretch still be found.
      pos = open + 1;
    }
  }
}

Result<std::vector<LoaderBuild>> load_forge_catalogue(const download::DownloadClient& client,
                                                      const fs::path& data_dir, Loader loader,
                                                      std::string_view minecraft,
                                                      const LoaderServices& services) {
  // The version becomes part of the cache file's name, so it is checked before any path is made.
  VANTOR_TRY_VOID(paths::validate_path_component(minecraft));
  if (loader != Loader::Forge && loader != Loader::NeoForge) {
    return fail("Not a Forge-family loader");
  }
  const fs::path cache_path =
      data_dir / kCacheDir / fmt::format("{}-{}.json", loader_word(loader), minecraft);

  // Set only by a failed fetch. A listing that arrives but does not parse returns from the
  // function at once and never reaches the cache.
  std::optional<ErrorChain> online_error;
  std::vector<LoaderBuild> builds;
  if (loader == Loader::Forge) {
    auto build_list = download::fetch_bytes_limited(
        client, fmt::format("{}{}", services.forge_files_url, kForgeBuildListPath));
    if (!build_list) {
      online_error = std::move(build_list.error());
    } else {
      // Both Forge documents are needed: when the promotions cannot be fetched, the build list
      // already received is dropped in favour of the cache.
      auto promotions = download::fetch_bytes_limited(
          client, fmt::format("{}{}", services.forge_files_url, kForgePromotionsPath));
      if (!promotions) {
        online_error = std::move(promotions.error());
      } else {
        VANTOR_TRY(builds, read_forge_listing(*build_list, *promotions, minecraft));
      }
    }
  } else {
    auto body = download::fetch_bytes_limited(
        client, fmt::format("{}{}", services.neoforge_maven_url, kNeoForgeBuildListPath));
    if (!body) {
      online_error = std::move(body.error());
    } else {
      VANTOR_TRY(builds, read_neoforge_listing(*body, minecraft));
    }
  }

  // Comes before the cache is used or written, so a cancelled request ends as cancelled even when
  // its fetch has failed.
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  if (!online_error) {
    // Stored as listed, before sorting; the cached records therefore need the same sort_catalogue
    // call as fresh ones.
    write_cache(cache_path, builds);
  } else {
    VANTOR_TRY(builds, read_cache(cache_path, loader, minecraft, *online_error));
  }

  sort_catalogue(builds);
  VANTOR_TRY_VOID(check_cancelled(client.cancel));
  return builds;
}

}  // namespace vantor::game::loaders::forge
