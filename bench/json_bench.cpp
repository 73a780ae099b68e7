// Reads a generated 5 MB asset index (the game's {"objects": {name: {hash, size}}} shape)
// from its file into records, and the same file into the same records with simdjson's
// on-demand reader, in one process, paired run by run (ours, simdjson, ours...). Each run
// reads the file, builds the records and releases them (and its reader). Peak memory is
// measured for a 50 MB document, each reader in a fresh process of its own. Python's
// json.load is printed as a secondary figure.
//
// usage: json_bench [--size-mb N] [--pairs N] [--peak-mb N]
//        json_bench --repeat vantor|simdjson map|flat N [--size-mb N]
//   reads the document N times with one reader alone, for profilers and instruction counts
//   (callgrind --toggle-collect='*read_with_vantor*' or '*read_with_simdjson*').
#include <simdjson.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "bench_support.h"
#include "platform/files.h"
#include "records/json.h"

namespace {

// One entry of the index as both readers deliver it. The zero default for size only serves the
// vantor codec; the simdjson reader overwrites it with kUnset before parsing so that it can tell a
// missing size from a real one.
struct Asset {
  std::string hash;
  uint64_t size = 0;
};
// The shape a program would keep: objects sorted by name, a repeated name collapsed into one
// entry. Generated documents hold only the "objects" member, so both flags keep their false
// defaults in every run here.
struct AssetIndex {
  std::map<std::string, Asset> objects;
  bool map_to_resources = false;
  bool is_virtual = false;
};
// The reader alone: the same members in document order, no map built.
struct FlatObjects {
  std::vector<std::pair<std::string, Asset>> items;
};
struct FlatIndex {
  FlatObjects objects;
  bool map_to_resources = false;
  bool is_virtual = false;
};

// read_with_simdjson is a template over the index type and picks its storage through these
// overloads. The vantor side never calls them: it fills the same types through the codecs.
void put(AssetIndex& index, std::string_view name, Asset asset) {
  // Keys usually come in order: one comparison with the last key, a search only for a key out
  // of order, the last value wins (as the map codec of the records does).
  index.objects.insert_or_assign(index.objects.end(), std::string(name), std::move(asset));
}
// Appends without looking for an earlier entry, so a repeated name would stay twice and the count
// would differ from the map's. Generated names are unique, which is what lets main compare the two
// counts.
void put(FlatIndex& index, std::string_view name, Asset asset) {
  index.objects.items.emplace_back(std::string(name), std::move(asset));
}
size_t object_count(const AssetIndex& index) { return index.objects.size(); }
size_t object_count(const FlatIndex& index) { return index.objects.items.size(); }

}  // namespace

// Specialisations of vantor::records templates cannot be declared inside the unnamed namespace, so
// it is closed here and reopened after them. They must also come before read_with_vantor is
// instantiated for the index types.
template <>
struct vantor::records::JsonRecord<Asset> {
  static constexpr std::string_view name = "Asset";
  static constexpr auto fields =
      std::tuple{required("hash", &Asset::hash), required("size", &Asset::size)};
};
template <>
struct vantor::records::JsonCodec<FlatObjects> {
  static bool read(JsonReader& r, FlatObjects& out) {
    return r.read_object("a map", [&](ObjectCursor& c) {
      for (;;) {
        std::string_view key;
        const int k = c.next_key(key);
        // next_key gives a positive value for a key, zero at the end of the object and a negative
        // one on an error, so only zero ends the read successfully.
        if (k <= 0) return k == 0;
        // The name is copied and its entry appended before the value is parsed, so the Asset is
        // filled in place instead of being moved in. The reference from back() holds because
        // nothing is appended during that parse. After a failure the last entry may be half
        // filled.
        out.items.emplace_back(std::string(key), Asset{});
        if (!c.colon() || !JsonCodec<Asset>::read(r, out.items.back().second)) return false;
      }
    });
  }
  static void write(JsonWriter& w, const FlatObjects& value) {
    w.begin_object();
    for (const auto& [key, item] : value.items) {
      w.key(key);
      JsonCodec<Asset>::write(w, item);
    }
    w.end_object();
  }
};
template <>
struct vantor::records::JsonRecord<FlatIndex> {
  static constexpr std::string_view name = "FlatIndex";
  // "objects" must be present, as have_objects demands on the simdjson side, while the two flags
  // may be absent. The JSON name "virtual" is a C++ keyword, hence the different member name.
  static constexpr auto fields =
      std::tuple{required("objects", &FlatIndex::objects),
                 defaulted("map_to_resources", &FlatIndex::map_to_resources),
                 defaulted("virtual", &FlatIndex::is_virtual)};
};
template <>
struct vantor::records::JsonRecord<AssetIndex> {
  static constexpr std::string_view name = "AssetIndex";
  static constexpr auto fields =
      std::tuple{required("objects", &AssetIndex::objects),
                 defaulted("map_to_resources", &AssetIndex::map_to_resources),
                 defaulted("virtual", &AssetIndex::is_virtual)};
};

namespace {

// 256 MiB is 268,435,456 bytes, well above the default 50 MB peak document. Larger --size-mb or
// --peak-mb values have to stay under it for read_with_vantor to accept the file.
constexpr uint64_t kReadCap = 256ull * 1024 * 1024;

// Builds the document from a fixed seed, so the same target size gives the same bytes in every
// run. Entries pass through a std::map and are written in its order, the same order the reading
// map uses, so the end hint in put is right for each key.
std::string generate(size_t target_bytes) {
  static const char* kDirs[] = {
      "minecraft/sounds/ambient/cave", "minecraft/sounds/mob/zombie", "minecraft/lang", "icons",
      "minecraft/textures/block",      "realms/textures/gui"};
  std::mt19937_64 rng(42);
  std::map<std::string, std::pair<std::string, uint64_t>> entries;
  size_t approx = 16;
  for (size_t i = 0; approx < target_bytes; ++i) {
    // The counter makes each name unique: i = 7 gives "minecraft/sounds/mob/zombie/file_7.ogg".
    // Without it emplace would silently drop repeats while approx still grew.
    std::string name = std::string(kDirs[i % 6]) + "/file_" + std::to_string(i) + ".ogg";
    char hash[41];
    for (int k = 0; k < 40; ++k) hash[k] = "0123456789abcdef"[rng() % 16];
    hash[40] = 0;
    uint64_t size = rng() % 5000000;
    // Estimates one entry as its name, 40 hash digits and 40 bytes for the rest. With a
    // seven-digit size the rest is really 35 bytes, separator included, so the document ends a few
    // percent below the target.
    approx += name.size() + 40 + 40;
    entries.emplace(std::move(name), std::make_pair(std::string(hash), size));
  }
  std::string out = "{\"objects\": {";
  bool first = true;
  for (const auto& [name, v] : entries) {
    if (!first) out += ", ";
    first = false;
    out += "\"" + name + "\": {\"hash\": \"" + v.first +
           "\", \"size\": " + std::to_string(v.second) + "}";
  }
  out += "}}";
  return out;
}

// Marks a size not yet read. Generated sizes stay below 5,000,000, so none can equal it.
constexpr uint64_t kUnset = ~uint64_t{0};

// The same records, filled by simdjson; fails like ours on a missing or mistyped field.
template <class Index>
bool read_with_simdjson(const std::filesystem::path& path, Index& index) {
  // simdjson reads in blocks past the end of the text, so the file is loaded into a string with
  // the padding it needs. The string and the parser must both outlive doc, which walks over their
  // buffers. Each get returns an error code, and a nonzero one means failure.
  simdjson::padded_string json;
  if (simdjson::padded_string::load(path.string()).get(json)) return false;
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(json).get(doc)) return false;
  simdjson::ondemand::object root;
  if (doc.get_object().get(root)) return false;
  bool have_objects = false;
  // On demand means one forward pass: values are parsed as the loop reaches them, and unknown
  // members are skipped when it advances. The views it hands out point into parser buffers, so
  // names and hashes are copied into std::string.
  for (auto field : root) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return false;
    if (key == "objects") {
      simdjson::ondemand::object objects;
      if (field.value().get_object().get(objects)) return false;
      for (auto member : objects) {
        std::string_view name;
        if (member.unescaped_key().get(name)) return false;
        simdjson::ondemand::object fields;
        if (member.value().get_object().get(fields)) return false;
        Asset asset;
        asset.size = kUnset;
        bool have_hash = false;
        for (auto f : fields) {
          std::string_view k;
          if (f.unescaped_key().get(k)) return false;
          if (k == "hash") {
            std::string_view hash;
            if (f.value().get_string().get(hash)) return false;
            asset.hash = hash;
            have_hash = true;
          } else if (k == "size") {
            if (f.value().get_uint64().get(asset.size)) return false;
          }
        }
        // Fields may come in either order, so completeness can be judged only after the loop.
        if (!have_hash || asset.size == kUnset) return false;
        put(index, name, std::move(asset));
      }
      have_objects = true;
    } else if (key == "map_to_resources") {
      if (field.value().get_bool().get(index.map_to_resources)) return false;
    } else if (key == "virtual") {
      if (field.value().get_bool().get(index.is_virtual)) return false;
    }
  }
  // An empty "objects" is a success with no entries; a missing one is a failure.
  return have_objects;
}

// Reads the whole file, then parses it, and assigns index only after success, so a failed read
// leaves it unchanged. The profiler pattern in the usage text matches this function's name, so
// renaming it means changing that too.
template <class Index>
bool read_with_vantor(const std::filesystem::path& path, Index& index) {
  auto read = vantor::platform::read_file_capped(path, kReadCap);
  if (!read) {
    std::fprintf(stderr, "read failed: %s\n", read.error().full_text().c_str());
    return false;
  }
  auto parsed = vantor::records::read_json_document<Index>(read->bytes);
  if (!parsed) {
    std::fprintf(stderr, "parse failed: %s\n", parsed.error().full_text().c_str());
    return false;
  }
  index = std::move(*parsed);
  return true;
}

// The field is passed with its colon and must start the line. strtol skips the blanks and stops at
// the unit, so "VmRSS:   5120 kB" gives 5120. Returns -1 when no line matches.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0)
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
  return -1;
}

// In a fresh process: reads the file with one reader and prints the growth of the peak
// resident set over the resident set before, in KiB.
int peak_mode(const std::string& reader, const std::filesystem::path& path) {
  // VmHWM is the highest resident size over the whole life of the process and never falls, so this
  // needs a process that has done nothing else. With 4,000 KiB resident before and a peak of
  // 90,000, it prints 86,000.
  const long before = status_kib("VmRSS:");
  AssetIndex index;
  const bool ok =
      reader == "simdjson" ? read_with_simdjson(path, index) : read_with_vantor(path, index);
  if (!ok) return 1;
  // The growth must stay first, since peak_of scans only the first number.
  std::printf("%ld %zu\n", status_kib("VmHWM:") - before, index.objects.size());
  return 0;
}

std::filesystem::path write_document(const std::filesystem::path& dir, const char* name,
                                     size_t bytes) {
  auto path = dir / name;
  std::string doc = generate(bytes);
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is handed to a reader.
  std::ofstream(path, std::ios::binary).write(doc.data(), static_cast<std::streamsize>(doc.size()));
  return path;
}

// Runs this executable again in --peak mode. The link is resolved here because /proc/self/exe
// inside the shell that popen starts would name another program. A child that fails prints nothing
// to standard output, which gives -1.
long peak_of(const char* reader, const std::filesystem::path& path) {
  const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --peak " + std::string(reader) + " '" + path.string() + "'";
  long kib = -1;
  if (FILE* p = popen(command.c_str(), "r")) {
    if (std::fscanf(p, "%ld", &kib) != 1) kib = -1;
    pclose(p);
  }
  return kib;
}

// Reads the file into `Index` with each reader, in pairs after one warm-up pair; `count` and
// `reference_count` get the objects each side read.
template <class Index>
bench::Pairs pair_up(const std::filesystem::path& path, size_t pairs, size_t& count,
                     size_t& reference_count) {
  bench::Pairs result;
  auto run_ours = [&] {
    return bench::measure_in_process([&] {
      // The index lives inside the measured function, so freeing the records counts towards the
      // cost on both sides.
      Index index;
      if (!read_with_vantor(path, index)) std::exit(1);
      count = object_count(index);
    });
  };
  auto run_reference = [&] {
    return bench::measure_in_process([&] {
      Index index;
      if (!read_with_simdjson(path, index)) {
        std::fprintf(stderr, "simdjson could not read the document\n");
        std::exit(1);
      }
      reference_count = object_count(index);
    });
  };
  // Goes one past pairs because run 0 is dropped: 15 pairs take 16 runs. The recorded ones start
  // with run 1, so simdjson goes first in 8 of them and vantor in 7.
  for (size_t run = 0; run <= pairs; ++run) {
    // Each side goes first in every other pair, so neither always inherits the other's
    // freed memory.
    bench::Cost ours, reference;
    if (run % 2 == 0) {
      ours = run_ours();
      reference = run_reference();
    } else {
      reference = run_reference();
      ours = run_ours();
    }
    if (run > 0) result.add(ours, reference);  // the first pair warms the caches
  }
  return result;
}

}  // namespace

// Runs one reader with no pairing or warm-up, so that a profile holds only its work. Each pass
// starts with an empty index and destroys it; the printed count is the last pass's.
template <class Index>
int repeat_reads(bool simdjson_side, const std::filesystem::path& path, size_t times) {
  size_t count = 0;
  for (size_t i = 0; i < times; ++i) {
    Index index;
    if (!(simdjson_side ? read_with_simdjson(path, index) : read_with_vantor(path, index)))
      return 1;
    count = object_count(index);
  }
  std::printf("%zu objects, read %zu times\n", count, times);
  return 0;
}

int main(int argc, char** argv) {
  // The mode peak_of starts in its child process; it has to be handled before anything else here
  // allocates memory or writes documents.
  if (argc == 4 && std::string_view(argv[1]) == "--peak") return peak_mode(argv[2], argv[3]);
  if (argc >= 5 && std::string_view(argv[1]) == "--repeat") {
    const std::string_view reader = argv[2], shape = argv[3];
    if ((reader != "vantor" && reader != "simdjson") || (shape != "map" && shape != "flat")) {
      std::fprintf(stderr, "usage: json_bench --repeat vantor|simdjson map|flat N\n");
      return 2;
    }
    const size_t times = std::strtoul(argv[4], nullptr, 10);
    const size_t size_mb = bench::option(argc, argv, "--size-mb", 5);
    // The process id keeps benchmarks running at the same time out of each other's files.
    auto dir =
        std::filesystem::temp_directory_path() / ("vantor-json-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto path = write_document(dir, "asset-index.json", size_mb * 1000 * 1000);
    // The shape is a template argument, so the run-time choice needs both instantiations.
    const int status = shape == "map" ? repeat_reads<AssetIndex>(reader == "simdjson", path, times)
                                      : repeat_reads<FlatIndex>(reader == "simdjson", path, times);
    std::filesystem::remove_all(dir);
    return status;
  }
  const size_t size_mb = bench::option(argc, argv, "--size-mb", 5);
  // At least one pair is recorded, since the medians printed later need a sample.
  const size_t pairs = std::max<size_t>(1, bench::option(argc, argv, "--pairs", 15));
  const size_t peak_mb = bench::option(argc, argv, "--peak-mb", 50);
  auto dir =
      std::filesystem::temp_directory_path() / ("vantor-json-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto path = write_document(dir, "asset-index.json", size_mb * 1000 * 1000);
  const uintmax_t bytes = std::filesystem::file_size(path);

  bench::print_machine();
  size_t count = 0, reference_count = 0;
  const bench::Pairs result = pair_up<AssetIndex>(path, pairs, count, reference_count);
  // Timings mean little if the readers did different work, so equal object counts are required
  // before any result is printed.
  if (count != reference_count) {
    std::fprintf(stderr, "the readers disagree: %zu against %zu objects\n", count, reference_count);
    return 1;
  }
  std::printf("asset index: %.1f MB, %zu objects, read from the file into records and released\n",
              static_cast<double>(bytes) / 1e6, count);
  result.print(("vantor read_json_document against simdjson " +
                std::to_string(simdjson::SIMDJSON_VERSION_MAJOR) + "." +
                std::to_string(simdjson::SIMDJSON_VERSION_MINOR) + " on demand")
                   .c_str(),
               "vantor", "simdjson", 0.95, 0);
  // Repeats the comparison on the same file without the cost of the map, which both sides share
  // and which narrows the ratio between the parsers.
  size_t flat_count = 0, flat_reference_count = 0;
  const bench::Pairs flat = pair_up<FlatIndex>(path, pairs, flat_count, flat_reference_count);
  if (flat_count != count || flat_reference_count != count) {
    std::fprintf(stderr, "the flat readers disagree: %zu and %zu against %zu objects\n", flat_count,
                 flat_reference_count, count);
    return 1;
  }
  flat.print("the readers alone, into a flat vector in document order", "vantor", "simdjson", 1.0,
             0);

  const auto large = write_document(dir, "large-index.json", peak_mb * 1000 * 1000);
  const long ours_peak = peak_of("vantor", large);
  const long reference_peak = peak_of("simdjson", large);
  std::printf(
      "peak memory growth reading %.1f MB: vantor %.1f MiB, simdjson %.1f MiB (goal: "
      "vantor below simdjson)\n",
      static_cast<double>(std::filesystem::file_size(large)) / 1e6, ours_peak / 1024.0,
      reference_peak / 1024.0);
  bench::print_goal("peak memory reading the large document", "ratio to simdjson",
                    reference_peak > 0 ? static_cast<double>(ours_peak) / reference_peak : 0, 1.0);

  // Secondary: Python's json.load, timed inside the interpreter (start-up excluded).
  std::string script =
      "import json,sys,time,platform\n"
      "best=1e9\n"
      "for _ in range(" +
      std::to_string(pairs) +
      "):\n"
      "  t=time.perf_counter()\n"
      "  json.load(open(sys.argv[1]))\n"
      "  best=min(best,time.perf_counter()-t)\n"
      "print(best, platform.python_implementation(), platform.python_version())\n";
  auto script_path = dir / "load.py";
  std::ofstream(script_path) << script;
  std::string command = "python3 '" + script_path.string() + "' '" + path.string() + "'";
  double python = -1;
  char implementation[64] = "", version[64] = "";
  if (FILE* p = popen(command.c_str(), "r")) {
    // All three fields must arrive, otherwise the time goes back to -1 and the figure is reported
    // as unavailable. The width 63 leaves room for the terminator in the 64-byte arrays.
    if (std::fscanf(p, "%lf %63s %63s", &python, implementation, version) != 3) python = -1;
    pclose(p);
  }
  // Safe to delete only now: pclose has waited for the interpreter, which was the last reader of
  // the directory.
  std::filesystem::remove_all(dir);
  if (python > 0) {
    std::printf("secondary: %s %s json.load best of %zu %.2f ms; vantor median %.2f ms\n",
                implementation, version, pairs, python * 1000, result.ours_wall().median * 1000);
  } else {
    std::printf("secondary: python3 json.load unavailable\n");
  }
  return 0;
}
