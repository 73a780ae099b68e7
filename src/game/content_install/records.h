/*
 * Describes the JSON form of the content kind and the managed content index as compile-time
 * tables, specializing the JSON templates for each type. Each record pairs its keys with member
 * pointers, so renaming a key changes the stored format.
 */
#pragma once

// JSON mapping of the content kind and of the managed content index.

#include "game/content_install/index_entry.h"
#include "game/content_kind.h"
#include "records/json.h"

template <>
struct vantor::records::JsonEnum<vantor::game::ContentKind> {
  // No enumerator is named beside its spelling, so keep this order in step with ContentKind.
  static constexpr std::string_view spellings[] = {"mod", "resourcepack", "shader"};
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_install::InstalledContent> {
  using T = vantor::game::content_install::InstalledContent;
  static constexpr std::string_view name = "InstalledContent";
  // Only the date and download URL have defaults; the icon URL is left out when it has no value.
  static constexpr auto fields = std::tuple{
      required("kind", &T::kind),
      required("filename", &T::filename),
      required("project_id", &T::project_id),
      required("version_id", &T::version_id),
      required("title", &T::title),
      required("version_number", &T::version_number),
      required("sha512", &T::sha512),
      required("enabled", &T::enabled),
      defaulted("date_published", &T::date_published),
      defaulted("download_url", &T::download_url),
      optional("icon_url", &T::icon_url).omit_when_none(),
  };
};

template <>
struct vantor::records::JsonRecord<vantor::game::content_install::ContentIndex> {
  using T = vantor::game::content_install::ContentIndex;
  static constexpr std::string_view name = "ContentIndex";
  static constexpr auto fields = std::tuple{
      required("schema", &T::schema),
      required("entries", &T::entries),
  };
};
