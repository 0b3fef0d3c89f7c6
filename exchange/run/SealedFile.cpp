// Sealing and opening the encrypted patient file with OpenSSL; see SealedFile.h.
#include "exchange/run/SealedFile.h"

#include "core/base/Exceptions.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace velto {

namespace {

constexpr uint8_t kVersion = 1;
// scrypt's cost: 2^15 * 8 * 128 bytes = 32 MiB of memory per derivation, a fraction of a second.
constexpr uint8_t kLogN = 15, kR = 8, kP = 1;
constexpr size_t kSaltSize = 16, kNonceSize = 12, kKeySize = 32;
constexpr size_t kSaltAt = 12, kNonceAt = kSaltAt + kSaltSize;
static_assert(kNonceAt + kNonceSize == kSealedHeaderSize);

[[noreturn]] void Fail(const char* what) {
    const unsigned long code = ERR_get_error();
    char reason[256] = {};
    if (code) ERR_error_string_n(code, reason, sizeof reason);
    ERR_clear_error();
    throw Exception(std::string("The data cannot be encrypted: ") + what + (code ? std::string(" (") + reason + ")" : ""));
}

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }
unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }

// The key of the password and salt with the header's costs; false when they are not the ones
// this version writes (a hostile header must not make the program spend gigabytes: a later
// version that needs other costs says so by its version byte) or scrypt fails.
bool DeriveKey(const std::string& password, std::string_view salt, uint8_t logN, uint8_t r, uint8_t p,
               unsigned char* key) {
    if (logN != kLogN || r != kR || p != kP) return false;
    const uint64_t n = uint64_t{1} << logN;
    const uint64_t maxMemory = 2 * 128 * uint64_t{r} * n * p + (1u << 20);
    const int ok = EVP_PBE_scrypt(password.data(), password.size(), Bytes(salt), salt.size(), n, r, p, maxMemory, key,
                                  kKeySize);
    ERR_clear_error();
    return ok == 1;
}

}  // namespace

bool IsSealed(std::string_view bytes) { return bytes.substr(0, kSealedMagic.size()) == kSealedMagic; }

void Wipe(std::string& text) noexcept {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

std::string Seal(std::string_view plain, const std::string& password) {
    std::string header(kSealedMagic);
    header += static_cast<char>(kVersion);
    header += static_cast<char>(kLogN);
    header += static_cast<char>(kR);
    header += static_cast<char>(kP);
    std::string random(kSaltSize + kNonceSize, '\0');
    if (RAND_bytes(Bytes(random), static_cast<int>(random.size())) != 1) Fail("no random numbers");
    header += random;
    unsigned char key[kKeySize];
    struct TKeyWipe {
        unsigned char* Key;
        ~TKeyWipe() { OPENSSL_cleanse(Key, kKeySize); }
    } keyWipe{key};
    if (!DeriveKey(password, std::string_view(header).substr(kSaltAt, kSaltSize), kLogN, kR, kP, key))
        Fail("the key cannot be derived");

    TCipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context) Fail("no cipher");
    std::string sealed = header;
    sealed.resize(header.size() + plain.size() + kSealedTagSize);
    unsigned char* out = Bytes(sealed) + header.size();
    int length = 0;
    if (EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, Bytes(header) + kNonceAt) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(header), static_cast<int>(header.size())) != 1)
        Fail("the cipher cannot start");
    size_t written = 0;
    // In pieces: the library counts lengths in int.
    for (size_t at = 0; at < plain.size();) {
        const size_t piece = std::min<size_t>(plain.size() - at, 1u << 24);
        if (EVP_EncryptUpdate(context.get(), out + written, &length, Bytes(plain) + at, static_cast<int>(piece)) != 1)
            Fail("the cipher failed");
        written += static_cast<size_t>(length);
        at += piece;
    }
    if (EVP_EncryptFinal_ex(context.get(), out + written, &length) != 1) Fail("the cipher failed");
    written += static_cast<size_t>(length);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSealedTagSize), out + written) != 1)
        Fail("no tag");
    sealed.resize(header.size() + written + kSealedTagSize);
    return sealed;
}

TUnsealFault Unseal(std::string_view sealed, const std::string& password, std::string& plain, int& version) {
    plain.clear();
    version = 0;
    if (!IsSealed(sealed) || sealed.size() < kSealedHeaderSize + kSealedTagSize) return TUnsealFault::Refused;
    version = static_cast<uint8_t>(sealed[kSealedMagic.size()]);
    if (version != kVersion) return TUnsealFault::NewerVersion;
    const auto logN = static_cast<uint8_t>(sealed[9]), r = static_cast<uint8_t>(sealed[10]),
               p = static_cast<uint8_t>(sealed[11]);
    unsigned char key[kKeySize];
    struct TKeyWipe {
        unsigned char* Key;
        ~TKeyWipe() { OPENSSL_cleanse(Key, kKeySize); }
    } keyWipe{key};
    if (!DeriveKey(password, sealed.substr(kSaltAt, kSaltSize), logN, r, p, key)) return TUnsealFault::Refused;

    const std::string_view header = sealed.substr(0, kSealedHeaderSize);
    const std::string_view body = sealed.substr(kSealedHeaderSize, sealed.size() - kSealedHeaderSize - kSealedTagSize);
    std::string tag(sealed.substr(sealed.size() - kSealedTagSize));
    TCipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::string out(body.size() + 16, '\0');
    int length = 0;
    size_t written = 0;
    bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceSize), nullptr) == 1 &&
              EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key, Bytes(header) + kNonceAt) == 1 &&
              EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(header), static_cast<int>(header.size())) == 1;
    for (size_t at = 0; ok && at < body.size();) {
        const size_t piece = std::min<size_t>(body.size() - at, 1u << 24);
        ok = EVP_DecryptUpdate(context.get(), Bytes(out) + written, &length, Bytes(body) + at, static_cast<int>(piece)) == 1;
        written += static_cast<size_t>(length);
        at += piece;
    }
    ok = ok && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSealedTagSize), tag.data()) == 1;
    // The tag is checked here: until then nothing decrypted may be used.
    ok = ok && EVP_DecryptFinal_ex(context.get(), Bytes(out) + written, &length) == 1;
    ERR_clear_error();
    if (!ok) {
        Wipe(out);
        return TUnsealFault::Refused;
    }
    written += static_cast<size_t>(length);
    out.resize(written);
    plain = std::move(out);
    return TUnsealFault::None;
}

}  // namespace velto
