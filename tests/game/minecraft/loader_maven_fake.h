#pragma once

// A loader's Maven repositories on one loopback server: files registered under their real
// URLs (a query included) for the loader hosts, and a log of every URL asked for.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "support/fake_game_mirror.h"
#include "support/fake_https_server.h"

namespace vantor::test {

class LoaderMavenFake {
 public:
  LoaderMavenFake();
  ~LoaderMavenFake();

  void serve(const std::string& url, std::string body);
  // Every URL asked for, in order, with its query.
  std::vector<std::string> requests() const;
  size_t request_count(const std::string& url) const;
  // The loader hosts here; with a mirror, the game maker's hosts go to the mirror.
  game::download::DownloadClient client(SharedCancelFlag cancel = make_cancel_flag(),
                                        const FakeGameMirror* mirror = nullptr) const;

 private:
  FakeHttpsServer server_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::vector<std::string> requests_;
};

}  // namespace vantor::test
