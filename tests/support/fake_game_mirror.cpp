/*
 * Serves registered bodies by full URL, rebuilt from the Host header and request target, and
 * builds a complete small release out of such bodies. add_test_release works from the leaves up:
 * jars, assets and log configuration are made and served first, then the version document that
 * carries their hashes and sizes, then the manifest that carries the version document's hash. The
 * mutex guards the maps, the log and the added hosts, so tests can change answers between
 * requests; the total request counter is atomic instead.
 */
#include "support/fake_game_mirror.h"

#include <fmt/format.h>
#include <openssl/sha.h>

namespace vantor::test {

namespace {

constexpr const char* kHosts[] = {"piston-meta.mojang.com", "piston-data.mojang.com",
                                  "libraries.minecraft.net", "resources.download.minecraft.net"};

// url() and artifact_json() both derive from path and bytes, so the served file and its entry in
// the version document cannot disagree. The path goes into the JSON unescaped and must not contain
// quotes or backslashes.
struct LibraryFile {
  std::string path;
  std::string bytes;
  std::string url() const { return "https://libraries.minecraft.net/" + path; }
  std::string artifact_json() const {
    return fmt::format(R"({{"path": "{}", "sha1": "{}", "size": {}, "url": "{}"}})", path,
                       sha1_hex(bytes), bytes.size(), url());
  }
};

LibraryFile jar(const std::string& path, const std::string& marker) {
  return LibraryFile{path, make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
                                     {marker + ".class", "class " + marker, true}})};
}

}  // namespace

std::string sha1_hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

FakeGameMirror::FakeGameMirror() {
  server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    std::string host = req.get_header_value("Host");
    // Files are registered without a port, so libraries.minecraft.net:40001 is cut to the bare
    // host name.
    if (const size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
    // The target keeps a query, so a file may be registered with one.
    const std::string url = "https://" + host + req.target;
    std::function<void()> before;
    std::string body;
    bool found = false;
    {
      std::lock_guard lock(mutex_);
      ++counts_[url];
      log_.push_back(url);
      // The hook is copied here and run after the lock is released, so it may itself call serve(),
      // corrupt() or other methods that take the mutex.
      if (auto hook = hooks_.find(url); hook != hooks_.end()) before = hook->second;
      if (auto file = files_.find(url); file != files_.end()) {
        found = true;
        body = file->second;
        auto damage = corruptions_.find(url);
        if (damage != corruptions_.end() && damage->second != 0) {
          // A positive count runs down to 0 and then the damage stops; a negative one is never
          // lowered, so the damage goes on. A request for an unregistered URL does not use up a
          // count.
          if (damage->second > 0) --damage->second;
          // XOR with a nonzero value changes every byte and keeps the length. An empty body has
          // nothing to change, so it gets one byte.
          for (char& c : body) c = static_cast<char>(c ^ 0x5A);
          if (body.empty()) body.push_back('x');
        }
      }
    }
    if (before) before();
    // Raised after the hook, so while a hook runs the total does not yet include its request,
    // though the count for its URL does.
    requests_.fetch_add(1);
    if (!found) {
      res.status = 404;
      return;
    }
    res.set_content(body, "application/octet-stream");
  });
  server_.start();
}

FakeGameMirror::~FakeGameMirror() { server_.stop(); }

void FakeGameMirror::serve(const std::string& url, std::string body) {
  std::lock_guard lock(mutex_);
  files_[url] = std::move(body);
}

void FakeGameMirror::remove(const std::string& url) {
  std::lock_guard lock(mutex_);
  files_.erase(url);
}

void FakeGameMirror::before_answer(const std::string& url, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hooks_[url] = std::move(hook);
}

void FakeGameMirror::corrupt(const std::string& url, int times) {
  std::lock_guard lock(mutex_);
  corruptions_[url] = times;
}

size_t FakeGameMirror::request_count(const std::string& url) const {
  std::lock_guard lock(mutex_);
  const auto found = counts_.find(url);
  return found == counts_.end() ? 0 : found->second;
}

std::vector<std::string> FakeGameMirror::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void FakeGameMirror::answer_as(std::string host) {
  std::lock_guard lock(mutex_);
  extra_hosts_.push_back(std::move(host));
}

std::vector<std::string> FakeGameMirror::connect_to() const {
  std::vector<std::string> out;
  for (const char* host : kHosts) out.push_back(server_.connect_to(host));
  // connect_to_added() takes the mutex itself, so this method must not hold it.
  for (std::string& target : connect_to_added()) out.push_back(std::move(target));
  return out;
}

std::vector<std::string> FakeGameMirror::connect_to_added() const {
  std::vector<std::string> out;
  std::lock_guard lock(mutex_);
  for (const std::string& host : extra_hosts_) out.push_back(server_.connect_to(host));
  return out;
}

// The host mappings are taken at this moment, so call answer_as() before making the client. Throws
// when the client cannot be created.
game::download::DownloadClient FakeGameMirror::client(SharedCancelFlag cancel) const {
  game::download::HttpTestOptions test;
  test.extra_ca_file = test_ca_file();
  test.connect_to = connect_to();
  auto client = game::download::shared_http_client(std::move(cancel), test);
  if (!client) throw std::runtime_error(client.error().full_text());
  return *client;
}

TestRelease add_test_release(FakeGameMirror& mirror, const TestReleaseOptions& options) {
  TestRelease out;
  const std::string& id = options.id;

  // Client jar, libraries, natives.
  const std::string client = options.client_jar.value_or(
      make_zip({{"net/minecraft/client/main/Main.class", "main", true}}));
  // The URL contains the hash of the same bytes that are served, so a replaced client jar gets a
  // matching URL by itself.
  out.client_url =
      fmt::format("https://piston-data.mojang.com/v1/objects/{}/client.jar", sha1_hex(client));
  mirror.serve(out.client_url, client);
  std::string server_download;
  if (options.server_jar) {
    out.server_url = fmt::format("https://piston-data.mojang.com/v1/objects/{}/server.jar",
                                 sha1_hex(*options.server_jar));
    mirror.serve(out.server_url, *options.server_jar);
    // Starts with a comma because it is pasted right after the client entry; without a server jar
    // it stays empty, which keeps the JSON valid.
    server_download = fmt::format(R"(, "server": {{"sha1": "{}", "size": {}, "url": "{}"}})",
                                  sha1_hex(*options.server_jar), options.server_jar->size(),
                                  out.server_url);
  }

  const LibraryFile plain = jar("com/example/plain/1.0/plain-1.0.jar", "Plain");
  const LibraryFile linux_only = jar("com/example/linux/2.0/linux-2.0.jar", "LinuxOnly");
  const LibraryFile mac_only = jar("com/example/mac/1.0/mac-1.0.jar", "MacOnly");
  const LibraryFile with_natives = jar("org/example/lwjgl/3.0/lwjgl-3.0.jar", "Lwjgl");
  std::vector<ZipEntry> native_entries = options.native_entries.value_or(std::vector<ZipEntry>{
      {"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n"},
      {"liblwjgl.so", std::string(3000, 'L'), true},
      {"sub/", ""},
      {"sub/libnested.so", "nested"},
      {"skip/dropped.txt", "excluded by prefix"},
  });
  const LibraryFile natives{"org/example/lwjgl/3.0/lwjgl-3.0-natives-linux.jar",
                            make_zip(native_entries)};
  const LibraryFile natives_windows{"org/example/lwjgl/3.0/lwjgl-3.0-natives-windows.jar",
                                    make_zip({{"lwjgl.dll", "dll"}})};
  // The macOS and Windows files are served too, though library_paths omits them, so a wrong
  // selection shows up as an extra request and not as a 404.
  for (const LibraryFile* file :
       {&plain, &linux_only, &mac_only, &with_natives, &natives, &natives_windows}) {
    mirror.serve(file->url(), file->bytes);
  }
  out.main_library_path = plain.path;
  out.native_archive_path = natives.path;
  out.native_archive_url = natives.url();
  out.library_paths = {plain.path, linux_only.path, with_natives.path, natives.path};
  // Of the default entries, this leaves out the manifest, the directory entry and the file under
  // skip/, which the version document's extract rule excludes.
  out.native_files = {"liblwjgl.so", "sub/libnested.so"};

  // Assets: three names, two of which share one object.
  out.assets = {{sha1_hex("sound-a"), "sound-a"}, {sha1_hex("texture-b"), "texture-b"}};
  for (const auto& [hash, content] : out.assets) {
    mirror.serve(
        fmt::format("https://resources.download.minecraft.net/{}/{}", hash.substr(0, 2), hash),
        content);
  }
  out.asset_names = 3;
  // The sizes are written by hand and must follow the contents: sound-a has 7 bytes and texture-b
  // has 9. The first two names share hash {0}, so the three names need two downloads, and
  // totalSize 16 in the version document is 7 + 9.
  const std::string asset_index =
      fmt::format(R"({{"objects": {{"minecraft/sounds/a.ogg": {{"hash": "{0}", "size": 7}}, )"
                  R"("minecraft/sounds/a-copy.ogg": {{"hash": "{0}", "size": 7}}, )"
                  R"("minecraft/textures/b.png": {{"hash": "{1}", "size": 9}}}}}})",
                  out.assets[0].first, out.assets[1].first);
  out.asset_index_url =
      fmt::format("https://piston-meta.mojang.com/v1/packages/{}/17.json", sha1_hex(asset_index));
  mirror.serve(out.asset_index_url, asset_index);

  const std::string log_config = "<Configuration></Configuration>\n";
  out.log_config_url = fmt::format("https://piston-data.mojang.com/v1/objects/{}/client-1.12.xml",
                                   sha1_hex(log_config));
  mirror.serve(out.log_config_url, log_config);

  std::string extra_game;
  // Each argument brings its own trailing comma, since a rule object follows it in the game list.
  // With no extra arguments the text is empty and the list stays valid.
  for (const std::string& argument : options.extra_game_arguments) extra_game += " " + argument + ",";
  // Doubled braces come out as single ones, so ${{classpath}} becomes ${classpath} and stays a
  // placeholder in the document, while {id} and the other single-braced names are replaced here.
  // Each of those needs a matching fmt::arg below.
  out.version_json = fmt::format(
      R"({{
  "arguments": {{
    "game": ["--username", "${{auth_player_name}}", "--version", "${{version_name}}",{extra_game}
             {{"rules": [{{"action": "allow", "features": {{"is_demo_user": true}}}}], "value": "--demo"}}],
    "jvm": [{{"rules": [{{"action": "allow", "os": {{"name": "osx"}}}}], "value": ["-XstartOnFirstThread"]}},
            {{"rules": [{{"action": "allow", "os": {{"arch": "x86"}}}}], "value": "-Xss1M"}},
            "-Djava.library.path=${{natives_directory}}", "-cp", "${{classpath}}"]
  }},
  "assetIndex": {{"id": "17", "sha1": "{asset_sha1}", "size": {asset_size}, "totalSize": 16, "url": "{asset_url}"}},
  "downloads": {{"client": {{"sha1": "{client_sha1}", "size": {client_size}, "url": "{client_url}"}}{server_download}}},
  "id": "{id}",
  "javaVersion": {{"component": "java-runtime-delta", "majorVersion": {java_major}}},
  "libraries": [
    {{"downloads": {{"artifact": {plain}}}, "name": "com.example:plain:1.0"}},
    {{"downloads": {{"artifact": {linux}}}, "name": "com.example:linux:2.0",
      "rules": [{{"action": "allow", "os": {{"name": "linux"}}}}]}},
    {{"downloads": {{"artifact": {mac}}}, "name": "com.example:mac:1.0",
      "rules": [{{"action": "allow", "os": {{"name": "osx"}}}}]}},
    {{"downloads": {{"artifact": {lwjgl}, "classifiers": {{"natives-linux": {natives}, "natives-windows": {natives_windows}}}}},
      "extract": {{"exclude": ["skip/"]}}, "name": "org.example:lwjgl:3.0",
      "natives": {{"linux": "natives-linux", "windows": "natives-windows"}}}}
  ],
  "logging": {{"client": {{"argument": "-Dlog4j.configurationFile=${{path}}",
    "file": {{"id": "client-1.12.xml", "sha1": "{log_sha1}", "size": {log_size}, "url": "{log_url}"}}, "type": "log4j2-xml"}}}},
  "mainClass": "{main_class}",
  "releaseTime": "2024-08-08T12:24:45+00:00",
  "type": "release"
}}
)",
      fmt::arg("asset_sha1", sha1_hex(asset_index)), fmt::arg("asset_size", asset_index.size()),
      fmt::arg("asset_url", out.asset_index_url), fmt::arg("client_sha1", sha1_hex(client)),
      fmt::arg("client_size", client.size()), fmt::arg("client_url", out.client_url),
      fmt::arg("server_download", server_download),
      fmt::arg("id", id), fmt::arg("plain", plain.artifact_json()),
      fmt::arg("linux", linux_only.artifact_json()), fmt::arg("mac", mac_only.artifact_json()),
      fmt::arg("lwjgl", with_natives.artifact_json()), fmt::arg("natives", natives.artifact_json()),
      fmt::arg("natives_windows", natives_windows.artifact_json()),
      fmt::arg("log_sha1", sha1_hex(log_config)), fmt::arg("log_size", log_config.size()),
      fmt::arg("log_url", out.log_config_url), fmt::arg("extra_game", extra_game),
      fmt::arg("java_major", options.java_major), fmt::arg("main_class", options.main_class));
  // Hashed only once the text is final; a later change to version_json would no longer match the
  // hash in the URL and the manifest.
  const std::string version_sha1 = sha1_hex(out.version_json);
  const std::string version_url =
      fmt::format("https://piston-meta.mojang.com/v1/packages/{}/{}.json", version_sha1, id);
  mirror.serve(version_url, out.version_json);
  out.release = game::minecraft::Release{id, version_url, version_sha1};

  // The snapshot and 1.19.4 use the hash of an unrelated text, and no documents are served for
  // them here, so asking for those gives a 404 unless a test adds them. An options.id equal to
  // either would list that id twice.
  out.manifest_json = fmt::format(
      R"({{"latest": {{"release": "{0}", "snapshot": "24w34a"}}, "versions": [
  {{"id": "24w34a", "type": "snapshot", "url": "https://piston-meta.mojang.com/v1/packages/{2}/24w34a.json", "time": "2024-08-21T14:24:06+00:00", "releaseTime": "2024-08-21T14:14:46+00:00", "sha1": "{2}", "complianceLevel": 1}},
  {{"id": "{0}", "type": "release", "url": "{1}", "time": "2024-08-08T12:24:45+00:00", "releaseTime": "2024-08-08T12:24:45+00:00", "sha1": "{3}", "complianceLevel": 1}},
  {{"id": "1.19.4", "type": "release", "url": "https://piston-meta.mojang.com/v1/packages/{2}/1.19.4.json", "time": "2023-03-14T12:56:18+00:00", "releaseTime": "2023-03-14T12:56:18+00:00", "sha1": "{2}", "complianceLevel": 1}}
]}}
)",
      id, version_url, sha1_hex("other"), version_sha1);
  // The manifest has one fixed URL, so a second call on the same mirror replaces the list, and the
  // first release is no longer in it.
  mirror.serve(kManifestUrl, out.manifest_json);
  return out;
}

}  // namespace vantor::test
