/*
 * ssllib.cpp - OpenSSL (libcrypto and libssl) through dlopen at its first use.
 *
 * The SDK's login digests, the ONVIF wire, the OEMID cipher and the factory-record upload call
 * OpenSSL's functions by their own names. This library defines exactly those names and forwards each
 * call to the library loaded at the first one, so that an application linking it instead of OpenSSL
 * loads and binds neither library at its start (together a fifth of the symbols its loader bound).
 * A program that links OpenSSL itself ahead of this library (the device simulator) keeps OpenSSL's
 * own definitions: these are taken from the archive only for names still undefined.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace
{

/* The libraries' ABI names: the ones the development package links against. */
constexpr const char *kCryptoSoname = "libcrypto.so.3";
constexpr const char *kSslSoname = "libssl.so.3";

/* A library that cannot be loaded or lacks a function ends the program as the loader would have at
   its start had the library been linked: with the reason and status 127. Nothing can go on without
   the function asked for, and a null one would only crash later. */
[[noreturn]] void unavailable(const char *what, const char *why)
{
    std::fprintf(stderr, "OpenSSL is not available: %s: %s\n", what, why ? why : "unknown error");
    std::_Exit(127);
}

void *openLibrary(const char *soname)
{
    void *lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        unavailable(soname, ::dlerror());
    return lib;
}

void *crypto()
{
    static void *const lib = openLibrary(kCryptoSoname);
    return lib;
}

void *ssl()
{
    static void *const lib = openLibrary(kSslSoname);
    return lib;
}

template <class F> F resolve(void *lib, const char *name)
{
    auto f = reinterpret_cast<F>(::dlsym(lib, name));
    if (!f)
        unavailable(name, ::dlerror());
    return f;
}

} // namespace

extern "C" {

int CRYPTO_memcmp(const void *a, const void *b, size_t len)
{
    static const auto real = resolve<decltype(&::CRYPTO_memcmp)>(crypto(), "CRYPTO_memcmp");
    return real(a, b, len);
}

void ERR_clear_error(void)
{
    static const auto real = resolve<decltype(&::ERR_clear_error)>(crypto(), "ERR_clear_error");
    real();
}

void ERR_error_string_n(unsigned long e, char *buf, size_t len)
{
    static const auto real = resolve<decltype(&::ERR_error_string_n)>(crypto(), "ERR_error_string_n");
    real(e, buf, len);
}

unsigned long ERR_get_error(void)
{
    static const auto real = resolve<decltype(&::ERR_get_error)>(crypto(), "ERR_get_error");
    return real();
}

int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type,
               ENGINE *impl)
{
    static const auto real = resolve<decltype(&::EVP_Digest)>(crypto(), "EVP_Digest");
    return real(data, count, md, size, type, impl);
}

int EVP_DigestFinal_ex(EVP_MD_CTX *ctx, unsigned char *md, unsigned int *s)
{
    static const auto real = resolve<decltype(&::EVP_DigestFinal_ex)>(crypto(), "EVP_DigestFinal_ex");
    return real(ctx, md, s);
}

int EVP_DigestInit_ex(EVP_MD_CTX *ctx, const EVP_MD *type, ENGINE *impl)
{
    static const auto real = resolve<decltype(&::EVP_DigestInit_ex)>(crypto(), "EVP_DigestInit_ex");
    return real(ctx, type, impl);
}

int EVP_DigestUpdate(EVP_MD_CTX *ctx, const void *d, size_t cnt)
{
    static const auto real = resolve<decltype(&::EVP_DigestUpdate)>(crypto(), "EVP_DigestUpdate");
    return real(ctx, d, cnt);
}

int EVP_EncodeBlock(unsigned char *t, const unsigned char *f, int n)
{
    static const auto real = resolve<decltype(&::EVP_EncodeBlock)>(crypto(), "EVP_EncodeBlock");
    return real(t, f, n);
}

void EVP_MD_CTX_free(EVP_MD_CTX *ctx)
{
    static const auto real = resolve<decltype(&::EVP_MD_CTX_free)>(crypto(), "EVP_MD_CTX_free");
    real(ctx);
}

EVP_MD_CTX *EVP_MD_CTX_new(void)
{
    static const auto real = resolve<decltype(&::EVP_MD_CTX_new)>(crypto(), "EVP_MD_CTX_new");
    return real();
}

const EVP_MD *EVP_md5(void)
{
    static const auto real = resolve<decltype(&::EVP_md5)>(crypto(), "EVP_md5");
    return real();
}

const EVP_MD *EVP_sha256(void)
{
    static const auto real = resolve<decltype(&::EVP_sha256)>(crypto(), "EVP_sha256");
    return real();
}

unsigned char *HMAC(const EVP_MD *md, const void *key, int keyLen, const unsigned char *data, size_t dataLen,
                    unsigned char *out, unsigned int *outLen)
{
    static const auto real = resolve<decltype(&::HMAC)>(crypto(), "HMAC");
    return real(md, key, keyLen, data, dataLen, out, outLen);
}

int PKCS5_PBKDF2_HMAC(const char *pass, int passLen, const unsigned char *salt, int saltLen, int iter,
                      const EVP_MD *digest, int keyLen, unsigned char *out)
{
    static const auto real = resolve<decltype(&::PKCS5_PBKDF2_HMAC)>(crypto(), "PKCS5_PBKDF2_HMAC");
    return real(pass, passLen, salt, saltLen, iter, digest, keyLen, out);
}

int RAND_bytes(unsigned char *buf, int num)
{
    static const auto real = resolve<decltype(&::RAND_bytes)>(crypto(), "RAND_bytes");
    return real(buf, num);
}

unsigned char *SHA1(const unsigned char *d, size_t n, unsigned char *md)
{
    static const auto real = resolve<decltype(&::SHA1)>(crypto(), "SHA1");
    return real(d, n, md);
}

int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *param, const char *ip)
{
    static const auto real =
        resolve<decltype(&::X509_VERIFY_PARAM_set1_ip_asc)>(crypto(), "X509_VERIFY_PARAM_set1_ip_asc");
    return real(param, ip);
}

int X509_check_host(X509 *x, const char *chk, size_t chkLen, unsigned int flags, char **peer)
{
    static const auto real = resolve<decltype(&::X509_check_host)>(crypto(), "X509_check_host");
    return real(x, chk, chkLen, flags, peer);
}

int X509_check_ip_asc(X509 *x, const char *ip, unsigned int flags)
{
    static const auto real = resolve<decltype(&::X509_check_ip_asc)>(crypto(), "X509_check_ip_asc");
    return real(x, ip, flags);
}

const char *X509_verify_cert_error_string(long n)
{
    static const auto real =
        resolve<decltype(&::X509_verify_cert_error_string)>(crypto(), "X509_verify_cert_error_string");
    return real(n);
}

int OPENSSL_init_ssl(uint64_t opts, const OPENSSL_INIT_SETTINGS *settings)
{
    static const auto real = resolve<decltype(&::OPENSSL_init_ssl)>(ssl(), "OPENSSL_init_ssl");
    return real(opts, settings);
}

long SSL_CTX_ctrl(SSL_CTX *ctx, int cmd, long larg, void *parg)
{
    static const auto real = resolve<decltype(&::SSL_CTX_ctrl)>(ssl(), "SSL_CTX_ctrl");
    return real(ctx, cmd, larg, parg);
}

void SSL_CTX_free(SSL_CTX *ctx)
{
    static const auto real = resolve<decltype(&::SSL_CTX_free)>(ssl(), "SSL_CTX_free");
    real(ctx);
}

int SSL_CTX_load_verify_locations(SSL_CTX *ctx, const char *file, const char *path)
{
    static const auto real =
        resolve<decltype(&::SSL_CTX_load_verify_locations)>(ssl(), "SSL_CTX_load_verify_locations");
    return real(ctx, file, path);
}

SSL_CTX *SSL_CTX_new(const SSL_METHOD *method)
{
    static const auto real = resolve<decltype(&::SSL_CTX_new)>(ssl(), "SSL_CTX_new");
    return real(method);
}

void SSL_CTX_sess_set_new_cb(SSL_CTX *ctx, int (*cb)(SSL *, SSL_SESSION *))
{
    static const auto real = resolve<decltype(&::SSL_CTX_sess_set_new_cb)>(ssl(), "SSL_CTX_sess_set_new_cb");
    real(ctx, cb);
}

int SSL_CTX_set_default_verify_paths(SSL_CTX *ctx)
{
    static const auto real =
        resolve<decltype(&::SSL_CTX_set_default_verify_paths)>(ssl(), "SSL_CTX_set_default_verify_paths");
    return real(ctx);
}

void SSL_CTX_set_verify(SSL_CTX *ctx, int mode, SSL_verify_cb cb)
{
    static const auto real = resolve<decltype(&::SSL_CTX_set_verify)>(ssl(), "SSL_CTX_set_verify");
    real(ctx, mode, cb);
}

void SSL_SESSION_free(SSL_SESSION *s)
{
    static const auto real = resolve<decltype(&::SSL_SESSION_free)>(ssl(), "SSL_SESSION_free");
    real(s);
}

int SSL_SESSION_is_resumable(const SSL_SESSION *s)
{
    static const auto real =
        resolve<decltype(&::SSL_SESSION_is_resumable)>(ssl(), "SSL_SESSION_is_resumable");
    return real(s);
}

int SSL_connect(SSL *s)
{
    static const auto real = resolve<decltype(&::SSL_connect)>(ssl(), "SSL_connect");
    return real(s);
}

long SSL_ctrl(SSL *s, int cmd, long larg, void *parg)
{
    static const auto real = resolve<decltype(&::SSL_ctrl)>(ssl(), "SSL_ctrl");
    return real(s, cmd, larg, parg);
}

void SSL_free(SSL *s)
{
    static const auto real = resolve<decltype(&::SSL_free)>(ssl(), "SSL_free");
    real(s);
}

X509_VERIFY_PARAM *SSL_get0_param(SSL *s)
{
    static const auto real = resolve<decltype(&::SSL_get0_param)>(ssl(), "SSL_get0_param");
    return real(s);
}

X509 *SSL_get0_peer_certificate(const SSL *s)
{
    static const auto real =
        resolve<decltype(&::SSL_get0_peer_certificate)>(ssl(), "SSL_get0_peer_certificate");
    return real(s);
}

int SSL_get_error(const SSL *s, int ret)
{
    static const auto real = resolve<decltype(&::SSL_get_error)>(ssl(), "SSL_get_error");
    return real(s, ret);
}

void *SSL_get_ex_data(const SSL *s, int idx)
{
    static const auto real = resolve<decltype(&::SSL_get_ex_data)>(ssl(), "SSL_get_ex_data");
    return real(s, idx);
}

long SSL_get_verify_result(const SSL *s)
{
    static const auto real = resolve<decltype(&::SSL_get_verify_result)>(ssl(), "SSL_get_verify_result");
    return real(s);
}

SSL *SSL_new(SSL_CTX *ctx)
{
    static const auto real = resolve<decltype(&::SSL_new)>(ssl(), "SSL_new");
    return real(ctx);
}

int SSL_read(SSL *s, void *buf, int num)
{
    static const auto real = resolve<decltype(&::SSL_read)>(ssl(), "SSL_read");
    return real(s, buf, num);
}

int SSL_session_reused(const SSL *s)
{
    static const auto real = resolve<decltype(&::SSL_session_reused)>(ssl(), "SSL_session_reused");
    return real(s);
}

int SSL_set1_host(SSL *s, const char *host)
{
    static const auto real = resolve<decltype(&::SSL_set1_host)>(ssl(), "SSL_set1_host");
    return real(s, host);
}

int SSL_set_ex_data(SSL *s, int idx, void *data)
{
    static const auto real = resolve<decltype(&::SSL_set_ex_data)>(ssl(), "SSL_set_ex_data");
    return real(s, idx, data);
}

int SSL_set_fd(SSL *s, int fd)
{
    static const auto real = resolve<decltype(&::SSL_set_fd)>(ssl(), "SSL_set_fd");
    return real(s, fd);
}

int SSL_set_session(SSL *s, SSL_SESSION *session)
{
    static const auto real = resolve<decltype(&::SSL_set_session)>(ssl(), "SSL_set_session");
    return real(s, session);
}

int SSL_shutdown(SSL *s)
{
    static const auto real = resolve<decltype(&::SSL_shutdown)>(ssl(), "SSL_shutdown");
    return real(s);
}

int SSL_write(SSL *s, const void *buf, int num)
{
    static const auto real = resolve<decltype(&::SSL_write)>(ssl(), "SSL_write");
    return real(s, buf, num);
}

const SSL_METHOD *TLS_client_method(void)
{
    static const auto real = resolve<decltype(&::TLS_client_method)>(ssl(), "TLS_client_method");
    return real();
}

} // extern "C"
