#pragma once

// A secure WebSocket relay on loopback with the test certificate, for the relay bridge's
// tests: it echoes binary messages, or misbehaves in one chosen way.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantor::test {

enum class RelayBehaviour {
  Echo,                  // sub-protocol norvale-relay-v1; every binary message sent back
  NoSubprotocol,         // upgrades without naming a sub-protocol
  WrongCaseSubprotocol,  // names "Norvale-Relay-V1"
  NoUpgrade,             // finishes TLS, never answers the upgrade request
  TextFrame,             // upgrades, then sends one text message
  Silent,                // upgrades, then never reads: no pong, no data
  CloseAfterData,        // upgrades, sends "last words" and a Close message, then holds the
                         // connection open without reading
  OversizedHeader,       // upgrades, sends a frame header announcing 2^63 - 1 bytes, then
                         // holds the connection open without reading
  OldTls,                // echoes, but speaks nothing newer than TLS 1.1
  Scripted,              // upgrades, writes the given pieces past the WebSocket layer, each
                         // in a write of its own some time after the last, then echoes
  ScriptedRawUpgrade,    // writes its upgrade answer itself, in one write with the first
                         // piece, then the others as Scripted does, and holds the connection
};

class FakeRelay {
 public:
  struct Stats {
    size_t accepted = 0;  // TCP connections
    size_t upgrades = 0;
    size_t pings = 0;
    size_t ended = 0;  // sessions whose reading ended (close, end of stream, error)
    std::vector<size_t> message_sizes;  // binary messages received, in order
    std::string received;               // their bytes, in order
    std::string requested_protocol;     // Sec-WebSocket-Protocol of the last request
    std::vector<std::string> pongs;     // the payloads of the pongs received, in order
  };

  explicit FakeRelay(RelayBehaviour behaviour, std::vector<std::string> pieces = {});
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  uint16_t port() const;
  Stats stats() const;
  // Waits until `done` holds for the stats, at most `limit`; false when it never did.
  bool wait_until(const std::function<bool(const Stats&)>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantor::test
