/*
 * Turns one catalog project held as a JSON value into a RawProject, first walking the project, its
 * versions, their files and their build reports to reject array-form records with too many
 * elements, and only then handing the value to the generic record reader.
 */
#include "game/norvale_catalog/records.h"

#include <fmt/format.h>

namespace vantor::game::norvale_catalog {

namespace {

// The array form holds at most one element per key of the record.
template <class T>
bool array_too_long(const records::JsonValue& value, std::string& message) {
  // The limit comes from the record's own field tuple, so adding a key to a mapping raises it
  // without a change here; RawVersion has 10 keys, so an 11-element array fails.
  constexpr size_t kKeys =
      std::tuple_size_v<std::remove_cvref_t<decltype(records::JsonRecord<T>::fields)>>;
  if (const auto* array = value.as_array(); array && array->size() > kKeys) {
    message = fmt::format("invalid length {}, expected fewer elements in array", array->size());
    return true;
  }
  return false;
}

// A tree holds arrays anywhere inside a project: check every record of the tree path.
bool check_lengths(const records::JsonValue& project, std::string& message) {
  if (array_too_long<RawProject>(project, message)) return true;
  const records::JsonValue* versions = nullptr;
  if (const auto* object = project.as_object()) {
    versions = object->find("versions");
  } else if (const auto* array = project.as_array(); array && array->size() == 16) {
    // versions is the sixteenth and last key of RawProject; a shorter array does not reach it.
    versions = &array->back();
  }
  const records::JsonArray* list = versions ? versions->as_array() : nullptr;
  if (!list) return false;
  for (const records::JsonValue& version : *list) {
    if (array_too_long<RawVersion>(version, message)) return true;
    const records::JsonValue* file = nullptr;
    const records::JsonValue* broken = nullptr;
    if (const auto* object = version.as_object()) {
      file = object->find("file");
      broken = object->find("broken_on");
    } else if (const auto* array = version.as_array()) {
      // Positions follow the RawVersion field order: broken_on is ninth and file tenth, so a
      // 9-element array has reports but no file.
      if (array->size() >= 9) broken = &(*array)[8];
      if (array->size() == 10) file = &(*array)[9];
    }
    if (file && array_too_long<File>(*file, message)) return true;
    if (const auto* reports = broken ? broken->as_array() : nullptr) {
      for (const records::JsonValue& report : *reports)
        if (array_too_long<BrokenOn>(report, message)) return true;
    }
  }
  return false;
}

}  // namespace

Result<RawProject> map_raw_project(const records::JsonValue& value) {
  std::string message;
  if (check_lengths(value, message)) return fail(ErrorChain::of_kind(ErrorKind::Json, message));
  return records::read_json_from_value<RawProject>(value);
}

}  // namespace vantor::game::norvale_catalog
