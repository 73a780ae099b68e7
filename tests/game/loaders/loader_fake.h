#pragma once

#include <fmt/format.h>

#include "core/cancel_flag.h"
#include "game/download/network_settings.h"
#include "support/fake_game_mirror.h"

namespace vantor::game::loaders::testing {

// The loaders' metadata hosts on one loopback server: documents are registered under their
// real URLs; anything else answers 404.
class FakeLoaderServices : public test::FakeGameMirror {
 public:
  static constexpr const char* kHosts[] = {"meta.fabricmc.net", "files.minecraftforge.net",
                                           "maven.minecraftforge.net", "maven.neoforged.net"};

  FakeLoaderServices() {
    for (const char* host : kHosts) answer_as(host);
  }

  // A download client that reaches only this server, with one attempt per request.
  download::DownloadClient client(SharedCancelFlag cancel = make_cancel_flag()) const {
    auto client = FakeGameMirror::client(std::move(cancel));
    client.attempts = 1;
    return client;
  }

  // A client for which every loader host refuses connections (nothing listens on port 1).
  static download::DownloadClient unreachable_client(SharedCancelFlag cancel = make_cancel_flag()) {
    download::HttpTestOptions options;
    options.extra_ca_file = test::test_ca_file();
    for (const char* host : kHosts)
      options.connect_to.push_back(fmt::format("{}=127.0.0.1:1", host));
    auto client = download::shared_http_client(std::move(cancel), options);
    if (!client) throw std::runtime_error(client.error().full_text());
    client->attempts = 1;
    return *client;
  }
};

}  // namespace vantor::game::loaders::testing
