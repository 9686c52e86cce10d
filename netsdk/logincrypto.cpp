/*
 * logincrypto.cpp - the login's key derivation and proof, nonces, and the package digest.
 */
#include "wirebytes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cctype>

namespace netsdk
{
namespace proto
{

using namespace wire;

std::array<uint8_t, kDigestSize> loginKey(const std::string &password,
                                          const std::array<uint8_t, kSaltSize> &salt, uint32_t iterations)
{
    std::array<uint8_t, kDigestSize> out{};
    /* An empty password is legal; OpenSSL wants a non-null pointer for it. */
    static const char empty = 0;
    const char *pw = password.empty() ? &empty : password.data();
    if (PKCS5_PBKDF2_HMAC(pw, int(password.size()), salt.data(), int(salt.size()), int(iterations),
                          EVP_sha256(), int(out.size()), out.data()) != 1)
        out.fill(0);
    return out;
}

std::array<uint8_t, kDigestSize> loginProof(const std::array<uint8_t, kDigestSize> &key,
                                            const std::array<uint8_t, kNonceSize> &clientNonce,
                                            const std::array<uint8_t, kNonceSize> &deviceNonce,
                                            const std::string &mac, const std::string &user)
{
    static const char kLabel[] = "TLNP login 2";
    Bytes msg(kLabel, kLabel + sizeof kLabel - 1);
    msg.insert(msg.end(), clientNonce.begin(), clientNonce.end());
    msg.insert(msg.end(), deviceNonce.begin(), deviceNonce.end());
    std::string lower = mac;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    appendField(msg, lower, kMacField);
    msg.insert(msg.end(), user.begin(), user.end());
    std::array<uint8_t, kDigestSize> out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), int(key.size()), msg.data(), msg.size(), out.data(), &len);
    return out;
}

bool digestEqual(const uint8_t *a, const uint8_t *b)
{
    return CRYPTO_memcmp(a, b, kDigestSize) == 0;
}

bool makeNonce(uint8_t *nonce)
{
    return RAND_bytes(nonce, int(kNonceSize)) == 1;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX *>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX *>(ctx_));
}

void Sha256::update(const uint8_t *p, size_t n)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX *>(ctx_), p, n);
}

std::array<uint8_t, 32> Sha256::final()
{
    std::array<uint8_t, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX *>(ctx_), out.data(), &len);
    return out;
}

} // namespace proto
} // namespace netsdk
