// A stand-in for the companion project's command-line programs. One executable is installed
// under the companion's program names (norvale-prepare, norvale-client, norvale-launcher); it
// learns which one it is from the file name it runs as and does what the script beside it
// says, so a test decides exactly what "the companion" prints, writes and exits with.
//
// Script: `companion-script.json` in the program's own directory.
//
//   {
//     "journal": "/abs/journal.jsonl",      optional; default <program dir>/companion-journal.jsonl
//     "programs": {
//       "norvale-prepare": [ RULE, ... ],   rules are tried in order, the first match runs
//       "norvale-launcher": [ RULE, ... ]
//     }
//   }
//
//   RULE = {
//     "args": ["--check"],        optional: the arguments must begin with these words
//     "run": 2,                   optional: only the 2nd run of this program (1-based, as
//                                 counted in the journal before this run is added)
//     "journal_trees": ["${argv:2}"],  optional: directories whose files (path, size, SHA-256)
//                                 go into this run's journal line, read when the run starts
//     "steps": [ STEP, ... ],     optional, run in order
//     "exit": 0                   optional exit code, default 0
//   }
//
//   STEP, one member each:
//     {"stdout": "text"}  {"stderr": "text"}     written as given (no line feed added)
//     {"stdout_hex": "c3"}                        raw bytes, for text that is not UTF-8 or is
//                                                 split inside a character
//     {"progress": {...}}                         the object as one compact JSON line on stdout
//     {"fill_stdout": N}  {"fill_stderr": N}      N bytes of 'x'
//     {"write": {"path": P, "text": T}}           a file, parents created
//     {"mkdir": P}                                a directory with its parents
//     {"stdin_to": P}                             standard input, to its end, into a file
//                                                 (a client reading its session)
//     {"copy_program": P}                         this executable copied to P, mode 0755
//     {"copy_tree": {"from": P, "to": Q}}         a directory copied recursively
//     {"sleep_ms": N}
//     {"await_file": {"path": P, "contains": T}}  waits until the file holds the text (for
//                                                 a step that must follow the launcher's read)
//     {"grandchild": {"sleep_ms": N, "pid_file": P}}
//                                                 a forked process that sleeps (in the same
//                                                 process group); its pid is written to P
//                                                 before the script goes on
//     {"grandchild": {..., "escape": true}}       the sleeper is a great-grandchild in a
//                                                 session of its own (setsid), orphaned at
//                                                 once: its parent exits
//     {"relay": {"url": U, "send": T, "to": P}}   through the relay bridge named by
//                                                 VANTOR_NORVALE_WSS_BRIDGE: asks for U's
//                                                 listener, sends T there and writes as many
//                                                 bytes as came back to P
//
//   Every text of a step, a tree and the journal path may use ${arg:NAME} (the word after the
//   argument NAME), ${argv:N} (the Nth argument, 1-based), ${cwd}, ${dir} (the program's
//   directory) and ${env:NAME}; an unknown reference is an error.
//
// Journal: one JSON line per run, appended before the steps run:
//   {"program":NAME,"args":[...],"cwd":DIR,"env":{NAME:VALUE,...},
//    "trees":{DIR:[{"path":REL,"size":N,"sha256":HEX},...]}}
//
// A missing script exits 96, no matching rule 97, a broken script 98 (with the reason on
// standard error).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "game/download/verified_download.h"
#include "records/json_value.h"
#include "records/json_writer.h"

extern char** environ;

// The stand-in's own allocations at exit are no leak worth a report: a report would change
// what its callers see on standard error and its exit code.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

namespace fs = std::filesystem;
using vantor::records::JsonValue;
using vantor::records::JsonWriter;

constexpr int kNoScript = 96;
constexpr int kNoRule = 97;
constexpr int kBadScript = 98;
constexpr std::string_view kScriptName = "companion-script.json";
constexpr std::string_view kDefaultJournal = "companion-journal.jsonl";

struct ScriptError {
  std::string what;
};

struct Run {
  std::string name;
  fs::path dir;
  std::vector<std::string> args;
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string expand(const Run& run, const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    if (text.compare(i, 2, "${") != 0) {
      out += text[i++];
      continue;
    }
    size_t end = text.find('}', i);
    if (end == std::string::npos) throw ScriptError{"unclosed reference in " + text};
    std::string ref = text.substr(i + 2, end - i - 2);
    i = end + 1;
    if (ref == "cwd") {
      out += fs::current_path().string();
    } else if (ref == "dir") {
      out += run.dir.string();
    } else if (ref.starts_with("env:")) {
      const char* v = std::getenv(ref.c_str() + 4);
      out += v ? v : "";
    } else if (ref.starts_with("argv:")) {
      size_t n = std::stoul(ref.substr(5));
      if (n == 0 || n > run.args.size()) throw ScriptError{"no argument " + ref};
      out += run.args[n - 1];
    } else if (ref.starts_with("arg:")) {
      auto it = std::find(run.args.begin(), run.args.end(), ref.substr(4));
      if (it == run.args.end() || it + 1 == run.args.end()) throw ScriptError{"no value " + ref};
      out += *(it + 1);
    } else {
      throw ScriptError{"unknown reference " + ref};
    }
  }
  return out;
}

const std::string& text_of(const JsonValue& v, std::string_view what) {
  const std::string* s = v.as_string();
  if (!s) throw ScriptError{std::string(what) + " must be a string"};
  return *s;
}

const JsonValue& member(const JsonValue& v, std::string_view key) {
  const JsonValue* m = v.find(key);
  if (!m) throw ScriptError{"missing member " + std::string(key)};
  return *m;
}

uint64_t count_of(const JsonValue& v, std::string_view what) {
  auto n = v.as_u64();
  if (!n) throw ScriptError{std::string(what) + " must be a count"};
  return *n;
}

std::string sha256_hex(const std::string& bytes) {
  auto digest =
      vantor::game::download::RunningDigest::start(vantor::game::download::DigestKind::Sha256);
  vantor::game::download::update_digest(digest, bytes);
  return vantor::game::download::finish_digest_hex(digest);
}

void write_tree(JsonWriter& w, const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) files.push_back(it->path());
  }
  std::sort(files.begin(), files.end());
  w.begin_array();
  for (const auto& file : files) {
    std::string bytes = read_all(file);
    w.begin_object();
    w.key("path");
    w.string(fs::relative(file, root).generic_string());
    w.key("size");
    w.unsigned_integer(bytes.size());
    w.key("sha256");
    w.string(sha256_hex(bytes));
    w.end_object();
  }
  w.end_array();
}

size_t runs_so_far(const fs::path& journal, const std::string& name) {
  std::ifstream in(journal);
  std::string line;
  size_t count = 0;
  while (std::getline(in, line)) {
    auto entry = vantor::records::read_json_value(line);
    if (!entry) continue;
    const JsonValue* program = entry->find("program");
    if (program && program->as_string() && *program->as_string() == name) ++count;
  }
  return count;
}

void append_journal(const Run& run, const fs::path& journal, const JsonValue& rule) {
  JsonWriter w(JsonWriter::Layout::Compact);
  w.begin_object();
  w.key("program");
  w.string(run.name);
  w.key("args");
  w.begin_array();
  for (const auto& a : run.args) w.string(a);
  w.end_array();
  w.key("cwd");
  w.string(fs::current_path().string());
  w.key("env");
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  std::sort(env.begin(), env.end());
  w.begin_object();
  for (const auto& entry : env) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    w.key(entry.substr(0, eq));
    w.string(entry.substr(eq + 1));
  }
  w.end_object();
  w.key("trees");
  w.begin_object();
  if (const JsonValue* trees = rule.find("journal_trees"); trees && trees->as_array()) {
    for (const auto& t : *trees->as_array()) {
      std::string dir = expand(run, text_of(t, "journal_trees entry"));
      w.key(dir);
      write_tree(w, dir);
    }
  }
  w.end_object();
  w.end_object();
  std::string line = w.take() + "\n";
  if (journal.has_parent_path()) fs::create_directories(journal.parent_path());
  // One append of the whole line, so runs that overlap never interleave inside a line.
  FILE* f = std::fopen(journal.c_str(), "ab");
  if (!f) throw ScriptError{"cannot open the journal " + journal.string()};
  std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

bool rule_matches(const JsonValue& rule, const Run& run, size_t run_number) {
  if (const JsonValue* args = rule.find("args")) {
    const auto* words = args->as_array();
    if (!words) throw ScriptError{"args must be a list"};
    if (words->size() > run.args.size()) return false;
    for (size_t i = 0; i < words->size(); ++i) {
      if (text_of((*words)[i], "args entry") != run.args[i]) return false;
    }
  }
  if (const JsonValue* n = rule.find("run")) {
    if (count_of(*n, "run") != run_number) return false;
  }
  return true;
}

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      std::exit(kBadScript);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void fill(int fd, uint64_t count) {
  const std::string chunk(64 * 1024, 'x');
  while (count > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, chunk.size()));
    write_fd(fd, std::string_view(chunk).substr(0, n));
    count -= n;
  }
}

// A loopback connection to the port, or -1.
int connect_loopback(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n <= 0) throw ScriptError{"relay: write failed"};
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Reads until the peer closes, or until `want` bytes have come.
std::string receive(int fd, size_t want = SIZE_MAX) {
  std::string out;
  char buffer[4096];
  while (out.size() < want) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - out.size()));
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// The client's side of the relay bridge: one control request, then one connection.
std::string relay_exchange(const std::string& url, const std::string& bytes) {
  const char* value = std::getenv("VANTOR_NORVALE_WSS_BRIDGE");
  const std::string bridge = value ? value : "";
  const size_t colon = bridge.find(':');
  const size_t slash = bridge.find('/');
  if (colon == std::string::npos || slash == std::string::npos || slash < colon)
    throw ScriptError{"relay: no bridge in the environment"};
  const int control = connect_loopback(std::stoi(bridge.substr(colon + 1, slash - colon - 1)));
  if (control < 0) throw ScriptError{"relay: the bridge refused"};
  send_all(control, bridge.substr(slash + 1) + " " + url + "\n");
  const std::string answer = receive(control);
  ::close(control);
  const size_t port_at = answer.find(':');
  if (!answer.starts_with("127.0.0.1:") || !answer.ends_with("\n"))
    throw ScriptError{"relay: the bridge answered " + answer};
  const int connection = connect_loopback(std::stoi(answer.substr(port_at + 1)));
  if (connection < 0) throw ScriptError{"relay: the listener refused"};
  send_all(connection, bytes);
  std::string back = receive(connection, bytes.size());
  ::close(connection);
  return back;
}

void run_step(const Run& run, const JsonValue& step) {
  const auto* object = step.as_object();
  if (!object || object->size() != 1) throw ScriptError{"a step has exactly one member"};
  const auto& [kind, value] = object->members().front();
  if (kind == "stdout" || kind == "stderr") {
    write_fd(kind == "stdout" ? 1 : 2, expand(run, text_of(value, kind)));
  } else if (kind == "stdout_hex") {
    const std::string& hex = text_of(value, kind);
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    write_fd(1, bytes);
  } else if (kind == "await_file") {
    fs::path path = expand(run, text_of(member(value, "path"), "await_file.path"));
    const std::string want = expand(run, text_of(member(value, "contains"), "await_file.contains"));
    while (read_all(path).find(want) == std::string::npos) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } else if (kind == "progress") {
    JsonWriter w(JsonWriter::Layout::Compact);
    vantor::records::write_json_tree(w, value);
    write_fd(1, w.take() + "\n");
  } else if (kind == "fill_stdout" || kind == "fill_stderr") {
    fill(kind == "fill_stdout" ? 1 : 2, count_of(value, kind));
  } else if (kind == "write") {
    fs::path path = expand(run, text_of(member(value, "path"), "write.path"));
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        << expand(run, text_of(member(value, "text"), "write.text"));
  } else if (kind == "mkdir") {
    fs::create_directories(expand(run, text_of(value, kind)));
  } else if (kind == "stdin_to") {
    fs::path path = expand(run, text_of(value, kind));
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    const std::string input(std::istreambuf_iterator<char>(std::cin), {});
    std::ofstream(path, std::ios::binary) << input;
  } else if (kind == "copy_program") {
    fs::path to = expand(run, text_of(value, kind));
    if (to.has_parent_path()) fs::create_directories(to.parent_path());
    fs::copy_file(fs::read_symlink("/proc/self/exe"), to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
  } else if (kind == "copy_tree") {
    fs::path to = expand(run, text_of(member(value, "to"), "copy_tree.to"));
    fs::create_directories(to);
    fs::copy(expand(run, text_of(member(value, "from"), "copy_tree.from")), to,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  } else if (kind == "sleep_ms") {
    std::this_thread::sleep_for(std::chrono::milliseconds(count_of(value, kind)));
  } else if (kind == "grandchild") {
    uint64_t ms = count_of(member(value, "sleep_ms"), "grandchild.sleep_ms");
    std::string pid_file = expand(run, text_of(member(value, "pid_file"), "grandchild.pid_file"));
    const JsonValue* escape = value.find("escape");
    const bool escapes = escape && escape->as_bool().value_or(false);
    // The sleeper's pid comes back through a pipe, since an escaping one is not our child.
    int report[2];
    if (::pipe(report) != 0) throw ScriptError{"pipe failed"};
    pid_t pid = ::fork();
    if (pid < 0) throw ScriptError{"fork failed"};
    if (pid == 0) {
      ::close(report[0]);
      if (escapes) {
        ::setsid();
        if (::fork() != 0) ::_exit(0);
      }
      const pid_t sleeper = ::getpid();
      ssize_t ignored = ::write(report[1], &sleeper, sizeof sleeper);
      (void)ignored;
      ::close(report[1]);
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t sleeper = 0;
    ssize_t got = ::read(report[0], &sleeper, sizeof sleeper);
    ::close(report[0]);
    if (got != sizeof sleeper) throw ScriptError{"the grandchild did not start"};
    if (escapes) ::waitpid(pid, nullptr, 0);
    fs::path tmp = pid_file + ".tmp";
    std::ofstream(tmp) << sleeper;
    fs::rename(tmp, pid_file);
  } else if (kind == "relay") {
    const std::string back =
        relay_exchange(expand(run, text_of(member(value, "url"), "relay.url")),
                       expand(run, text_of(member(value, "send"), "relay.send")));
    fs::path to = expand(run, text_of(member(value, "to"), "relay.to"));
    if (to.has_parent_path()) fs::create_directories(to.parent_path());
    std::ofstream(to, std::ios::binary) << back;
  } else {
    throw ScriptError{"unknown step " + kind};
  }
}

int run_script(Run& run) {
  fs::path script_path = run.dir / kScriptName;
  if (!fs::is_regular_file(script_path)) {
    std::fprintf(stderr, "companion stand-in: no %s beside the program\n", kScriptName.data());
    return kNoScript;
  }
  auto script = vantor::records::read_json_value(read_all(script_path));
  if (!script) throw ScriptError{"the script is not JSON: " + script.error().full_text()};
  fs::path journal = run.dir / kDefaultJournal;
  if (const JsonValue* j = script->find("journal")) journal = expand(run, text_of(*j, "journal"));
  const JsonValue* programs = script->find("programs");
  const JsonValue* rules = programs ? programs->find(run.name) : nullptr;
  if (!rules || !rules->as_array()) {
    std::fprintf(stderr, "companion stand-in: no rules for %s\n", run.name.c_str());
    return kNoRule;
  }
  size_t run_number = runs_so_far(journal, run.name) + 1;
  for (const auto& rule : *rules->as_array()) {
    if (!rule_matches(rule, run, run_number)) continue;
    append_journal(run, journal, rule);
    if (const JsonValue* steps = rule.find("steps"); steps && steps->as_array()) {
      for (const auto& step : *steps->as_array()) run_step(run, step);
    }
    const JsonValue* code = rule.find("exit");
    return code ? static_cast<int>(count_of(*code, "exit")) : 0;
  }
  std::fprintf(stderr, "companion stand-in: no rule of %s matches\n", run.name.c_str());
  return kNoRule;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // The name it was started under wins over the file it resolves to, so a symbolic link named
  // after one of the programs works too.
  fs::path invoked = argc > 0 ? fs::path(argv[0]) : self;
  run.name = invoked.filename().string();
  run.dir = fs::absolute(invoked.has_parent_path() ? invoked : self, ec).parent_path();
  for (int i = 1; i < argc; ++i) run.args.emplace_back(argv[i]);
  try {
    int code = run_script(run);
    std::fflush(stdout);
    return code;
  } catch (const ScriptError& e) {
    std::fprintf(stderr, "companion stand-in: %s\n", e.what.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "companion stand-in: %s\n", e.what());
  }
  return kBadScript;
}
