// The program's own scrambling of exchange records: a key stream mixed into each byte, which
// protects exported patient data from casual reading and never creates a line break.
#pragma once

#include <cstdint>
#include <string>

namespace velto {

// Scrambles (and, run again with the same key, unscrambles) count bytes of buffer in place with
// a key stream that depends only on the key. A byte whose scrambled value would be one of the
// excluded characters is left as it is, so scrambled lines never gain a CR or LF. Raises
// Exception "The scramble key must have at least two characters." for a shorter key, whatever
// the count, so that data meant to be protected never goes out unscrambled.
void ScrambleBuffer(uint8_t* buffer, uint16_t count, const std::string& key, const std::string& excluded);

}  // namespace velto
