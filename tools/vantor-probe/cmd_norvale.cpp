// `norvale build|record|feed`: the companion build check, the instance record and the
// official build feed, over the key lists built in or the ones given with --official-keys F
// and --legacy-keys F, and the services built in or those of --services FILE.
#include "game/norvale/build_feed.h"
#include "game/norvale/build_trust.h"
#include "game/norvale/instance_record.h"
#include "norvale_options.h"
#include "platform/files.h"
#include "norvale_args.h"
#include "probe.h"
#include "records/json.h"

using namespace vantor;

namespace {

namespace fs = std::filesystem;
using game::norvale::TrustKeys;

using probe::instance_id;
using probe::read_input;
using probe::services_option;
using probe::trust_keys;

// A parse error gets the path added as context, while an error from read_input is passed on as it
// is.
Result<game::norvale::Build> build_file(const std::string& path) {
  VANTOR_TRY(const std::string text, read_input(path));
  return add_error_context(records::read_json_document<game::norvale::Build>(text), path);
}

// Prints "legacy" or "official" and, with --file, the digest of that release file on a second
// line. Both checks run before the first print, so a failing one leaves no partial answer on
// standard output.
Status norvale_build(probe::Args& args) {
  VANTOR_TRY(const TrustKeys keys, trust_keys(args));
  const auto file = args.option("--file");
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() != 1)
    return fail(
        "usage: vantor-probe norvale build FILE [--file NAME] [--official-keys F] "
        "[--legacy-keys F]");
  VANTOR_TRY(const game::norvale::Build build, build_file(rest[0]));
  // The bool only tells which kind of signature matched. A signature that does not verify arrives
  // as an error and returns here, so false means official and not invalid.
  VANTOR_TRY(const bool legacy, game::norvale::verify_norvale_build_signature(build, keys));
  // Declared outside the block because it is printed after the verdict line. It stays empty when
  // no --file is given, and is then not printed.
  std::string digest;
  if (file) {
    VANTOR_TRY(digest, game::norvale::verify_norvale_release(build, *file, keys));
  }
  probe::print_line(legacy ? "legacy" : "official");
  if (file) probe::print_line(digest);
  return {};
}

// Serves both record modes. Keys, data directory and instance ID are demanded before the mode word
// is looked at, so a missing one is reported even when the words are wrong too.
Status norvale_record(probe::Args& args) {
  VANTOR_TRY(const TrustKeys keys, trust_keys(args));
  const auto data_dir = args.option("--data-dir");
  if (!data_dir) return fail("--data-dir DIR is required");
  VANTOR_TRY(const uint64_t id, probe::instance_id_option(args));
  VANTOR_TRY(auto rest, args.positional());
  if (rest.size() == 2 && rest[0] == "write") {
    // Only the ID and the runtime are filled in, and the other fields keep their defaults. A
    // change that makes the record writer use more of the instance has to set those fields here as
    // well.
    launcher_state::Instance instance;
    instance.id = id;
    VANTOR_TRY(game::norvale::Build build, build_file(rest[1]));
    // The build is moved into the runtime and must not be used afterwards.
    instance.runtime = launcher_state::Runtime::norvale(std::move(build));
    return game::norvale::write_norvale_instance_build(*data_dir, instance, keys);
  }
  if (rest.size() == 1 && rest[0] == "read") {
    VANTOR_TRY(const auto build, game::norvale::read_norvale_instance_build(*data_dir, id, keys));
    // A missing record is a normal answer, printed as "none" with a success status. Only a read
    // that fails returns an error.
    probe::print_line(build ? build->version : "none");
    return {};
  }
  // Reached by every other combination of words, such as "write" without a file or "read" with an
  // extra word.
  return fail("usage: vantor-probe norvale record write FILE|read --data-dir DIR --instance ID");
}

// Reads all options and rejects stray words before it makes the HTTP client, so a usage mistake
// never leads to a request.
Status norvale_feed(probe::Args& args) {
  VANTOR_TRY(const TrustKeys keys, trust_keys(args));
  VANTOR_TRY(const auto services, services_option(args));
  const auto data_dir = args.option("--data-dir");
  if (!data_dir) return fail("--data-dir DIR is required");
  const auto test = probe::test_options(args);
  VANTOR_TRY(auto rest, args.positional());
  if (!rest.empty()) return fail("usage: vantor-probe norvale feed --data-dir DIR");
  VANTOR_TRY(const auto client, game::download::shared_http_client(make_cancel_flag(), test));
  VANTOR_TRY(const auto builds,
             game::norvale::fetch_official_norvale_builds(client, *data_dir, services, keys));
  // One line per build, version and tag separated by a space, in the order the fetch returned
  // them. An empty list prints nothing and still succeeds.
  for (const auto& build : builds) probe::print_line(build.version + " " + build.tag);
  return {};
}

}  // namespace

VANTOR_PROBE_COMMAND("norvale feed",
                     "--data-dir DIR [--services FILE] [--official-keys F] [--legacy-keys F] "
                     "[--ca FILE] [--connect-to HOST=IP:PORT]",
                     norvale_feed);
VANTOR_PROBE_COMMAND("norvale build", "FILE [--file NAME] [--official-keys F] [--legacy-keys F]",
                     norvale_build);
VANTOR_PROBE_COMMAND("norvale record",
                     "write FILE|read --data-dir DIR --instance ID [--official-keys F] "
                     "[--legacy-keys F]",
                     norvale_record);
