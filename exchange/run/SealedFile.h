// The encrypted patient file: the whole exchange file sealed with authenticated encryption
// (AES-256-GCM) under a key that scrypt derives from the installation's exchange password and a
// random salt. A small versioned header in the clear says how to open it: "VXSEALED", the
// version (1), scrypt's log2 N, r and p, the 16-byte salt and the 12-byte nonce; the encrypted
// bytes and the 16-byte tag follow. The header is authenticated too, so a wrong password or any
// changed, added or missing byte anywhere makes the file refuse to open: nothing of a damaged
// file is ever read as patient data.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velto {

inline constexpr std::string_view kSealedMagic = "VXSEALED";
inline constexpr size_t kSealedHeaderSize = 40;
inline constexpr size_t kSealedTagSize = 16;

// The bytes start like a sealed file (its magic), whatever follows.
bool IsSealed(std::string_view bytes);

// The sealed file of plain, keyed with the password (fresh salt and nonce each time). Raises
// Exception "The data cannot be encrypted: <reason>" when the cryptographic library fails.
std::string Seal(std::string_view plain, const std::string& password);

// Why a sealed file does not open.
enum class TUnsealFault {
    None,
    Refused,      // wrong password, or any byte changed, added or missing (the two look alike)
    NewerVersion  // a version this program does not know
};

// Opens a sealed file: plain receives its content when the result is None (and is left empty
// otherwise). version receives the header's version byte (0 when it has none).
TUnsealFault Unseal(std::string_view sealed, const std::string& password, std::string& plain, int& version);

// Overwrites the text's bytes before it is freed (it held patient data or a key).
void Wipe(std::string& text) noexcept;

}  // namespace velto
