// The key stream of the exchange records' scrambling.
#include "exchange/Scramble.h"

#include "core/base/Exceptions.h"

namespace velto {

void ScrambleBuffer(uint8_t* buffer, uint16_t count, const std::string& key, const std::string& excluded) {
    // With fewer than two characters the starting position (length div 2) is 0, outside the key.
    if (key.size() < 2) throw Exception("The scramble key must have at least two characters.");
    // The key stream mutates the key as it goes; the caller's key stays as it was.
    std::string k = key;
    const size_t len = k.size();
    auto K = [&k](size_t p) -> uint8_t& { return reinterpret_cast<uint8_t&>(k[p - 1]); };  // 1-based
    size_t p = len / 2;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t b = static_cast<uint8_t>(buffer[i] ^ K(p) ^ static_cast<uint8_t>(p * K(1)));
        if (excluded.find(static_cast<char>(b)) == std::string::npos) buffer[i] = b;
        if (p < len)
            K(p) = static_cast<uint8_t>(K(p) + K(p + 1));
        else
            K(p) = static_cast<uint8_t>(K(p) + K(1));
        p = p + 1 > len ? 1 : p + 1;
    }
}

}  // namespace velto
