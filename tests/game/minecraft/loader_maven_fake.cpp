/*
 * Makes one loopback server answer for three loader Maven hosts and builds HTTP clients whose
 * connections to those hosts, and on request to a game mirror's hosts, end at the test servers.
 */
#include "loader_maven_fake.h"

#include <stdexcept>

namespace vantor::test {

LoaderMavenFake::LoaderMavenFake() {
  for (const char* host : {"maven.fabricmc.net", "maven.minecraftforge.net", "maven.neoforged.net"})
    answer_as(host);
}

game::download::DownloadClient LoaderMavenFake::client(SharedCancelFlag cancel,
                                                       const FakeGameMirror* mirror) const {
  game::download::HttpTestOptions test;
  test.extra_ca_file = test_ca_file();
  if (mirror) test.connect_to = mirror->connect_to();
  // These are added after the mirror's entries, so one client reaches both servers.
  for (std::string& target : connect_to_added()) test.connect_to.push_back(std::move(target));
  auto client = game::download::shared_http_client(std::move(cancel), test);
  if (!client) throw std::runtime_error(client.error().full_text());
  client->attempts = 1;
  return *client;
}

}  // namespace vantor::test
