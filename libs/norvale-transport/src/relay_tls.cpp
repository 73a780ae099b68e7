/*
 * Builds the client TLS contexts for relay connections: TLS 1.2 or later, the peer's certificate
 * verified, and trust taken from the embedded PEM bundle. Both public ways to a context go through
 * build_config, which fills a new store and hands it to the context. relay_tls_config does this
 * once per process and shares the outcome, while the detail variant builds a new context on each
 * call with a file's certificates added. Failures travel as Result errors carrying the TLS
 * library's text.
 */
#include "norvale_transport/relay_tls.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <boost/asio/ssl/context.hpp>
#include <mutex>
#include <string>

#include "trust_anchors.h"

namespace vantor::norvale_transport {

namespace {

namespace ssl = boost::asio::ssl;

std::string openssl_error_text() {
  // Takes the oldest queued error, usually the one nearest the cause, and drops the rest so that a
  // later failure does not report them.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown TLS library error";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// Adds every certificate of a PEM text to the store; gives how many were added.
Result<size_t> add_pem_certificates(X509_STORE* store, const void* data, size_t size) {
  BIO* bio = BIO_new_mem_buf(data, static_cast<int>(size));
  if (!bio) return fail("Could not read the trust anchors: " + openssl_error_text());
  size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    int ok = X509_STORE_add_cert(store, cert);
    // The store holds its own reference to an added certificate, so this one is dropped whether or
    // not the add worked.
    X509_free(cert);
    if (!ok) {
      BIO_free(bio);
      return fail("Could not add a trust anchor: " + openssl_error_text());
    }
    ++added;
  }
  // The loop ends on the end of the text, which the library records as an error.
  ERR_clear_error();
  BIO_free(bio);
  return added;
}

Result<std::shared_ptr<ssl::context>> build_config(const std::string* extra_pem) {
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    if (!SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION))
      return fail("Could not set the TLS versions: " + openssl_error_text());
    // A fresh store: nothing from the system's certificate directories is trusted.
    X509_STORE* store = X509_STORE_new();
    if (!store) return fail("Could not make the trust store: " + openssl_error_text());
    // The context owns the store from here and frees it, so the error returns below must not.
    SSL_CTX_set_cert_store(native, store);
    auto anchors = built_in_trust_anchors_pem();
    VANTOR_TRY(size_t count, add_pem_certificates(store, anchors.data(), anchors.size()));
    if (count == 0) return fail("The program carries no trust anchors");
    if (extra_pem)
      VANTOR_TRY_VOID(add_pem_certificates(store, extra_pem->data(), extra_pem->size()));
    context->set_verify_mode(ssl::verify_peer);
    return context;
  } catch (const std::exception& e) {
    return fail(std::string("Could not make the TLS configuration: ") + e.what());
  }
}

}  // namespace

Result<std::shared_ptr<ssl::context>> relay_tls_config() {
  static std::once_flag once;
  // A placeholder until call_once replaces it. A failed build is kept too: later calls get the
  // same error and nothing is retried.
  static Result<std::shared_ptr<ssl::context>> config = fail(std::string());
  std::call_once(once, [] { config = build_config(nullptr); });
  return config;
}

size_t built_in_trust_anchor_count() {
  X509_STORE* store = X509_STORE_new();
  if (!store) return 0;
  auto anchors = built_in_trust_anchors_pem();
  // A failure counts as 0, the same as an empty bundle.
  auto count = add_pem_certificates(store, anchors.data(), anchors.size());
  X509_STORE_free(store);
  return count ? *count : 0;
}

namespace detail {
Result<std::shared_ptr<ssl::context>> relay_tls_config_trusting(
    const std::filesystem::path& extra_ca_file) {
  std::string pem;
  {
    BIO* bio = BIO_new_file(extra_ca_file.c_str(), "rb");
    if (!bio) return fail("Could not read the extra CA file: " + openssl_error_text());
    char buffer[4096];
    int n = 0;
    while ((n = BIO_read(bio, buffer, sizeof buffer)) > 0)
      pem.append(buffer, static_cast<size_t>(n));
    BIO_free(bio);
  }
  return build_config(&pem);
}
}  // namespace detail

}  // namespace vantor::norvale_transport
