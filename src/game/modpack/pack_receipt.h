#pragma once

// pack-receipt.json: what an instance was imported from and every file the import placed.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error_chain.h"
#include "game/modpack/prepared_pack.h"
#include "game/modpack/records.h"
#include "records/json_writer.h"

namespace vantor::game::modpack {

inline constexpr uint64_t kMaxPackReceiptBytes = 16777216;
inline constexpr uint32_t kPackReceiptSchema = 1;
inline constexpr size_t kMaxPackReceiptFiles = 20000;
inline constexpr size_t kMaxPackReceiptSources = 16;
inline constexpr uint64_t kMaxPackReceiptFileBytes = 2147483648ull;
inline constexpr size_t kMaxDisabledProjectBytes = 128;

struct ImportedPackIdentity {
  std::string path;
  std::string sha512;
  std::string project_id;
  std::string version_id;
  std::vector<std::string> downloads;
  uint64_t size = 0;
  friend bool operator==(const ImportedPackIdentity&, const ImportedPackIdentity&) = default;
};

struct ReceiptSource {
  std::string path;
  std::string sha512;
  std::vector<std::string> downloads;
  uint64_t size = 0;
  friend bool operator==(const ReceiptSource&, const ReceiptSource&) = default;
};

// None when the instance has no receipt.
Result<std::optional<ReceiptHints>> read_pack_receipt(const std::filesystem::path& data_dir,
                                                      uint64_t instance_id);
Result<launcher_state::InstanceProvider> validate_pack_receipt(const std::filesystem::path& data_dir,
                                                               uint64_t instance_id,
                                                               const ReceiptHints& receipt);
Result<std::vector<ImportedPackIdentity>> read_imported_pack_identities(
    const std::filesystem::path& data_dir, uint64_t instance_id);
Result<std::vector<ReceiptSource>> load_validated_pack_receipt(const std::filesystem::path& data_dir,
                                                               uint64_t instance_id);

// The game version, loader and loader version a receipt names; none when it names no game
// version or an unknown loader.
std::optional<launcher_state::InstanceRecordFix> receipt_record(const ReceiptHints& receipt,
                                                                uint64_t instance_id);
// The same for the instance's receipt; none without one.
Result<std::optional<launcher_state::InstanceRecordFix>> record_from_receipt(
    const std::filesystem::path& data_dir, uint64_t instance_id);

// What the import writes.
struct PackReceiptValues {
  std::string format;  // "mrpack", "ftb" or "vantor"
  std::optional<launcher_state::InstanceProvider> provider;  // instance archives only
  std::string name;
  std::string version;
  std::string minecraft;
  Loader loader = Loader::Vanilla;
  std::string loader_version;
  std::string archive_sha512;
  std::optional<RemoteOrigin> origin;
  std::vector<ReceiptFile> files;  // in path order
};

void write_receipt_file(records::JsonWriter& w, const ReceiptFile& file);
// The import's form: `provider` only for instance archives, `origin` after the texts.
std::string pack_receipt_text(const PackReceiptValues& values);
// Declaration order, `provider` and `origin` as null when absent.
void write_receipt_hints(records::JsonWriter& w, const ReceiptHints& hints);

// True for an https://cdn.modrinth.com/data/... URL without credentials, port, query or fragment.
bool is_modrinth_cdn_data_url(std::string_view url);

}  // namespace vantor::game::modpack
