// The code reader: the one place besides the machine's run loop that knows how
// instructions and their operands are laid out in the code buffer (see NlExprCode.h).
#include "expr/NlExprCode.h"

#include <algorithm>
#include <cstring>

namespace velto {

TExprCodeReader::TExprCodeReader(const TExprCode& code) noexcept
    : code_(&code), end_(std::min(code.Length(), code.Size())) {
    ReadAt(0);
}

void TExprCodeReader::Next() noexcept {
    if (!atEnd_) ReadAt(current_.Offset + current_.Size);
}

// An opcode at an offset below the end has its fixed-size operands inside the buffer and its
// padding, so they are read before their bounds are known.
void TExprCodeReader::ReadAt(size_t offset) noexcept {
    if (offset >= end_) {
        atEnd_ = true;
        return;
    }
    const uint8_t* const bytes = code_->Memory() + offset;
    TExprInstruction in;
    in.Offset = offset;
    in.Opcode = bytes[0];
    switch (in.Opcode) {
    case opConst: {
        const uint8_t kind = bytes[1];
        if (kind == vkNumber) {
            in.ConstKind = vkNumber;
            std::memcpy(&in.Number, bytes + 2, 8);
            in.Size = 10;
        } else if (kind == vkBoolean) {
            in.ConstKind = vkBoolean;
            in.Boolean = bytes[2] != 0;
            in.Size = 3;
        } else if (kind == vkString) {
            in.ConstKind = vkString;
            uint16_t length;
            std::memcpy(&length, bytes + 2, 2);
            const size_t text = offset + 4, size = code_->Size();
            const size_t present = std::min<size_t>(length, size - std::min(text, size));
            in.String = {reinterpret_cast<const char*>(bytes + 4), present};
            in.Size = 4 + size_t(length);
        } else {
            in.Size = 2;
        }
        break;
    }
    case opLoad:
    case opStore:
    case opCallProc:
    case opCallFunc:
    case opJumpFalse:
    case opJump:
        std::memcpy(&in.Operand, bytes + 1, 4);
        in.Size = 5;
        break;
    default: break;
    }
    in.Complete = offset + in.Size <= end_;
    current_ = in;
}

}  // namespace velto
