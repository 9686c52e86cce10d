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

namespace
{

std::array<uint8_t, kDigestSize> hmacSha256(const uint8_t *key, size_t keyLen, const uint8_t *p, size_t n)
{
    std::array<uint8_t, kDigestSize> out{};
    unsigned int len = 0;
    HMAC(EVP_sha256(), key, int(keyLen), p, n, out.data(), &len);
    return out;
}

void appendLowerMac(Bytes &msg, const std::string &mac)
{
    std::string lower = mac;
    for (char &c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    appendField(msg, lower, kMacField);
}

} // namespace

std::array<uint8_t, kDigestSize> loginProof(const std::array<uint8_t, kDigestSize> &key,
                                            const std::array<uint8_t, kNonceSize> &clientNonce,
                                            const std::array<uint8_t, kNonceSize> &deviceNonce,
                                            const std::string &mac, const Endpoint &dialled,
                                            const std::string &user)
{
    static const char kLabel[] = "TLNP login 3";
    Bytes msg(kLabel, kLabel + sizeof kLabel - 1);
    msg.insert(msg.end(), clientNonce.begin(), clientNonce.end());
    msg.insert(msg.end(), deviceNonce.begin(), deviceNonce.end());
    appendLowerMac(msg, mac);
    msg.insert(msg.end(), dialled.address.begin(), dialled.address.end());
    msg.push_back(uint8_t(dialled.port));
    msg.push_back(uint8_t(dialled.port >> 8));
    msg.insert(msg.end(), user.begin(), user.end());
    return hmacSha256(key.data(), key.size(), msg.data(), msg.size());
}

std::array<uint8_t, kDigestSize> sessionKey(const std::array<uint8_t, kDigestSize> &key,
                                            const std::array<uint8_t, kNonceSize> &clientNonce,
                                            const std::array<uint8_t, kNonceSize> &deviceNonce,
                                            const std::string &mac, const std::string &user)
{
    /* HKDF (RFC 5869) with SHA-256, one block of output: extract with the nonces as salt, then
     * expand with the info and the counter 1. */
    Bytes salt(clientNonce.begin(), clientNonce.end());
    salt.insert(salt.end(), deviceNonce.begin(), deviceNonce.end());
    const auto prk = hmacSha256(salt.data(), salt.size(), key.data(), key.size());
    static const char kLabel[] = "TLNP session 3";
    Bytes info(kLabel, kLabel + sizeof kLabel - 1);
    appendLowerMac(info, mac);
    info.insert(info.end(), user.begin(), user.end());
    info.push_back(1);
    return hmacSha256(prk.data(), prk.size(), info.data(), info.size());
}

void FrameAuth::start(const std::array<uint8_t, kDigestSize> &sessionKey, Side side)
{
    key_ = sessionKey;
    side_ = side;
    sent_ = received_ = 0;
    active_ = true;
}

std::array<uint8_t, kTagSize> FrameAuth::tag(char direction, uint64_t count, const Header &h,
                                             const uint8_t *payload, size_t n) const
{
    uint8_t head[1 + 8 + kHeaderSize];
    head[0] = uint8_t(direction);
    for (int i = 0; i < 8; ++i)
        head[1 + i] = uint8_t(count >> (8 * i));
    encodeHeader(h, head + 9);
    Bytes msg(head, head + sizeof head);
    if (n)
        msg.insert(msg.end(), payload, payload + n);
    const auto full = hmacSha256(key_.data(), key_.size(), msg.data(), msg.size());
    std::array<uint8_t, kTagSize> out{};
    std::memcpy(out.data(), full.data(), kTagSize);
    return out;
}

void FrameAuth::seal(uint8_t *frame, size_t n)
{
    Header h;
    if (n < kHeaderSize || decodeHeader(frame, n, Transport::Tcp, h) != Result::Ok ||
        h.flags != kFlagTagged || n != kHeaderSize + h.length + kTagSize)
        return;
    const char direction = side_ == Side::Station ? 'C' : 'D';
    const auto t = tag(direction, sent_++, h, frame + kHeaderSize, h.length);
    std::memcpy(frame + kHeaderSize + h.length, t.data(), kTagSize);
}

bool FrameAuth::open(const Header &h, const uint8_t *payload, size_t n, const uint8_t *tagBytes)
{
    if (h.flags != kFlagTagged)
        return !tagRequired(h.type, h.status);
    if (!active_ || !tagBytes)
        return false;
    const char direction = side_ == Side::Station ? 'D' : 'C';
    const auto t = tag(direction, received_++, h, payload, n);
    return CRYPTO_memcmp(t.data(), tagBytes, kTagSize) == 0;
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
