#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

#include "core/error_chain.h"

namespace boost::asio::ssl {
class context;
}

namespace vantor::norvale_transport {

// The TLS client configuration of every relay connection of the process, built on first use:
// TLS 1.3 and 1.2, server certificates checked against the trust anchors built into the
// program (never the system's store), no client certificate, the library's default suites.
// Host names are checked per connection.
Result<std::shared_ptr<boost::asio::ssl::context>> relay_tls_config();

// How many anchors the built-in set holds.
size_t built_in_trust_anchor_count();

namespace detail {
// TEST ONLY: a configuration like relay_tls_config's that also trusts the CA certificates of
// `extra_ca_file`. Nothing in the launcher reaches it.
Result<std::shared_ptr<boost::asio::ssl::context>> relay_tls_config_trusting(
    const std::filesystem::path& extra_ca_file);
}  // namespace detail

}  // namespace vantor::norvale_transport
