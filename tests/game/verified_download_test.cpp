/*
 * Runs download_verified_file against an HTTPS server inside the test process and checks what it
 * leaves on disk, what error text it returns and which progress events it emits. The fixture's
 * route serves a body the test can swap and counts requests, so a test can tell a cache hit, a
 * single refusal and a full round of three attempts apart. Recorded waits show the pauses between
 * attempts. After nearly every outcome the destination directory is listed, because a failed
 * download must leave the old file and no temporary behind. Tests that need a server which stalls
 * or cuts the connection build their own routes.
 */
#include "game/download/verified_download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "net_test_support.h"
#include "platform/faults.h"
#include "platform/files.h"
#include "support/fake_https_server.h"
#include "support/temp_dir.h"

namespace vantor::game::download {
namespace {

namespace fs = std::filesystem;
using testing::client_for;
using testing::EventLog;
using testing::Gate;
using testing::RecordedWaits;

// The URL names a real host, but a client made by client_for sends its requests to the fake
// server, which is why routes are registered by path alone.
constexpr const char* kUrl = "https://piston-data.mojang.com/file.bin";
// 28 bytes, counting the newline. Error texts further down spell this number out, so changing the
// text means changing them and kSha1 too.
const std::string kBody = "the verified body of a file\n";
// The SHA-1 of kBody.
constexpr const char* kSha1 = "f5756a2154a965ea50bd4043afe662d7a3658ee3";

// Hashes everything in one update, which gives the tests a reference digest to hold against the
// one the download computes piece by piece.
std::string hex_digest(DigestKind kind, std::string_view bytes) {
  RunningDigest digest = RunningDigest::start(kind);
  update_digest(digest, std::span<const char>(bytes.data(), bytes.size()));
  return finish_digest_hex(digest);
}

// Lists every entry, hidden ones included, so comparing the result with an exact list also proves
// that no temporary remains. It throws if the directory does not exist, so callers also rely on
// the download having created it.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order; sorting makes the list comparable.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(RunningDigest, MatchesKnownDigests) {
  EXPECT_EQ(hex_digest(DigestKind::Sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(hex_digest(DigestKind::Sha256, "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_digest(DigestKind::Sha512, "abc"),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  // With no digest kind the same three calls still work: the update has no effect on the result
  // and the hex text is empty. The span's length of 3 leaves out the literal's terminating NUL.
  RunningDigest none = RunningDigest::start(std::nullopt);
  update_digest(none, std::span<const char>("abc", 3));
  EXPECT_EQ(finish_digest_hex(none), "");
}

// Serves kBody at /file.bin, or what `body` is set to, and counts the requests.
class VerifiedDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.server().Get("/file.bin", [this](const httplib::Request&, httplib::Response& res) {
      // Counted before the lock is taken, on a server thread, while tests read the counter without
      // the lock; hence the atomic.
      ++requests_;
      std::lock_guard lock(mutex_);
      // The exchange empties first_ as it reads it, so a retry of the same download already gets
      // body_.
      if (auto first = std::exchange(first_, std::nullopt)) {
        res.set_content(*first, "application/octet-stream");
      } else if (chunked_) {
        // The provider runs after this handler has returned and released the lock, so it needs its
        // own copy instead of reading body_.
        std::string body = body_;
        res.set_chunked_content_provider("application/octet-stream",
                                         [body](size_t offset, httplib::DataSink& sink) {
                                           // The first call, at offset 0, sends the whole body;
                                           // the next one finds offset equal to the size and ends
                                           // the stream. An empty body goes straight to done().
                                           if (offset < body.size())
                                             return sink.write(body.data(), body.size());
                                           sink.done();
                                           return true;
                                         });
      } else {
        res.set_content(body_, "application/octet-stream");
      }
    });
    fake_.start();
    client_ = client_for(fake_);
    // The "sub" directory is deliberately not created here: the download has to make it, and a
    // test can tell from its absence that a call was refused early.
    dest_ = dir_ / "sub" / "file.bin";
  }
  // Chunked answers carry no Content-Length, so the client learns the size only by receiving the
  // body. Otherwise the length is declared in the headers and can be checked before any body byte.
  void serve(std::string body, bool chunked = false) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    chunked_ = chunked;
  }
  // Uses the default options, so no size cap is set by the test; tests that need one call
  // download_verified_file themselves.
  Status download(std::optional<ExpectedChecksum> expected, std::optional<uint64_t> size) {
    return download_verified_file(client_, kUrl, dest_, expected, size, log_.sink());
  }

  test::FakeHttpsServer fake_;
  // Guards the served body and its mode, which the test thread sets and server threads read.
  std::mutex mutex_;
  std::string body_ = kBody;
  // Served once, to the first request, before `body_`.
  std::optional<std::string> first_;
  bool chunked_ = false;
  std::atomic<int> requests_{0};
  DownloadClient client_;
  test::TempDir dir_;
  fs::path dest_;
  EventLog log_;
  // Collects the pauses between attempts, in seconds. It is not handed to the client or to the
  // download, so it only has to exist while the download runs; tests without the fixture declare
  // their own.
  RecordedWaits waits_;
};

TEST_F(VerifiedDownload, StreamsVerifiesAndStoresWithTheEventSequence) {
  const std::string sha256 = hex_digest(DigestKind::Sha256, kBody);
  ASSERT_TRUE(download(ExpectedChecksum{DigestKind::Sha256, sha256}, kBody.size()));
  EXPECT_EQ(test::read_file(dest_), kBody);
  EXPECT_EQ(names_in(dest_.parent_path()), (std::vector<std::string>{"file.bin"}));
  const auto n = std::to_string(kBody.size());
  // Lines beginning with 2 end in a done/total pair, here 0/28 and then 28/28, while those
  // beginning with 0 carry no numbers. Saving comes after verifying, so unverified bytes never
  // reach the destination name.
  EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                              "0 Checking cached file…",
                              "0 Connecting to download server…",
                              "2 Downloading file.bin 0/" + n,
                              "0 Verifying downloaded file…",
                              "0 Saving verified file…",
                              "2 Downloaded and verified file.bin " + n + "/" + n,
                          }));
  for (const auto& e : log_.events()) EXPECT_EQ(e.detail, "file.bin") << e.label;
}

TEST_F(VerifiedDownload, KeepsAVerifiedCachedFileWithoutARequest) {
  fs::create_directories(dest_.parent_path());
  dir_.write("sub/file.bin", kBody);
  // An upper-case checksum must match the lower-case digest computed from the file, so the
  // comparison has to ignore case.
  std::string upper = kSha1;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Ties the constant to kBody: if the body is edited without the checksum, the test stops here
  // instead of failing as a cache miss.
  ASSERT_EQ(hex_digest(DigestKind::Sha1, kBody), kSha1);
  ASSERT_TRUE(download(ExpectedChecksum{DigestKind::Sha1, upper}, kBody.size()));
  EXPECT_EQ(requests_, 0);
  const auto n = std::to_string(kBody.size());
  EXPECT_EQ(log_.lines(),
            (std::vector<std::string>{"0 Checking cached file…",
                                      "2 Using verified cached file " + n + "/" + n}));
}

TEST_F(VerifiedDownload, ReplacesACachedFileThatDiffers) {
  std::string changed = kBody;
  // Only the case of one letter changes and the length stays at 28, so a size check alone would
  // accept the cached file; the digest has to reject it.
  changed[0] = 'T';
  dir_.write("sub/file.bin", changed);
  ASSERT_TRUE(download(ExpectedChecksum{DigestKind::Sha1, kSha1}, kBody.size()));
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(test::read_file(dest_), kBody);
}

// Without a checksum an existing file cannot be verified, so it is fetched again even though it is
// present. The 13 in the last event is the length of "newer content", and the total stays 0 to the
// end.
TEST_F(VerifiedDownload, WithoutAChecksumAlwaysDownloadsAndSkipsTheCacheEvents) {
  dir_.write("sub/file.bin", kBody);
  serve("newer content", /*chunked=*/true);
  ASSERT_TRUE(download(std::nullopt, std::nullopt));
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(test::read_file(dest_), "newer content");
  auto lines = log_.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "0 Connecting to download server…");
  // Neither an expected size nor a Content-Length: the total is unknown.
  EXPECT_EQ(lines[1], "2 Downloading file.bin 0/0");
  EXPECT_EQ(lines.back(), "2 Downloaded and verified file.bin 13/0");
}

TEST_F(VerifiedDownload, RefusesAMalformedChecksumBeforeTouchingAnything) {
  // SHA-256 takes 64 hex digits: the cases are one too few, the right length with a non-hex
  // character, and one too many.
  for (std::string hex : {std::string(63, 'a'), std::string(63, 'a') + "g", std::string(65, 'a')}) {
    auto result = download(ExpectedChecksum{DigestKind::Sha256, hex}, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "Invalid expected checksum");
  }
  // SetUp leaves the parent uncreated, so its absence shows that the checksum is validated before
  // the directory, the request and the first event.
  EXPECT_FALSE(fs::exists(dest_.parent_path()));
  EXPECT_EQ(requests_, 0);
  EXPECT_TRUE(log_.events().empty());
}

TEST_F(VerifiedDownload, AnOversizedBodyFailsAllThreeAttemptsAndKeepsTheOldFile) {
  dir_.write("sub/file.bin", "old");
  // Without a declared length, so the excess shows only as it arrives.
  serve(kBody + "0123456789", true);
  auto result = download(ExpectedChecksum{DigestKind::Sha1, kSha1}, kBody.size());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "Download " + dest_.string() + ": Downloaded file is larger than expected");
  EXPECT_EQ(requests_, 3);
  // Pauses fall only between attempts: one second after the first, two after the second, none
  // after the last.
  EXPECT_EQ(waits_.seconds(), (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(test::read_file(dest_), "old");
  EXPECT_EQ(names_in(dest_.parent_path()), (std::vector<std::string>{"file.bin"}));
  auto lines = log_.lines();
  // For attempt 2 this gives "2 Retrying download (attempt 2/3)… 0/28": progress returns to zero.
  const auto retry = [](int attempt) {
    return fmt::format("2 Retrying download (attempt {}/3)… 0/{}", attempt, kBody.size());
  };
  EXPECT_EQ(std::count(lines.begin(), lines.end(), retry(2)), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), retry(3)), 1);
  // The body is refused while it arrives, so no attempt gets as far as verification.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "0 Verifying downloaded file…"), 0);
}

// Each round removes the destination first; otherwise the file stored by the first round would be
// accepted as cached in the second and no request would be made.
TEST_F(VerifiedDownload, ARetryReportsThatNothingOfTheFailedAttemptIsKept) {
  for (std::optional<uint64_t> size :
       {std::optional<uint64_t>(kBody.size()), std::optional<uint64_t>()}) {
    SCOPED_TRACE(size ? "known size" : "unknown size");
    // The first answer has every byte, but the wrong ones: it ends in a failed verification.
    fs::remove(dest_);
    first_ = std::string(kBody.size(), 'x');
    EventLog log;
    ASSERT_TRUE(download_verified_file(
        client_, kUrl, dest_, ExpectedChecksum{DigestKind::Sha1, kSha1}, size, log.sink()));
    EXPECT_EQ(test::read_file(dest_), kBody);
    const auto lines = log.lines();
    // The total comes from the caller's expected size, not from the failed answer: with no size it
    // is 0/0, although that answer declared 28 bytes.
    const auto retry = fmt::format("2 Retrying download (attempt 2/3)… 0/{}", size.value_or(0));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), retry), 1) << ::testing::PrintToString(lines);
  }
}

TEST_F(VerifiedDownload, ChecksAndReportsSizeAndDigest) {
  struct Case {
    std::string body;
    std::optional<uint64_t> size;
    bool chunked;
    const char* error;
  };
  // The same five-byte body gives two messages: chunked, the shortfall is known only at the end
  // ("received 5"), while a declared length is refused up front. The last two cases have the right
  // length, so only the digest can reject them, with or without an expected size.
  const Case cases[] = {
      {"short", kBody.size(), true, "Size mismatch: expected 28, received 5"},
      {"short", kBody.size(), false, "Size mismatch: expected 28, the server declares 5"},
      {kBody + "0123456789", kBody.size(), false,
       "Size mismatch: expected 28, the server declares 38"},
      {std::string(kBody.size(), 'x'), kBody.size(), false,
       "Checksum mismatch; unverified download discarded"},
      {std::string(kBody.size(), 'x'), std::nullopt, false,
       "Checksum mismatch; unverified download discarded"},
  };
  // The messages above contain 28 as text, so a change to kBody fails here first.
  ASSERT_EQ(kBody.size(), 28u);
  for (const auto& c : cases) {
    dir_.write("sub/file.bin", "old");
    serve(c.body, c.chunked);
    auto result = download(ExpectedChecksum{DigestKind::Sha1, kSha1}, c.size);
    ASSERT_FALSE(result) << c.error;
    EXPECT_EQ(result.error().full_text(), "Download " + dest_.string() + ": " + c.error);
    EXPECT_EQ(test::read_file(dest_), "old");
    EXPECT_EQ(names_in(dest_.parent_path()), (std::vector<std::string>{"file.bin"}));
  }
}

// Large bodies are hashed on a helper thread while they arrive: the digest must still cover
// every byte in order, and a failure mid-body must end that thread cleanly.
TEST_F(VerifiedDownload, ALargeBodyIsHashedBesideItsTransfer) {
  std::string large(9 * 1024 * 1024 + 12345, '\0');
  // Varied bytes make a lost or reordered block change the digest, which a constant fill could
  // hide. For i = 1 the product shifted right by 13 is 324027, whose low eight bits are 187.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>((i * 2654435761u) >> 13);
  const std::string digest = hex_digest(DigestKind::Sha256, large);
  std::string changed = large;
  // Flips one bit in the middle and keeps the length, so the size check passes and the digest
  // alone must notice.
  changed[changed.size() / 2] ^= 1;
  struct Case {
    std::string body;
    uint64_t size;
    const char* error;  // null: stored
  };
  const Case cases[] = {
      {large, large.size(), nullptr},
      {changed, large.size(), "Checksum mismatch; unverified download discarded"},
      {large + "0123456789", large.size(),
       "Size mismatch: expected 9449529, the server declares 9449539"},
  };
  for (const auto& c : cases) {
    dir_.write("sub/file.bin", "old");
    serve(c.body);
    auto result = download(ExpectedChecksum{DigestKind::Sha256, digest}, c.size);
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().full_text();
      // Compared inside EXPECT_TRUE so that a failure does not print two nine-megabyte strings.
      EXPECT_TRUE(test::read_file(dest_) == large);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().full_text(), "Download " + dest_.string() + ": " + c.error);
      EXPECT_EQ(test::read_file(dest_), "old");
    }
    EXPECT_EQ(names_in(dest_.parent_path()), (std::vector<std::string>{"file.bin"}));
  }
}

TEST_F(VerifiedDownload, FileSystemFailuresAreRetriedWithTheirOwnMessages) {
  platform::faults::Scope faults;
  struct Case {
    platform::FaultPoint point;
    int code;
    // The text expected between the "Download <path>: " prefix and the system's error message;
    // empty where the failing step adds none of its own.
    std::string context;
  };
  const Case cases[] = {
      {platform::FaultPoint::Write, EIO, "Write downloaded file: "},
      {platform::FaultPoint::Rename, EXDEV, "Store " + dest_.string() + ": "},
      {platform::FaultPoint::FsyncFile, EIO, ""},
      {platform::FaultPoint::CreateTemp, ENOSPC, ""},
  };
  for (const auto& c : cases) {
    // Three failures, one for each attempt, so that no retry can succeed.
    platform::faults::inject(c.point, c.code, 3);
    // No checksum is passed, so verification cannot be what fails.
    auto result = download(std::nullopt, kBody.size());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(),
              "Download " + dest_.string() + ": " + c.context + ErrorChain::os(c.code).full_text());
    EXPECT_FALSE(fs::exists(dest_));
    EXPECT_TRUE(names_in(dest_.parent_path()).empty());
    platform::faults::clear_all();
  }
  // A failure on the first attempt only: the second attempt stores the file.
  platform::faults::inject(platform::FaultPoint::Rename, EXDEV, 1);
  ASSERT_TRUE(download(std::nullopt, kBody.size()));
  EXPECT_EQ(test::read_file(dest_), kBody);
}

// A server that declares far more than the file (10 GB for 300 KB) and then holds the
// connection open, and one that sends the file undeclared and then holds it open.
TEST(VerifiedDownloadHeld, ADeclaredLengthIsCheckedFirstAndTheExpectedBytesEndTheBody) {
  test::FakeHttpsServer fake;
  std::atomic<int> requests{0};
  const std::string file(300 * 1024, 'f');
  Gate release;
  // The waiter is copied into the handler and again into the provider, because the provider is
  // still called after the handler has returned.
  fake.server().Get("/declares-more", [&, wait = release.waiter()](const httplib::Request&,
                                                                   httplib::Response& res) {
    ++requests;
    res.set_content_provider(10'000'000'000, "application/java-archive",
                             [&file, wait](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call sends all 307200 bytes; the second blocks. A
                               // client that read on towards the declared ten billion bytes would
                               // hang here.
                               if (offset == 0) return sink.write(file.data(), file.size());
                               wait();
                               return false;
                             });
  });
  fake.server().Get(
      "/holds-open", [&, wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
        ++requests;
        res.set_chunked_content_provider("application/java-archive",
                                         [&file, wait](size_t offset, httplib::DataSink& sink) {
                                           if (offset == 0)
                                             return sink.write(file.data(), file.size());
                                           wait();
                                           return false;
                                         });
      });
  fake.start();
  test::TempDir dir;
  RecordedWaits waits;
  auto client = client_for(fake);
  const ExpectedChecksum sha1{DigestKind::Sha1, hex_digest(DigestKind::Sha1, file)};

  auto refused = download_verified_file(client, "https://piston-data.mojang.com/declares-more",
                                        dir / "agent.jar", sha1, file.size(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(),
            "Download " + (dir / "agent.jar").string() +
                ": Size mismatch: expected 307200, the server declares 10000000000");
  // A wrong declared length counts as an ordinary failure and uses up all three attempts, unlike a
  // body over the size cap, which is asked for once.
  EXPECT_EQ(requests, 3);
  EXPECT_TRUE(names_in(dir.path()).empty());

  // The stream is never finished by the server, so success means that reading stops once the
  // expected 307200 bytes are in. The total of 4 requests below shows it took a single attempt.
  ASSERT_TRUE(download_verified_file(client, "https://piston-data.mojang.com/holds-open",
                                     dir / "agent.jar", sha1, file.size(), {}));
  EXPECT_TRUE(test::read_file(dir / "agent.jar") == file);
  EXPECT_EQ(requests, 4);
}

// For "/" std::filesystem returns "/" again as the parent path, not an empty one, so a check for
// an empty parent would not be enough. The message lacks the "Download <path>" prefix.
TEST_F(VerifiedDownload, ADestinationWithoutParentIsRefused) {
  auto result = download_verified_file(client_, kUrl, "/", std::nullopt, std::nullopt, {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "Download destination has no parent");
}

TEST_F(VerifiedDownload, ADocumentOverItsCapIsRefusedOnce) {
  struct Case {
    const char* what;
    bool chunked;  // false: the declared length alone is over the cap
  };
  const Case cases[] = {{"declared", false}, {"streamed", true}};
  const uint64_t cap = uint64_t{1} << 20;
  for (const Case& c : cases) {
    // Both cases share the fixture's counter, so it restarts for each.
    requests_ = 0;
    // One byte over the cap of 1048576, the smallest body that must be refused.
    serve(std::string(cap + 1, 'v'), c.chunked);
    auto result = download_verified_file(client_, kUrl, dest_, std::nullopt, std::nullopt,
                                         log_.sink(), DownloadOptions{.size_limit = cap});
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().full_text(),
              "Download " + dest_.string() + ": Metadata exceeds 1 MiB: " + kUrl)
        << c.what;
    EXPECT_EQ(requests_, 1) << c.what;
    EXPECT_FALSE(fs::exists(dest_)) << c.what;
    EXPECT_TRUE(names_in(dest_.parent_path()).empty()) << c.what;
  }
  EXPECT_TRUE(waits_.seconds().empty());
  // The cap is inclusive: exactly 1048576 bytes are accepted.
  serve(std::string(cap, 'v'));
  EXPECT_TRUE(download_verified_file(client_, kUrl, dest_, std::nullopt, std::nullopt, log_.sink(),
                                     DownloadOptions{.size_limit = cap}));
}

TEST_F(VerifiedDownload, ARefusedRedirectIsNotDownloadedAgain) {
  fake_.server().Get("/to-http", [this](const httplib::Request&, httplib::Response& res) {
    // Shares the counter with /file.bin, so a count of 1 means that neither a retry nor the
    // redirect's target reached this server.
    ++requests_;
    res.status = 302;
    res.set_header("Location", "http://piston-data.mojang.com/file.bin");
  });
  auto result = download_verified_file(client_, "https://piston-data.mojang.com/to-http", dest_,
                                       std::nullopt, std::nullopt, log_.sink());
  ASSERT_FALSE(result);
  EXPECT_EQ(requests_, 1);
  EXPECT_TRUE(waits_.seconds().empty());
}

TEST_F(VerifiedDownload, LeftoversOfInterruptedDownloadsAreRemovedAndLiveOnesKept) {
  ASSERT_TRUE(platform::create_dirs(dest_.parent_path()));
  // What twenty killed downloads leave: temporaries nobody holds.
  for (int i = 0; i < 20; ++i) {
    auto left = platform::TempFile::create(dest_.parent_path(), kDownloadTempPrefix);
    ASSERT_TRUE(left);
    ASSERT_TRUE(left->write_all(std::string_view("partial")));
    // Keeps the file on disk when left goes out of scope at the end of the iteration, as a process
    // killed midway would.
    left->keep();
  }
  // Must stay in scope until after the download: being held is what sets this temporary apart from
  // the twenty, whose names follow the same pattern.
  auto live = platform::TempFile::create(dest_.parent_path(), kDownloadTempPrefix);
  ASSERT_TRUE(live);
  const std::string live_name = live->path().filename().string();
  // Not of this role, or not named as ours.
  dir_.write("sub/.vantor-download-short", "x");
  // The three lookalikes each miss the pattern differently: a suffix of five characters, another
  // prefix, and a six-character suffix containing "!". Cleanup must leave them all.
  dir_.write("sub/.tmpABCDEF", "x");
  dir_.write("sub/.vantor-download-ABC!EF", "x");

  ASSERT_TRUE(download(ExpectedChecksum{DigestKind::Sha1, kSha1}, kBody.size()));
  std::vector<std::string> expected = {".tmpABCDEF", ".vantor-download-ABC!EF",
                                       ".vantor-download-short", "file.bin", live_name};
  // The live temporary's name is generated, so its place in the order is not known beforehand.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dest_.parent_path()), expected);
}

TEST_F(VerifiedDownload, AFifoAtTheDestinationIsReplacedWithoutWaitingOnIt) {
  ASSERT_TRUE(platform::create_dirs(dest_.parent_path()));
  // Opening a FIFO for reading normally blocks until a writer appears. The checksum passed below
  // makes the cache check look at this path, so a plain open there would hang the test.
  ASSERT_EQ(::mkfifo(dest_.c_str(), 0644), 0);
  ASSERT_TRUE(download(ExpectedChecksum{DigestKind::Sha1, kSha1}, kBody.size()));
  EXPECT_EQ(test::read_file(dest_), kBody);
}

TEST(VerifiedDownloadCancel, CancellingMidBodyDeletesTheTemporaryFile) {
  test::FakeHttpsServer fake;
  Gate first_part, release;
  fake.server().Get(
      "/big.bin", [&, wait = release.waiter()](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1 << 20, "application/octet-stream",
                                 [&, wait](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     std::string part(100000, 'p');
                                     sink.write(part.data(), part.size());
                                     // Opened only after 100000 of the 1048576 declared bytes are
                                     // written, so the cancellation lands in the middle of the
                                     // body and not before the request.
                                     first_part.open();
                                     return true;
                                   }
                                   wait();
                                   return false;
                                 });
      });
  fake.start();
  test::TempDir dir;
  auto client = client_for(fake, 3);
  RecordedWaits waits;
  EventLog log;
  // Declared after everything it captures, so it is joined before those objects go away. The stop
  // token lets its wait end if the download returns without the gate ever opening.
  std::jthread canceller([&](std::stop_token stop) {
    if (first_part.wait(stop)) client.cancel->cancel();
  });
  auto result = download_verified_file(client, "https://piston-data.mojang.com/big.bin",
                                       dir / "big.bin", std::nullopt, std::nullopt, log.sink());
  ASSERT_FALSE(result);
  // Cancellation is reported without the "Download <path>" prefix, and the empty list of waits
  // shows that it is not retried.
  EXPECT_EQ(result.error().full_text(), "Operation cancelled");
  EXPECT_TRUE(names_in(dir.path()).empty());
  EXPECT_TRUE(waits.seconds().empty());
}

// A large body is hashed by reading back what was written; one whose connection drops midway
// must stop that reader at once, every attempt, and leave no temporary behind.
TEST(VerifiedDownloadHeld, ALargeBodyCutMidwayEndsItsDigestAndLeavesNothing) {
  test::FakeHttpsServer fake;
  std::atomic<int> requests{0};
  // The declared length equals the expected size, so the check on the headers passes and the
  // failure has to come from the body.
  constexpr size_t kDeclared = 12 * 1024 * 1024;
  fake.server().Get("/big.bin", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_content_provider(kDeclared, "application/octet-stream",
                             [](size_t offset, size_t, httplib::DataSink& sink) {
                               // Offsets 0 to 8 MiB send nine pieces of 1 MiB; at 9 MiB returning
                               // false drops the connection with 3 MiB still owed.
                               if (offset >= 9 * 1024 * 1024) return false;
                               const std::string part(1024 * 1024, 'b');
                               return sink.write(part.data(), part.size());
                             });
  });
  fake.start();
  test::TempDir dir;
  dir.write("big.bin", "old");
  auto client = client_for(fake);
  RecordedWaits waits;
  auto result = download_verified_file(
      client, "https://piston-data.mojang.com/big.bin", dir / "big.bin",
      ExpectedChecksum{DigestKind::Sha1, std::string(40, 'a')}, kDeclared, nullptr);
  ASSERT_FALSE(result);
  // Every attempt reached the server, so the digest reader was started and stopped afresh each
  // time without blocking the next attempt.
  EXPECT_EQ(requests.load(), kDownloadAttempts);
  EXPECT_EQ(test::read_file(dir / "big.bin"), "old");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"big.bin"}));
}

}  // namespace
}  // namespace vantor::game::download
