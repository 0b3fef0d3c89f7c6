// Reading compiled expression code instruction by instruction, so that no code outside the
// expression library reads the byte layout of the code buffer itself (checkers, listings,
// the machine's check of code it did not compile all walk the code through this reader).
//
// What it promises:
// - It visits the instructions of the written code (offsets 0 to TExprCode::Length()) in
//   order, each at the offset where the one before it ends; the first is at offset 0.
// - It reads any bytes at all without reading outside the buffer: an instruction whose
//   operands run past the written code is still visited, with Complete false, and is the last
//   one; a byte that is no opcode is visited as a one-byte instruction.
// - It never changes the code, its position or its generation. The string constant's text
//   points into the buffer and is valid until the code is next written or reset.
#pragma once

#include "expr/NlExpr.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velto {

// One instruction of compiled code and its operands.
struct TExprInstruction {
    size_t Offset = 0;  // byte offset of the opcode
    size_t Size = 1;    // bytes of opcode and operands; the next instruction begins at Offset + Size
    // The opcode byte as written; bytes above opShow are no opcode and have no operands.
    uint8_t Opcode = opEnd;
    // All its bytes lie inside the written code (Offset + Size <= Length()).
    bool Complete = true;
    // opLoad, opStore: the variable handle; opCallProc, opCallFunc: the function handle;
    // opJump, opJumpFalse: the target's byte offset. Handles are not checked against any list.
    uint32_t Operand = 0;
    // opConst: the constant's kind; vkNone when the kind byte names no value kind (such a
    // constant is two bytes long).
    TValueKind ConstKind = vkNone;
    double Number = 0;       // a number constant
    bool Boolean = false;    // a boolean constant
    // A string constant's text; when it runs past the code buffer, the bytes the buffer holds.
    std::string_view String;
};

// Walks the instructions of one code buffer:
//   for (TExprCodeReader reader(code); !reader.AtEnd(); reader.Next()) use(reader.Instruction());
// A copy of a reader walks on independently, so a copy can look ahead.
class TExprCodeReader {
public:
    explicit TExprCodeReader(const TExprCode& code) noexcept;

    // True when every instruction has been visited.
    bool AtEnd() const noexcept { return atEnd_; }
    // The instruction at hand; meaningless at the end.
    const TExprInstruction& Instruction() const noexcept { return current_; }
    // Moves to the next instruction (no effect at the end).
    void Next() noexcept;

private:
    void ReadAt(size_t offset) noexcept;
    const TExprCode* code_;
    size_t end_;
    bool atEnd_ = false;
    TExprInstruction current_;
};

}  // namespace velto
