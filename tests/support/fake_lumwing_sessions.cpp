/*
 * Answers session and artifact requests from a table that tests fill. One handler takes any path
 * for GET and POST, records the request and looks up its method and raw target under mutex_, then
 * sends the answer after releasing the lock. Both hosts share one server and port, so the recorded
 * Host header tells them apart.
 */
#include "support/fake_lumwing_sessions.h"

#include <openssl/sha.h>

#include <algorithm>
#include <thread>

namespace vantor::test {

namespace {
// The query is part of the key, so "GET /a?x=1" and "GET /a" are separate entries.
std::string key_of(const std::string& method, const std::string& target) {
  return method + " " + target;
}
// Most significant byte first, as PNG stores integers: 13 becomes 00 00 00 0D.
void put_u32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xFF);
}
}  // namespace

FakeLumwingSessions::FakeLumwingSessions() {
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  https_.server().Get(".*", handler);
  https_.server().Post(".*", handler);
}

void FakeLumwingSessions::start() { https_.start(); }
void FakeLumwingSessions::stop() { https_.stop(); }

std::string FakeLumwingSessions::connect_to() const {
  return https_.connect_to(kSessionsLumwingHost);
}
std::string FakeLumwingSessions::artifact_connect_to() const {
  return https_.connect_to(kAgentArtifactHost);
}

void FakeLumwingSessions::set_answer(const std::string& method, const std::string& target,
                                     Answer answer) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer for the same key and serves repeated requests until replaced.
  answers_[key_of(method, target)] = std::move(answer);
}

std::vector<FakeLumwingSessions::Request> FakeLumwingSessions::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<FakeLumwingSessions::Request> FakeLumwingSessions::requests_to(
    const std::string& prefix) const {
  std::vector<Request> out;
  for (auto& r : requests())
    if (r.target.starts_with(prefix)) out.push_back(r);
  return out;
}

void FakeLumwingSessions::handle(const httplib::Request& req, httplib::Response& res) {
  Request recorded{req.method,
                   req.get_header_value("Host"),
                   req.target,
                   req.get_header_value("Accept"),
                   req.get_header_value("Content-Type"),
                   req.body};
  std::optional<Answer> answer;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(recorded);
    auto it = answers_.find(key_of(req.method, req.target));
    // Copied, so the answer stays intact while `hold` runs without the lock.
    if (it != answers_.end()) answer = it->second;
  }
  if (!answer) answer = Answer{404, "application/json", "{}"};
  if (answer->hold) answer->hold();
  res.status = answer->status;
  if (answer->trickle_bytes > 0) {
    res.set_content_provider(
        answer->body.size(), answer->content_type,
        [answer = *answer](size_t offset, size_t length, httplib::DataSink& sink) {
          std::this_thread::sleep_for(answer.trickle_every);
          const size_t n = std::min(length, answer.trickle_bytes);
          if (!sink.write(answer.body.data() + offset, n)) return false;
          if (answer.sent) *answer.sent += n;
          return true;
        });
    return;
  }
  // A 204 response carries no body.
  if (answer->status != 204) res.set_content(answer->body, answer->content_type.c_str());
}

std::string png_header(uint32_t width, uint32_t height) {
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // The chunk's data length: two four-byte sizes and the five bytes below.
  put_u32(out, 13);
  out += "IHDR";
  put_u32(out, width);
  put_u32(out, height);
  // The explicit length keeps the zero bytes, which would end a C string.
  out += std::string("\x08\x06\x00\x00\x00", 5);
  put_u32(out, 0);  // CRC, not checked by the launcher
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    // High half first, so 0x0F becomes "0f".
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace vantor::test
