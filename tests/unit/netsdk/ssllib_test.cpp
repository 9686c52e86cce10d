// OpenSSL through netsdk_ssllib: neither library is loaded with the program, libcrypto comes with the
// first digest and libssl with the first TLS call, and every forwarded function hands its arguments
// over in order (known answers). A process of its own, since any call before would have loaded them.
#include <gtest/gtest.h>
#include <link.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>

#include <cstring>
#include <string>

namespace
{

bool loaded(const char *name)
{
    struct Find {
        const char *name;
        bool found;
    } f{name, false};
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *p) {
            auto *f = static_cast<Find *>(p);
            if (info->dlpi_name && std::strstr(info->dlpi_name, f->name))
                f->found = true;
            return 0;
        },
        &f);
    return f.found;
}

std::string hex(const unsigned char *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

} // namespace

TEST(SslLib, LoadedAtTheFirstCallWithTheArgumentsInOrder)
{
    EXPECT_FALSE(loaded("libcrypto.so")) << "at start";
    EXPECT_FALSE(loaded("libssl.so")) << "at start";

    const unsigned char abc[] = {'a', 'b', 'c'};
    unsigned char md[EVP_MAX_MD_SIZE];
    EXPECT_EQ(hex(SHA1(abc, 3, md), 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_TRUE(loaded("libcrypto.so")) << "after the first digest";
    EXPECT_FALSE(loaded("libssl.so")) << "after the first digest";

    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(abc, 3, md, &size, EVP_md5(), nullptr), 1);
    EXPECT_EQ(hex(md, size), "900150983cd24fb0d6963f7d28e17f72");

    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "ab", 2), 1);
    ASSERT_EQ(EVP_DigestUpdate(ctx, "c", 1), 1);
    ASSERT_EQ(EVP_DigestFinal_ex(ctx, md, &size), 1);
    EVP_MD_CTX_free(ctx);
    EXPECT_EQ(hex(md, size), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const char fox[] = "The quick brown fox jumps over the lazy dog";
    ASSERT_NE(HMAC(EVP_sha256(), "key", 3, reinterpret_cast<const unsigned char *>(fox), std::strlen(fox), md,
                   &size),
              nullptr);
    EXPECT_EQ(hex(md, size), "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");

    const unsigned char salt[] = {'s', 'a', 'l', 't'};
    ASSERT_EQ(PKCS5_PBKDF2_HMAC("password", 8, salt, 4, 1, EVP_sha256(), 32, md), 1);
    EXPECT_EQ(hex(md, 32), "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b");

    unsigned char text[8] = {};
    EXPECT_EQ(EVP_EncodeBlock(text, abc, 3), 4);
    EXPECT_STREQ(reinterpret_cast<const char *>(text), "YWJj");
    EXPECT_EQ(CRYPTO_memcmp("abcd", "abce", 3), 0);
    EXPECT_NE(CRYPTO_memcmp("abcd", "abce", 4), 0);

    SSL_CTX *tls = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(tls, nullptr);
    EXPECT_TRUE(loaded("libssl.so")) << "after the first TLS call";
    EXPECT_EQ(SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION), 1);
    EXPECT_EQ(SSL_CTX_get_min_proto_version(tls), TLS1_2_VERSION);
    SSL *ssl = SSL_new(tls);
    ASSERT_NE(ssl, nullptr);
    EXPECT_EQ(SSL_set1_host(ssl, "example.test"), 1);
    SSL_free(ssl);
    SSL_CTX_free(tls);
}
