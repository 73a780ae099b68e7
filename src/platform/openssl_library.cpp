// OpenSSL's functions as the launcher calls them, forwarded to libcrypto and libssl opened on
// first use. Linking them maps and relocates about 24,000 relocations' worth of library before
// the first window, and a start needs neither before its first request, digest or random
// number. The opened libraries are the very ones libcurl loads, so certificates and contexts
// pass between our code and libcurl's connections as before.
//
// Only the launcher links these definitions (linked with --as-needed, so the libraries drop
// out of its links); the probe, the tests and the benchmarks link OpenSSL itself. A function
// the launcher starts to call is added here: a missing one links the library back, which the
// test on the launcher's links reports.
//
// Without the libraries every call fails the way the callers already handle an OpenSSL
// failure: no object, no digest, no random bytes, no connection. Wiping still wipes and a
// comparison never finds equal what it could not compare.
#define OPENSSL_SUPPRESS_DEPRECATED  // the SHA*_Init family is called as it is declared
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <cstring>

#include "platform/lazy_library.h"

namespace {

// One object stands for the whole library, so the forwards that name it share a single dlopen,
// done by whichever is called first. As a function-local static it is ready even when a forward is
// called while another source file's globals are being constructed. LazyLibrary has no destructor
// that closes the library, so the function pointers kept by the forwards stay valid until the
// process ends.
vantor::platform::LazyLibrary& crypto_library() {
  // The number in the soname stands for the binary interface. Where only a libcrypto with another
  // number is installed, dlopen finds nothing and the forwards give their failure values, rather
  // than calling functions that may not match the headers compiled in here.
  static vantor::platform::LazyLibrary library("libcrypto.so.3");
  // Returned by reference because a LazyLibrary cannot be copied: the once_flag and the handle
  // belong together.
  return library;
}
// libssl depends on libcrypto, so opening it brings libcrypto in as well, whichever of the two is
// asked for first. The dynamic loader reuses a library that is already loaded under the same
// soname, so an object made through crypto_library(), such as an X509_STORE, can be handed to a
// libssl function such as SSL_CTX_set_cert_store.
vantor::platform::LazyLibrary& ssl_library() {
  // A lookup through this handle also searches libcrypto, as a dependency, but a lookup through
  // crypto_library() does not search libssl. A libssl function forwarded with
  // VANTOR_CRYPTO_FORWARD would therefore compile and then give its failure value on every call,
  // as if the library were not installed.
  static vantor::platform::LazyLibrary library("libssl.so.3");
  return library;
}

// The arguments are the result type, name, failure value, parameter list and argument list; the
// last two keep their parentheses, so their commas do not split them. RAND_bytes, for example,
// becomes a function that looks up "RAND_bytes" on its first call, returns 0 if that gave null,
// and else returns real(out, size). The lookup goes through the library's handle, so it finds the
// library's function and not the definition of the same name made here.
#define VANTOR_CRYPTO_FORWARD(...) VANTOR_LAZY_FORWARD(crypto_library(), __VA_ARGS__)
// Takes no failure value, so a caller cannot tell that nothing happened. That suits functions
// whose object could not exist without the library: EVP_MD_CTX_free has nothing to release when
// EVP_MD_CTX_new returned null. A function that must fill a buffer or wipe one needs a body of its
// own, as OPENSSL_cleanse and ERR_error_string_n have.
#define VANTOR_CRYPTO_FORWARD_VOID(...) VANTOR_LAZY_FORWARD_VOID(crypto_library(), __VA_ARGS__)
// The failure value has to follow each function's own convention, since 0 is not an error
// everywhere. SSL_read and SSL_connect give -1, and SSL_get_error then gives SSL_ERROR_SSL, which
// callers take as the end of the connection; 0 would be SSL_ERROR_NONE, a success, and a "want
// read" code would make them try again for ever. Functions that return objects give null.
#define VANTOR_SSL_FORWARD(...) VANTOR_LAZY_FORWARD(ssl_library(), __VA_ARGS__)
// As the arguments pass through __VA_ARGS__, they are macro-expanded before the inner macro turns
// the name into a string. This holds for all four wrappers: a function whose name a header also
// defines as a plain macro would be looked up under the replacement, so such a name must be
// written out by hand.
#define VANTOR_SSL_FORWARD_VOID(...) VANTOR_LAZY_FORWARD_VOID(ssl_library(), __VA_ARGS__)

}  // namespace

extern "C" {

// ---- libcrypto: memory, comparison, errors
void OPENSSL_cleanse(void* pointer, size_t size) {
  // The static is set on the first call, and the language makes other threads wait for that. A
  // null result is kept too, so the choice between the library and the fallback is made once for
  // the run. decltype takes the type from OpenSSL's header, so a call that does not match the
  // declaration fails to compile.
  static auto* const real = crypto_library().function<decltype(OPENSSL_cleanse)>("OPENSSL_cleanse");
  if (real) return real(pointer, size);
  // Callers rely on the buffer being wiped and get no result to check, so doing nothing is not an
  // option here. Unlike a memset of a buffer that is not read again, explicit_bzero is not removed
  // by the optimizer.
  explicit_bzero(pointer, size);
}
// The function returns 0 for equal contents, so the failure value must be something else: with 0,
// two different digests would pass as equal whenever the library is absent. The 1 is returned for
// every input then, even for a size of 0, which the real function calls equal.
VANTOR_CRYPTO_FORWARD(int, CRYPTO_memcmp, 1, (const void* a, const void* b, size_t size),
                      (a, b, size))
VANTOR_CRYPTO_FORWARD_VOID(ERR_clear_error, (), ())
VANTOR_CRYPTO_FORWARD(unsigned long, ERR_get_error, 0, (), ())
VANTOR_CRYPTO_FORWARD(const char*, ERR_reason_error_string, nullptr, (unsigned long code), (code))
void ERR_error_string_n(unsigned long code, char* text, size_t size) {
  // Written out because the void macro would leave the caller's buffer as it was, and a caller
  // that prints the text afterwards would read uninitialized memory.
  static auto* const real =
      crypto_library().function<decltype(ERR_error_string_n)>("ERR_error_string_n");
  // The real function cuts the message to fit and ends it with a zero byte within size, so on both
  // paths a buffer of at least one byte holds a terminated string.
  if (real) return real(code, text, size);
  // With a size of 0 there is no byte to write to, not even for the terminator; otherwise the
  // caller gets an empty message.
  if (size > 0) text[0] = '\0';
}
// The real function returns 1 on success, so 0 reads as a failure. The buffer is then left
// untouched, with whatever it held before, so the result must be checked before the bytes serve as
// a key, nonce or token.
VANTOR_CRYPTO_FORWARD(int, RAND_bytes, 0, (unsigned char* out, int size), (out, size))

// ---- libcrypto: digests and signatures
VANTOR_CRYPTO_FORWARD(EVP_MD_CTX*, EVP_MD_CTX_new, nullptr, (), ())
VANTOR_CRYPTO_FORWARD_VOID(EVP_MD_CTX_free, (EVP_MD_CTX * context), (context))
VANTOR_CRYPTO_FORWARD(const EVP_MD*, EVP_sha1, nullptr, (), ())
VANTOR_CRYPTO_FORWARD(const EVP_MD*, EVP_sha256, nullptr, (), ())
VANTOR_CRYPTO_FORWARD(const EVP_MD*, EVP_blake2b512, nullptr, (), ())
VANTOR_CRYPTO_FORWARD(int, EVP_Digest, 0,
                      (const void* data, size_t size, unsigned char* out, unsigned int* out_size,
                       const EVP_MD* type, ENGINE* engine),
                      (data, size, out, out_size, type, engine))
VANTOR_CRYPTO_FORWARD(int, EVP_DigestInit_ex, 0,
                      (EVP_MD_CTX * context, const EVP_MD* type, ENGINE* engine),
                      (context, type, engine))
VANTOR_CRYPTO_FORWARD(int, EVP_DigestUpdate, 0,
                      (EVP_MD_CTX * context, const void* data, size_t size), (context, data, size))
VANTOR_CRYPTO_FORWARD(int, EVP_DigestFinal_ex, 0,
                      (EVP_MD_CTX * context, unsigned char* out, unsigned int* out_size),
                      (context, out, out_size))
VANTOR_CRYPTO_FORWARD(int, EVP_DigestVerifyInit, 0,
                      (EVP_MD_CTX * context, EVP_PKEY_CTX** key_context, const EVP_MD* type,
                       ENGINE* engine, EVP_PKEY* key),
                      (context, key_context, type, engine, key))
VANTOR_CRYPTO_FORWARD(int, EVP_DigestVerify, 0,
                      (EVP_MD_CTX * context, const unsigned char* signature, size_t signature_size,
                       const unsigned char* data, size_t size),
                      (context, signature, signature_size, data, size))
VANTOR_CRYPTO_FORWARD(EVP_PKEY*, EVP_PKEY_new_raw_public_key, nullptr,
                      (int type, ENGINE* engine, const unsigned char* key, size_t size),
                      (type, engine, key, size))
VANTOR_CRYPTO_FORWARD_VOID(EVP_PKEY_free, (EVP_PKEY * key), (key))
VANTOR_CRYPTO_FORWARD(int, SHA1_Init, 0, (SHA_CTX * context), (context))
VANTOR_CRYPTO_FORWARD(int, SHA1_Update, 0, (SHA_CTX * context, const void* data, size_t size),
                      (context, data, size))
VANTOR_CRYPTO_FORWARD(int, SHA1_Final, 0, (unsigned char* out, SHA_CTX* context), (out, context))
VANTOR_CRYPTO_FORWARD(int, SHA256_Init, 0, (SHA256_CTX * context), (context))
VANTOR_CRYPTO_FORWARD(int, SHA256_Update, 0, (SHA256_CTX * context, const void* data, size_t size),
                      (context, data, size))
VANTOR_CRYPTO_FORWARD(int, SHA256_Final, 0, (unsigned char* out, SHA256_CTX* context),
                      (out, context))
VANTOR_CRYPTO_FORWARD(unsigned char*, SHA256, nullptr,
                      (const unsigned char* data, size_t size, unsigned char* out),
                      (data, size, out))
VANTOR_CRYPTO_FORWARD(int, SHA512_Init, 0, (SHA512_CTX * context), (context))
VANTOR_CRYPTO_FORWARD(int, SHA512_Update, 0, (SHA512_CTX * context, const void* data, size_t size),
                      (context, data, size))
VANTOR_CRYPTO_FORWARD(int, SHA512_Final, 0, (unsigned char* out, SHA512_CTX* context),
                      (out, context))

// ---- libcrypto: I/O objects
VANTOR_CRYPTO_FORWARD(long, BIO_ctrl, 0, (BIO * bio, int command, long number, void* pointer),
                      (bio, command, number, pointer))
VANTOR_CRYPTO_FORWARD(size_t, BIO_ctrl_pending, 0, (BIO * bio), (bio))
VANTOR_CRYPTO_FORWARD(int, BIO_free, 0, (BIO * bio), (bio))
VANTOR_CRYPTO_FORWARD(int, BIO_new_bio_pair, 0,
                      (BIO * *first, size_t first_size, BIO** second, size_t second_size),
                      (first, first_size, second, second_size))
VANTOR_CRYPTO_FORWARD(BIO*, BIO_new_file, nullptr, (const char* path, const char* mode),
                      (path, mode))
VANTOR_CRYPTO_FORWARD(BIO*, BIO_new_mem_buf, nullptr, (const void* data, int size), (data, size))
VANTOR_CRYPTO_FORWARD(int, BIO_read, -1, (BIO * bio, void* out, int size), (bio, out, size))
VANTOR_CRYPTO_FORWARD(int, BIO_write, -1, (BIO * bio, const void* data, int size),
                      (bio, data, size))
VANTOR_CRYPTO_FORWARD(BIO*, BIO_new, nullptr, (const BIO_METHOD* method), (method))
VANTOR_CRYPTO_FORWARD(void*, BIO_get_data, nullptr, (BIO * bio), (bio))
VANTOR_CRYPTO_FORWARD_VOID(BIO_set_data, (BIO * bio, void* data), (bio, data))
VANTOR_CRYPTO_FORWARD_VOID(BIO_set_init, (BIO * bio, int init), (bio, init))
VANTOR_CRYPTO_FORWARD_VOID(BIO_set_flags, (BIO * bio, int flags), (bio, flags))
VANTOR_CRYPTO_FORWARD_VOID(BIO_clear_flags, (BIO * bio, int flags), (bio, flags))

// ---- libcrypto: I/O objects of our own kind
VANTOR_CRYPTO_FORWARD(int, BIO_get_new_index, -1, (), ())
VANTOR_CRYPTO_FORWARD(BIO_METHOD*, BIO_meth_new, nullptr, (int type, const char* name),
                      (type, name))
VANTOR_CRYPTO_FORWARD(int, BIO_meth_set_write, 0,
                      (BIO_METHOD * method, int (*write)(BIO*, const char*, int)), (method, write))
VANTOR_CRYPTO_FORWARD(int, BIO_meth_set_read, 0,
                      (BIO_METHOD * method, int (*read)(BIO*, char*, int)), (method, read))
VANTOR_CRYPTO_FORWARD(int, BIO_meth_set_ctrl, 0,
                      (BIO_METHOD * method, long (*ctrl)(BIO*, int, long, void*)), (method, ctrl))
VANTOR_CRYPTO_FORWARD(int, BIO_meth_set_create, 0, (BIO_METHOD * method, int (*create)(BIO*)),
                      (method, create))

// ---- libcrypto: certificates
VANTOR_CRYPTO_FORWARD(X509*, PEM_read_bio_X509, nullptr,
                      (BIO * bio, X509** out, pem_password_cb* password, void* user),
                      (bio, out, password, user))
VANTOR_CRYPTO_FORWARD_VOID(X509_free, (X509 * certificate), (certificate))
VANTOR_CRYPTO_FORWARD(X509_STORE*, X509_STORE_new, nullptr, (), ())
VANTOR_CRYPTO_FORWARD_VOID(X509_STORE_free, (X509_STORE * store), (store))
VANTOR_CRYPTO_FORWARD(int, X509_STORE_add_cert, 0, (X509_STORE * store, X509* certificate),
                      (store, certificate))
VANTOR_CRYPTO_FORWARD(int, X509_STORE_load_file, 0, (X509_STORE * store, const char* path),
                      (store, path))
VANTOR_CRYPTO_FORWARD(int, X509_STORE_load_path, 0, (X509_STORE * store, const char* path),
                      (store, path))
VANTOR_CRYPTO_FORWARD(int, X509_STORE_set_flags, 0, (X509_STORE * store, unsigned long flags),
                      (store, flags))
VANTOR_CRYPTO_FORWARD(int, X509_VERIFY_PARAM_set1_host, 0,
                      (X509_VERIFY_PARAM * param, const char* name, size_t size),
                      (param, name, size))
VANTOR_CRYPTO_FORWARD(int, X509_VERIFY_PARAM_set1_ip_asc, 0,
                      (X509_VERIFY_PARAM * param, const char* address), (param, address))
VANTOR_CRYPTO_FORWARD_VOID(X509_VERIFY_PARAM_set_hostflags,
                           (X509_VERIFY_PARAM * param, unsigned int flags), (param, flags))

// ---- libssl: contexts
VANTOR_SSL_FORWARD(const SSL_METHOD*, TLS_method, nullptr, (), ())
VANTOR_SSL_FORWARD(const SSL_METHOD*, TLS_client_method, nullptr, (), ())
VANTOR_SSL_FORWARD(const SSL_METHOD*, TLS_server_method, nullptr, (), ())
VANTOR_SSL_FORWARD(SSL_CTX*, SSL_CTX_new, nullptr, (const SSL_METHOD* method), (method))
VANTOR_SSL_FORWARD_VOID(SSL_CTX_free, (SSL_CTX * context), (context))
VANTOR_SSL_FORWARD(long, SSL_CTX_ctrl, 0,
                   (SSL_CTX * context, int command, long number, void* pointer),
                   (context, command, number, pointer))
VANTOR_SSL_FORWARD(uint64_t, SSL_CTX_set_options, 0, (SSL_CTX * context, uint64_t options),
                   (context, options))
VANTOR_SSL_FORWARD_VOID(SSL_CTX_set_verify, (SSL_CTX * context, int mode, SSL_verify_cb callback),
                        (context, mode, callback))
VANTOR_SSL_FORWARD(SSL_verify_cb, SSL_CTX_get_verify_callback, nullptr, (const SSL_CTX* context),
                   (context))
VANTOR_SSL_FORWARD(X509_STORE*, SSL_CTX_get_cert_store, nullptr, (const SSL_CTX* context),
                   (context))
VANTOR_SSL_FORWARD_VOID(SSL_CTX_set_cert_store, (SSL_CTX * context, X509_STORE* store),
                        (context, store))
VANTOR_SSL_FORWARD_VOID(SSL_CTX_set1_cert_store, (SSL_CTX * context, X509_STORE* store),
                        (context, store))
VANTOR_SSL_FORWARD(void*, SSL_CTX_get_default_passwd_cb_userdata, nullptr, (SSL_CTX * context),
                   (context))
VANTOR_SSL_FORWARD_VOID(SSL_CTX_set_default_passwd_cb_userdata, (SSL_CTX * context, void* user),
                        (context, user))
VANTOR_SSL_FORWARD(void*, SSL_CTX_get_ex_data, nullptr, (const SSL_CTX* context, int index),
                   (context, index))
VANTOR_SSL_FORWARD(int, SSL_CTX_set_ex_data, 0, (SSL_CTX * context, int index, void* data),
                   (context, index, data))

// ---- libssl: connections
VANTOR_SSL_FORWARD(SSL*, SSL_new, nullptr, (SSL_CTX * context), (context))
VANTOR_SSL_FORWARD_VOID(SSL_free, (SSL * ssl), (ssl))
VANTOR_SSL_FORWARD(long, SSL_ctrl, 0, (SSL * ssl, int command, long number, void* pointer),
                   (ssl, command, number, pointer))
VANTOR_SSL_FORWARD_VOID(SSL_set_bio, (SSL * ssl, BIO* read, BIO* write), (ssl, read, write))
VANTOR_SSL_FORWARD(X509_VERIFY_PARAM*, SSL_get0_param, nullptr, (SSL * ssl), (ssl))
VANTOR_SSL_FORWARD(void*, SSL_get_ex_data, nullptr, (const SSL* ssl, int index), (ssl, index))
VANTOR_SSL_FORWARD(int, SSL_set_ex_data, 0, (SSL * ssl, int index, void* data), (ssl, index, data))
VANTOR_SSL_FORWARD(int, SSL_accept, -1, (SSL * ssl), (ssl))
VANTOR_SSL_FORWARD(int, SSL_connect, -1, (SSL * ssl), (ssl))
VANTOR_SSL_FORWARD(int, SSL_do_handshake, -1, (SSL * ssl), (ssl))
VANTOR_SSL_FORWARD_VOID(SSL_set_connect_state, (SSL * ssl), (ssl))
VANTOR_SSL_FORWARD(int, SSL_has_pending, 0, (const SSL* ssl), (ssl))
VANTOR_SSL_FORWARD(int, SSL_read, -1, (SSL * ssl, void* out, int size), (ssl, out, size))
VANTOR_SSL_FORWARD(int, SSL_write, -1, (SSL * ssl, const void* data, int size), (ssl, data, size))
VANTOR_SSL_FORWARD(int, SSL_shutdown, -1, (SSL * ssl), (ssl))
VANTOR_SSL_FORWARD(int, SSL_get_shutdown, 0, (const SSL* ssl), (ssl))
VANTOR_SSL_FORWARD(int, SSL_get_error, SSL_ERROR_SSL, (const SSL* ssl, int result), (ssl, result))

}  // extern "C"
