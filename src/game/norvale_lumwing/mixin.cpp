/*
 * Holds a fixed table of embedded texts, hashes it into a fingerprint and writes it out below a
 * build input directory. The fingerprint and the writer both read the same table, so the
 * fingerprint describes exactly the files that get written.
 */
#include "game/norvale_lumwing/mixin.h"

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "game/norvale_lumwing/mixin_texts.h"
#include "platform/files.h"

namespace vantor::game::norvale_lumwing {

namespace {

constexpr std::string_view kTempPrefix = ".mixin-";

// Makes a view without copying, so the bytes must live as long as the table that keeps it.
std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The order matters: the fingerprint hashes the files in sequence, so moving a row changes it even
// when no text does.
const std::array<MixinFile, kLumwingMixinFileCount>& table() {
  static const std::array<MixinFile, kLumwingMixinFileCount> files{{
      {"norvale-mixin.toml", as_text(mixin_manifest_text())},
      {"textures.rs", as_text(mixin_textures_text())},
      {"unpack.rs", as_text(mixin_unpack_text())},
      {"own.rs", as_text(mixin_own_text())},
      {"services.rs", as_text(mixin_services_text())},
      {"download.rs", as_text(mixin_download_text())},
      {"cache.rs", as_text(mixin_cache_text())},
      {"lookup.rs", as_text(mixin_lookup_text())},
      {"relay.rs", as_text(mixin_relay_text())},
      {"relay_resolve.rs", as_text(mixin_relay_resolve_text())},
  }};
  return files;
}

}  // namespace

std::span<const MixinFile> lumwing_mixin_files() { return table(); }

// Each file adds its name, its length and its text. Without the length, name "a" with text "bc"
// and name "ab" with text "c" would hash alike.
std::string mixin_fingerprint(std::span<const MixinFile> files) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // Every later step is guarded by `ok`, so a null context is never used.
  bool ok = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  for (const MixinFile& file : files) {
    unsigned char length[8];
    uint64_t size = file.text.size();
    // Writes the size lowest byte first in eight bytes, whatever the machine's byte order: 300
    // becomes 2C 01 and six zeros.
    for (unsigned char& b : length) {
      b = static_cast<unsigned char>(size & 0xFF);
      size >>= 8;
    }
    ok = ok && EVP_DigestUpdate(context.get(), file.name.data(), file.name.size()) &&
         EVP_DigestUpdate(context.get(), length, sizeof length) &&
         EVP_DigestUpdate(context.get(), file.text.data(), file.text.size());
  }
  ok = ok && EVP_DigestFinal_ex(context.get(), digest, &digest_size);
  // SHA-256 of data in memory fails only when the library itself is broken.
  if (!ok) return std::string();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < digest_size; ++i) {
    // The high half comes first, so 0xA7 gives "a7" and the whole digest 64 characters.
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0xF]);
  }
  return text;
}

const std::string& lumwing_mixin_fingerprint() {
  static std::once_flag once;
  static std::string fingerprint;
  // Computed on the first call only; concurrent first callers wait until it is ready.
  std::call_once(once, [] { fingerprint = mixin_fingerprint(lumwing_mixin_files()); });
  return fingerprint;
}

// Each file is written under a temporary name in the target directory and then moved to its own.
// An error stops the loop, and files placed before it stay.
Status write_lumwing_mixin(const std::filesystem::path& build_input) {
  const std::filesystem::path dir = build_input / kLumwingMixinDir;
  VANTOR_TRY_VOID(platform::create_dirs(dir));
  // What an interrupted earlier write left is swept before new temporaries are made.
  platform::remove_stale_temporaries(dir, kTempPrefix, platform::TempKind::File);
  for (const MixinFile& file : lumwing_mixin_files()) {
    VANTOR_TRY(platform::TempFile temp, platform::TempFile::create(dir, kTempPrefix));
    VANTOR_TRY_VOID(temp.write_all(file.text));
    // Synced before it gets its final name, so a crash shouldn't leave that name on half-written
    // text.
    VANTOR_TRY_VOID(temp.sync());
    temp.close();
    VANTOR_TRY_VOID(platform::placed(temp.persist(dir / file.name)));
  }
  return {};
}

}  // namespace vantor::game::norvale_lumwing
