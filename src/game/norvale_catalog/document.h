#pragma once

// The rules of the companion catalog document that the browser and the installers share, and
// the structural check run on the exact bytes before they are handed to an installer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error_chain.h"
#include "game/content_kind.h"

namespace vantor::game::norvale_catalog {

inline constexpr uint64_t kCatalogByteCap = 16ull * 1024 * 1024;
inline constexpr uint64_t kArtifactMaxBytes = 64ull * 1024 * 1024;
inline constexpr size_t kCatalogIdMaxLength = 64;

// One of the five catalog kinds, with its content kind and the artifact name ending.
struct CatalogKind {
  std::string_view name;
  ContentKind content;
  std::string_view ending;
};

// The kind named exactly by `text`, or none for a kind the launcher does not know.
std::optional<CatalogKind> find_catalog_kind(std::string_view text);

// 1 to 64 of a-z, 0-9 and '_'.
bool is_catalog_id(std::string_view text);
// Exactly 64 lower-case hexadecimal digits.
bool is_sha256_hex(std::string_view text);
// An absolute HTTPS URL with a host and without user name or password.
bool is_secure_artifact_url(std::string_view text);
// A portable file name that does not begin with a dot, so every listing shows it.
bool is_visible_file_name(std::string_view name);
// A visible file name that ends with the kind's ending (byte for byte).
bool is_catalog_file_name(std::string_view name, const CatalogKind& kind);
// Empty or only Unicode white space.
bool is_blank(std::string_view text);
// The parts with the separator between them (authors, search words).
std::string join_texts(const std::vector<std::string>& parts, std::string_view separator);

// The shape the installers rely on: size, JSON, schema 1, projects, versions, HTTPS artifact
// URLs. Nothing else is judged here.
Status validate_norvale_catalog_value(std::string_view bytes);

}  // namespace vantor::game::norvale_catalog
