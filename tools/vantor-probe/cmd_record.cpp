// record [--pretty] TYPE FILE: reads FILE as the named record type and prints the form the
// launcher would write. "TYPE[]" reads a JSON array of that type.
#include <cstdio>
#include <functional>
#include <map>

#include "game/accounts/records.h"
#include "game/content_cache/records.h"
#include "game/instance_archive/records.h"
#include "game/java/adoptium_records.h"
#include "game/minecraft/loader_records.h"
#include "game/minecraft/version_records.h"
#include "game/modpack/records.h"
#include "game/modrinth/records.h"
#include "game/norvale/build.h"
#include "game/norvale/build_records.h"
#include "game/norvale_catalog/records.h"
#include "launcher_update/feed_records.h"
#include "platform/files.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;

namespace {

// As large as the largest document the launcher reads.
constexpr uint64_t kProbeRecordCap = 32ull * 1024 * 1024;

using Reader = std::function<Result<std::string>(std::string_view bytes, bool pretty)>;

// Each instance has the same signature whatever T is, so all of them fit Reader and can sit in one
// map. A document that cannot be read as T returns its error before anything is written.
template <class T>
Result<std::string> read_and_write(std::string_view bytes, bool pretty) {
  VANTOR_TRY(auto value, records::read_json_document<T>(bytes));
  return pretty ? records::write_json_pretty(value) : records::write_json_compact(value);
}

// Registers two readers per call. add<mc::Rule>(t, "Rule") yields "Rule", which reads one record,
// and "Rule[]", which reads a std::vector of them. emplace() keeps an entry that is already there,
// so a name added twice goes on reading the type that was added first, without an error.
template <class T>
void add(std::map<std::string, Reader>& types, const std::string& name) {
  types.emplace(name, &read_and_write<T>);
  types.emplace(name + "[]", &read_and_write<std::vector<T>>);
}

// Names are the C++ type names; where two modules use the same name, the one without a
// prefix is the record the launcher keeps itself.
const std::map<std::string, Reader>& record_types() {
  // The lambda runs once, on the first call, and later calls return the same map. The command
  // relies on that when it compares an iterator from one call with end() from another.
  static const std::map<std::string, Reader> types = [] {
    namespace mc = game::minecraft;
    std::map<std::string, Reader> t;
    add<mc::VersionList>(t, "VersionList");
    add<mc::VersionEntry>(t, "VersionEntry");
    add<mc::Version>(t, "Version");
    add<mc::Library>(t, "Library");
    add<mc::Artifact>(t, "Artifact");
    add<mc::Argument>(t, "Argument");
    add<mc::Rule>(t, "Rule");
    add<mc::AssetIndex>(t, "AssetIndex");
    add<mc::AssetObjects>(t, "AssetObjects");
    add<mc::InstalledReceipt>(t, "InstalledReceipt");
    add<mc::LoaderVersion>(t, "LoaderVersion");
    add<mc::CatalogueEntry>(t, "CatalogueEntry");
    add<mc::LoaderBuild>(t, "LoaderBuild");
    add<mc::CachedMetadata>(t, "CachedMetadata");
    add<mc::RawArtifact>(t, "RawArtifact");
    add<mc::OverlayProfile>(t, "OverlayProfile");
    add<mc::OverlayReceipt>(t, "OverlayReceipt");
    add<game::modrinth::SearchPage>(t, "SearchPage");
    add<game::modrinth::SearchHit>(t, "SearchHit");
    // "Project" alone would not say whose record it is: modrinth and modpack both have one, so
    // both carry a prefix.
    add<game::modrinth::Project>(t, "ModrinthProject");
    add<game::modrinth::Version>(t, "ModrinthVersion");
    add<game::content_cache::Document>(t, "Document");
    add<game::instance_archive::Manifest>(t, "Manifest");
    add<game::instance_archive::Profile>(t, "Profile");
    add<game::instance_archive::ArchiveFile>(t, "ArchiveFile");
    add<game::modpack::PackSearchPage>(t, "PackSearchPage");
    add<game::modpack::Project>(t, "ModpackProject");
    add<game::modpack::PackVersion>(t, "PackVersion");
    add<game::modpack::RemoteVersion>(t, "RemoteVersion");
    add<game::modpack::Index>(t, "ModrinthIndex");
    add<game::modpack::ReceiptHints>(t, "ReceiptHints");
    add<game::modpack::Marker>(t, "Marker");
    add<game::java::Asset>(t, "Asset");
    add<launcher_update::Envelope>(t, "Envelope");
    // "Manifest" already belongs to instance_archive above; under that key this line would be
    // dropped by emplace().
    add<launcher_update::Manifest>(t, "UpdateManifest");
    add<game::norvale_catalog::Index>(t, "CatalogIndex");
    add<game::norvale_catalog::RawProject>(t, "RawProject");
    add<game::norvale::Build>(t, "Build");
    add<game::norvale::Receipt>(t, "Receipt");
    add<game::norvale::NativeBuild>(t, "NativeBuild");
    add<game::norvale::CompiledBuild>(t, "CompiledBuild");
    add<game::accounts::SavedAccount>(t, "SavedAccount");
    return t;
  }();
  return types;
}

}  // namespace

VANTOR_PROBE_COMMAND("record", "[--pretty] TYPE FILE", [](probe::Args& args) -> Status {
  bool pretty = args.flag("--pretty");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 2) return fail("usage: vantor-probe record [--pretty] TYPE FILE");
  // The lookup is exact, brackets and case included: "Rule[]" is found, "rule" is not. It comes
  // before the file is opened, so a misspelt type is reported even when the file is missing too.
  auto type = record_types().find(rest[0]);
  if (type == record_types().end()) return fail(format_context("Unknown record type {}", rest[0]));
  std::filesystem::path path = rest[1];
  VANTOR_TRY(auto read, platform::read_file_capped(path, kProbeRecordCap));
  // A file over the cap is not an error of the read itself but a flag on its result, so it has to
  // be tested before the bytes are parsed. The message gives the cap as 33554432 bytes.
  if (read.too_large)
    return fail(format_context("{} is larger than {} bytes", path, kProbeRecordCap));
  VANTOR_TRY(auto text,
             add_formatted_error_context(type->second(read.bytes, pretty), "Cannot read {}", path));
  // The size is passed explicitly, so the text is written whole and never taken as a format
  // string. The newline after it is not part of the record: output compared byte for byte with a
  // record has one byte more.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return {};
});
