/*
 * Tests the lookup and download of the preparation Java against a loopback HTTPS server. The
 * fixture builds a small runtime of four files, and publish() turns it into routes: an index that
 * names a manifest by URL and SHA-1, the manifest, and the file bodies. The client reaches that
 * server under the real host names, so the code under test follows index, manifest and files in
 * turn. Tests break one link of that chain, then compare the error text, the request count and
 * what is left under runtimes/. A mutex guards the routes and the counter, which the server's
 * handler also uses.
 */
#include "game/norvale_java/preparation_java.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <mutex>

#include "game/download/verified_download.h"
#include "game/java/discovery.h"
#include "game/java_test_support.h"
#include "platform/faults.h"
#include "records/json_value.h"
#include "records/json_writer.h"
#include "support/fake_https_server.h"
#include "support/probe_run.h"
#include "support/temp_dir.h"

namespace vantor::game::norvale_java {
namespace {

namespace fs = std::filesystem;
using records::JsonValue;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// The fake launcher reports this major and ensure() asks for it, so the two agree. The number also
// stands as a plain 21 in the expected refusal texts and in the probe's command line, which have
// to change with it.
constexpr uint32_t kMajor = 21;
constexpr std::string_view kComponent = "java-runtime-delta";
// The handler matches the whole path, so this has to equal the path the code under test asks for.
// With another value the index request gets a 404 and no manifest is reached.
constexpr std::string_view kIndexPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// The manifest entries, the index and the object URLs take their digests from here, so what
// publish() serves agrees with itself unless a test passes its own index_sha1.
std::string sha1_of(std::string_view bytes) {
  auto digest = download::RunningDigest::start(download::DigestKind::Sha1);
  download::update_digest(digest, bytes);
  return download::finish_digest_hex(digest);
}

std::string json_text(const JsonValue& value) {
  records::JsonWriter w(records::JsonWriter::Layout::Compact);
  records::write_json_tree(w, value);
  return w.take();
}

// A Java launcher that answers the version probe like a Java of `major`.
std::string fake_java_script(uint32_t major) {
  // The text goes to standard error, where java -version prints it. The %s format leaves percent
  // signs in the text alone, but the shell quoting means the text may not contain a single quote.
  return "#!/bin/sh\nprintf '%s' '" + test::java_version_output(major) + "' >&2\nexit 0\n";
}

// One regular file of the runtime. The name is relative to the runtime directory, and executable
// is copied into the manifest entry, from which the installed file gets its mode.
struct ServedFile {
  std::string name;
  std::string data;
  bool executable = false;
};

// The game maker's runtime service on loopback: the index, one manifest and its files.
class PreparationJava : public ::testing::Test {
 protected:
  void SetUp() override {
    // bin/javac has to be in the list: a Java without it is refused, as the override test shows.
    // The LICENSE file is also the target of the link that manifest_value() adds.
    files_ = {{"bin/java", fake_java_script(kMajor), true},
              {"bin/javac", "#!/bin/sh\nexit 0\n", true},
              {"lib/libjli.so", "elf"},
              {"legal/java.base/LICENSE", "GPLv2\n"}};
    // One server answers for several hosts, so a route's key is the Host header joined to the
    // path. A request without a route gets a 404; that includes every request to the Adoptium
    // host, as publish() adds no route for it.
    fake_.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++requests_;
      // The callback runs on a server thread with mutex_ held, and that mutex is not recursive, so
      // a callback may not call requests() or publish().
      if (on_request_) on_request_(req.path);
      auto it = routes_.find(req.get_header_value("Host") + req.path);
      if (it == routes_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    fake_.start();
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    for (const char* host : {"launchermeta.mojang.com", "piston-meta.mojang.com",
                             "piston-data.mojang.com", "api.adoptium.net"})
      options.connect_to.push_back(fake_.connect_to(host));
    auto client = download::shared_http_client(cancel_, options);
    ASSERT_TRUE(client) << client.error().full_text();
    // With a single attempt a failed request is not repeated, so a 404 shows up at once and the
    // request counts have a fixed upper bound.
    client->attempts = 1;
    client_ = *client;
    publish();
  }

  // The manifest entries for the served files, a directory and a link, plus `extra`.
  JsonValue manifest_value(const std::vector<std::pair<std::string, JsonValue>>& extra = {}) {
    records::JsonObject files;
    files.insert("bin", JsonValue(records::JsonObject{}));
    files.find("bin")->as_object()->insert("type", "directory");
    for (const auto& f : files_) {
      records::JsonObject raw;
      raw.insert("sha1", sha1_of(f.data));
      raw.insert("size", uint64_t(f.data.size()));
      // The URL ends in the digest and the bare file name, so bin/java ends in its digest and then
      // java. publish() builds the same string for its routes, and the two have to change
      // together.
      raw.insert("url", "https://piston-data.mojang.com/v1/objects/" + sha1_of(f.data) + "/" +
                            fs::path(f.name).filename().string());
      records::JsonObject downloads;
      downloads.insert("raw", std::move(raw));
      records::JsonObject entry;
      entry.insert("type", "file");
      entry.insert("executable", f.executable);
      entry.insert("downloads", std::move(downloads));
      files.insert(f.name, std::move(entry));
    }
    records::JsonObject link;
    link.insert("type", "link");
    // The target is relative to the link's own directory: from legal/java.desktop, one step up and
    // into java.base gives legal/java.base/LICENSE, which is a served file.
    link.insert("target", "../java.base/LICENSE");
    files.insert("legal/java.desktop/LICENSE", std::move(link));
    for (const auto& [name, value] : extra) files.insert(name, value);
    records::JsonObject manifest;
    manifest.insert("files", std::move(files));
    return manifest;
  }

  // Serves the files, `manifest` and an index naming it (with `index_sha1` when given).
  void publish(
      std::optional<std::string> manifest = std::nullopt,
      std::optional<std::string> index_sha1 = std::nullopt,
      std::string manifest_url = "https://piston-meta.mojang.com/v1/packages/m/manifest.json",
      std::string platform = "linux") {
    std::lock_guard lock(mutex_);
    // Starting from no routes means that a second publish() leaves nothing of the previous
    // manifest reachable. mutex_ stays held to the end of the method, so nothing called below may
    // take it.
    routes_.clear();
    for (const auto& f : files_) {
      routes_["piston-data.mojang.com/v1/objects/" + sha1_of(f.data) + "/" +
              fs::path(f.name).filename().string()] = f.data;
    }
    const std::string bytes = manifest ? *manifest : json_text(manifest_value());
    routes_["piston-meta.mojang.com/v1/packages/m/manifest.json"] = bytes;
    // Without index_sha1 the digest is that of the bytes served, even for a broken manifest, so
    // the fault under test lies in the content and not in the checksum. manifest_url changes only
    // what the index says; the manifest's route stays the same.
    const std::string index = "{\"" + platform + "\":{\"" + std::string(kComponent) +
                              "\":[{\"manifest\":{\"url\":\"" + manifest_url + "\",\"sha1\":\"" +
                              index_sha1.value_or(sha1_of(bytes)) + "\"}}]}}";
    routes_["launchermeta.mojang.com" + std::string(kIndexPath)] = index;
  }

  fs::path data() const { return dir_ / "data"; }
  fs::path runtime_dir() const {
    return data() / "runtimes" / ("mojang-" + std::string(kComponent) + "-linux");
  }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  Result<fs::path> ensure(std::optional<fs::path> override_path = std::nullopt,
                          bool allow_download = true, std::string_view component = kComponent) {
    java::AdoptiumApi adoptium;
    // This host also leads to the fake server, so the Temurin fallback stays on loopback and ends
    // in a 404.
    adoptium.base = "https://api.adoptium.net";
    return ensure_norvale_preparation_java(client_, data(), kMajor, component, override_path,
                                           sink(), allow_download, adoptium);
  }
  // Goes straight to the runtime download, without the Temurin fallback of ensure(), so a test
  // sees the download's own error with no other text around it.
  Result<fs::path> fetch() {
    return fetch_java_runtime(client_, data(), kMajor, kComponent, runtime_dir(), sink());
  }
  ProgressSink sink() {
    return [this](ProgressEvent e) {
      std::lock_guard lock(events_mutex_);
      labels_.push_back(e.label);
    };
  }
  std::vector<std::string> labels() {
    std::lock_guard lock(events_mutex_);
    return labels_;
  }
  // Nothing but the runtime directory is left in runtimes/.
  std::vector<std::string> runtime_entries() const {
    std::vector<std::string> names;
    // The iterator throws if runtimes/ does not exist, so this may only be called once a fetch or
    // the test itself has created that directory.
    for (const auto& e : fs::directory_iterator(data() / "runtimes"))
      names.push_back(e.path().filename().string());
    return names;
  }

  test::TempDir dir_;
  // With PATH empty and JAVA_HOME unset, a JDK installed on the machine is not found through them
  // and cannot stand in for the download.
  test::ScopedEnv no_path_{"PATH", ""};
  test::ScopedEnv no_java_home_{"JAVA_HOME", nullptr};
  SharedCancelFlag cancel_ = make_cancel_flag();
  // The server outlives the client, so the client's idle connections close first and the
  // server's stop does not wait for them.
  test::FakeHttpsServer fake_;
  download::DownloadClient client_;
  std::vector<ServedFile> files_;
  std::mutex mutex_;
  std::map<std::string, std::string> routes_;
  int requests_ = 0;
  std::function<void(const std::string&)> on_request_;
  std::mutex events_mutex_;
  std::vector<std::string> labels_;
};

int exit_code(const test::ProbeRun& run) {
  // A process ended by a signal has no exit code; it gives -1, which no normal exit can produce.
  return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1;
}

std::string error_of(const auto& result) {
  // A success becomes a text of its own, so a test that expects an error fails with a readable
  // message instead of reading an error that is not there.
  return result ? std::string("(no error)") : result.error().full_text();
}

TEST_F(PreparationJava, DownloadsTheMakersRuntimeOnceThenFindsIt) {
  auto java = ensure();
  ASSERT_TRUE(java) << error_of(java);
  EXPECT_EQ(*java, runtime_dir() / "bin" / "java");
  EXPECT_THAT(labels(), Contains("Downloading preparation Java"));
  // Links come in as links, executables as executables; nothing is left of the staging.
  const fs::path link = runtime_dir() / "legal/java.desktop/LICENSE";
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../java.base/LICENSE");
  EXPECT_EQ(test::read_file(link), "GPLv2\n");
  for (const char* exe : {"bin/java", "bin/javac"})
    EXPECT_EQ(fs::status(runtime_dir() / exe).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(runtime_dir() / "lib/libjli.so").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  EXPECT_EQ(runtime_entries(), std::vector<std::string>{runtime_dir().filename().string()});

  // Downloads are off in the second call and the counter must not move, so the answer has to come
  // from the runtime on disk.
  const int asked = requests();
  auto again = ensure(std::nullopt, /*allow_download=*/false);
  ASSERT_TRUE(again) << error_of(again);
  EXPECT_EQ(*again, *java);
  EXPECT_EQ(requests(), asked);
}

TEST_F(PreparationJava, AnOverrideIsTheOnlySourceTried) {
  // The fake JVM has the right major but no javac. Downloads are allowed here, so the zero request
  // count shows that a refused override ends the call.
  const auto jre = test::make_fake_jvm(dir_ / "jre", test::fake_java(kMajor));
  auto java = ensure(jre.java());
  EXPECT_THAT(error_of(java), HasSubstr("has no javac"));
  EXPECT_EQ(requests(), 0);
}

TEST_F(PreparationJava, RefusalsBeforeAnyDownload) {
  EXPECT_EQ(error_of(ensure(std::nullopt, true, "../a")), "Invalid path component: \"../a\"");
  EXPECT_EQ(error_of(ensure(std::nullopt, false)),
            "Norvale needs JDK 21 to prepare resources; automatic Java downloads are disabled");
  EXPECT_EQ(requests(), 0);
}

TEST_F(PreparationJava, ManifestAndIndexFaults) {
  const std::string good = json_text(manifest_value());
  JsonValue bad_type = manifest_value({{"x", JsonValue(records::JsonObject{})}});
  bad_type.as_object()->find("files")->as_object()->find("x")->as_object()->insert("type", "fifo");
  auto with_entry = [&](std::string name, std::string entry) {
    auto v = records::read_json_value(entry);
    return json_text(manifest_value({{std::move(name), *v}}));
  };
  const std::string big_file = R"({"type":"file","downloads":{"raw":{"size":SIZE,"sha1":")" +
                               std::string(40, 'a') +
                               R"(","url":"https://piston-data.mojang.com/big"}}})";
  // The search finds the capital SIZE only, not the lower-case key in front of it. The entry's URL
  // has no route, so this file can be declared at any size but never fetched.
  auto sized = [&](uint64_t size) {
    std::string entry = big_file;
    entry.replace(entry.find("SIZE"), 4, std::to_string(size));
    return with_entry("big", entry);
  };
  // The size limit applies to the sum over the manifest's files. One more file of the limit minus
  // served plus 1 bytes brings the sum to one byte over; without the plus 1 it is exactly the
  // limit.
  const uint64_t served = [&] {
    uint64_t sum = 0;
    for (const auto& f : files_) sum += f.data.size();
    return sum;
  }();
  // An empty url stands for the usual manifest address. The case over 8 MiB carries a matching
  // digest, so it is refused for its length, under the same message as a mismatch. Forty zeros
  // have the form of a SHA-1 and fail the comparison, while 39 characters already fail on their
  // form.
  const struct {
    std::string name;
    std::string manifest;
    std::optional<std::string> index_sha1;
    std::string url;
    std::string platform;
    std::string expected;
  } cases[] = {
      {"no linux runtimes",
       good,
       {},
       "https://piston-meta.mojang.com/v1/packages/m/manifest.json",
       "windows-x64",
       "Missing Java download URL"},
      {"plain HTTP",
       good,
       {},
       "http://piston-meta.mojang.com/v1/packages/m/manifest.json",
       "linux",
       "Untrusted Mojang Java download URL"},
      {"another host",
       good,
       {},
       "https://example.com/manifest.json",
       "linux",
       "Untrusted Mojang Java download URL"},
      {"wrong digest", good, std::string(40, '0'), "", "linux",
       "Mojang Java manifest checksum mismatch"},
      {"over 8 MiB",
       std::string(kMaxJavaManifestBytes + 1, ' '),
       {},
       "",
       "linux",
       "Mojang Java manifest checksum mismatch"},
      {"short digest", good, std::string(39, 'a'), "", "linux", "Invalid Java checksum"},
      {"no files", "{}", {}, "", "linux", "Missing Java files"},
      {"empty files", R"({"files":{}})", {}, "", "linux", "Invalid Java file count"},
      {"parent part",
       with_entry("bin/../../x", R"({"type":"directory"})"),
       {},
       "",
       "linux",
       "Unsafe relative path: \"bin/../../x\""},
      {"unknown type", json_text(bad_type), {}, "", "linux", "Unsupported Java manifest entry"},
      {"link without target",
       with_entry("l", R"({"type":"link"})"),
       {},
       "",
       "linux",
       "Missing Java link target"},
      {"link out of the runtime",
       with_entry("l", R"({"type":"link","target":"../../x"})"),
       {},
       "",
       "linux",
       "Runtime archive link escapes extraction directory"},
      {"file without size",
       with_entry("f", R"({"type":"file","downloads":{"raw":{}}})"),
       {},
       "",
       "linux",
       "Missing Java file size"},
      {"2 GiB and one byte",
       sized(kMaxJavaRuntimeBytes - served + 1),
       {},
       "",
       "linux",
       "Java runtime exceeds size limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish(c.manifest, c.index_sha1,
            c.url.empty() ? "https://piston-meta.mojang.com/v1/packages/m/manifest.json" : c.url,
            c.platform);
    const int before = requests();
    auto r = fetch();
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().full_text(), HasSubstr(c.expected));
    // Index and manifest only: no file was asked for.
    EXPECT_LE(requests() - before, 2);
    EXPECT_FALSE(fs::exists(runtime_dir()));
  }
  // Exactly 2 GiB passes the size check; the lying file then fails to download.
  publish(sized(kMaxJavaRuntimeBytes - served));
  auto exact = fetch();
  EXPECT_THAT(error_of(exact), Not(HasSubstr("Java runtime exceeds size limit")));
  EXPECT_THAT(runtime_entries(), ::testing::IsEmpty());
}

TEST_F(PreparationJava, ReplacesAnEarlierRuntimeAndPutsItBackWhenTheSwitchFails) {
  dir_.write("data/runtimes/mojang-java-runtime-delta-linux/old", "old runtime");
  {
    // With four served files, renames one to four pass and the fifth fails with EIO. The fault
    // ends with this block, so the fetch() after it runs undisturbed.
    platform::faults::Scope faults;
    // Every downloaded file is renamed into place first; the next rename is the publication.
    platform::faults::inject(platform::FaultPoint::Rename, EIO, 1, int(files_.size()));
    auto failed = fetch();
    EXPECT_EQ(error_of(failed), "Input/output error (os error 5)");
    EXPECT_EQ(test::read_file(runtime_dir() / "old"), "old runtime");
    EXPECT_EQ(runtime_entries(), std::vector<std::string>{runtime_dir().filename().string()});
  }
  auto java = fetch();
  ASSERT_TRUE(java) << error_of(java);
  // The new runtime replaces the directory as a whole; files of the earlier one are not merged
  // into it.
  EXPECT_FALSE(fs::exists(runtime_dir() / "old"));
  EXPECT_TRUE(fs::exists(runtime_dir() / "bin/javac"));
  EXPECT_EQ(runtime_entries(), std::vector<std::string>{runtime_dir().filename().string()});
}

TEST_F(PreparationJava, AFailedDownloadFallsBackToTemurin) {
  publish(std::nullopt, std::nullopt, "https://piston-meta.mojang.com/v1/packages/m/manifest.json",
          "windows-x64");
  auto java = ensure();
  EXPECT_THAT(error_of(java),
              StartsWith("Minecraft's Java download failed (Missing Java download URL); Temurin "
                         "fallback also failed"));
  EXPECT_THAT(labels(),
              Contains("Minecraft Java unavailable (Missing Java download URL); trying Temurin"));
}

TEST_F(PreparationJava, CancellingDuringTheDownloadsTriesNothingElse) {
  on_request_ = [this](const std::string& path) {
    // Only file bodies lie under this prefix. The index and the manifest are answered before it
    // matches, so the flag is set while the files are being downloaded. It is the same flag the
    // client was built with.
    if (path.starts_with("/v1/objects/")) cancel_->cancel();
  };
  auto java = ensure();
  EXPECT_EQ(error_of(java), "Operation cancelled");
  for (const auto& label : labels()) EXPECT_THAT(label, Not(HasSubstr("trying Temurin")));
  EXPECT_FALSE(fs::exists(runtime_dir()));
}

TEST_F(PreparationJava, ProbeEnsuresLikeALaunch) {
  std::string line = "java ensure-norvale 21 --component " + std::string(kComponent) +
                     " --data-dir " + data().string() + " --ca " + test::test_ca_file();
  for (const char* host : {"launchermeta.mojang.com", "piston-meta.mojang.com",
                           "piston-data.mojang.com", "api.adoptium.net"})
    line += " --connect-to " + fake_.connect_to(host);
  // This run has to come first, while no runtime is on disk. After the run with --download, the
  // same line would find the installed runtime and succeed.
  auto offline = test::run_probe(line);
  EXPECT_THAT(offline.out,
              HasSubstr("error: Norvale needs JDK 21 to prepare resources; automatic Java "
                        "downloads are disabled\n"));
  // Progress goes to standard error as event lines; the answer is the last line.
  auto fetched = test::run_probe(line + " --download");
  EXPECT_EQ(exit_code(fetched), 0) << fetched.out;
  EXPECT_THAT(fetched.out, HasSubstr("\tDownloading preparation Java\n"));
  EXPECT_THAT(fetched.out,
              ::testing::EndsWith("\njava " + (runtime_dir() / "bin/java").string() + "\n"));
}

}  // namespace
}  // namespace vantor::game::norvale_java
