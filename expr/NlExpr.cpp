// The data side of the expression language: conversions between value kinds, variables and
// their lists, the function registry, the code and stack buffers, the components' life cycle,
// and the disassembler that prints compiled code for tests and model authors.
#include "expr/NlExpr.h"
#include "expr/NlExprCode.h"

#include "core/base/Formats.h"
#include "core/base/Variant.h"
#include "expr/NlExprValues.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velto {

namespace expr_detail {

std::string NumberToText(double value) { return FloatToStr(value); }

double TextToNumber(std::string_view text) {
    double value = 0;
    return TryStrToFloat(text, value) ? value : 0;
}

bool TextToBoolean(std::string_view text) noexcept { return SameName(text, "TRUE"); }

std::string NodeToText(const TDataNode& node) {
    switch (node.Kind) {
    case vkString: return node.String;
    case vkNumber: return NumberToText(node.Number);
    case vkBoolean: return node.Boolean ? "TRUE" : "FALSE";
    default: return {};
    }
}

double NodeToNumber(const TDataNode& node) {
    switch (node.Kind) {
    case vkString: return TextToNumber(node.String);
    case vkNumber: return node.Number;
    case vkBoolean: return node.Boolean ? 1 : 0;
    default: return 0;
    }
}

bool NodeToBoolean(const TDataNode& node) noexcept {
    switch (node.Kind) {
    case vkString: return TextToBoolean(node.String);
    case vkNumber: return node.Number > 0;
    case vkBoolean: return node.Boolean;
    default: return false;
    }
}

int64_t RoundInteger(double value) {
    // 2^63: the first double that no int64 holds.
    if (!(std::fabs(value) < 9223372036854775808.0)) throw EExprError("Invalid floating point operation");
    return RoundToEven(value);
}

std::string NotAssignedMessage(const std::string& name) {
    return "Variabel '" + name + "' isn't assigned, can't use get node";
}

void StringTooLong() { throw EExprError("String longer than 65535 bytes"); }

std::string CodePageChar(uint8_t code) {
    if (code < 128) return std::string(1, static_cast<char>(code));
    return CodePageToUtf8(std::string(1, static_cast<char>(code)), "WINDOWS-1252");
}

}  // namespace expr_detail

using namespace expr_detail;

const char* OpcodeName(uint8_t opcode) {
    static const char* const names[] = {
        "opConst", "opLoad", "opStore", "opDup", "opDrop", "opCallProc", "opCallFunc",
        "opParam", "opJumpFalse", "opJump", "opPow", "opMul", "opDiv", "opIntDiv", "opMod",
        "opAdd", "opSub", "opEq", "opGt", "opLt", "opGe", "opLe", "opNe", "opAnd", "opOr",
        "opNot", "opEnd", "opShow"};
    return opcode < std::size(names) ? names[opcode] : "op?";
}

bool SameName(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x == y) continue;
        // Differing only in the case bit, and a letter A to Z.
        const unsigned char lower = x | 0x20;
        if ((x ^ y) != 0x20 || lower < 'a' || lower > 'z') return false;
    }
    return true;
}

// ---- Variables -----------------------------------------------------------------------------

const std::string& TVarItem::AsString() const {
    if (kind_ != vkString) throw EExprError("Variabel '" + Name() + "' isn''t a string type");
    return string_;
}

double TVarItem::AsNumber() const {
    if (kind_ != vkNumber) throw EExprError("Variabel '" + Name() + "' isn't a number type");
    return number_;
}

bool TVarItem::AsBoolean() const {
    if (kind_ != vkBoolean) throw EExprError("Variabel '" + Name() + "' isn't a boolean type");
    return boolean_;
}

int64_t TVarItem::AsInteger() const { return RoundInteger(AsNumber()); }

void TVarItem::SetString(std::string value) {
    string_ = std::move(value);
    kind_ = vkString;
}

void TVarItem::SetVariant(const Variant& value) {
    switch (value.Type()) {
    case TVarType::String: SetString(value.StringRef()); break;
    case TVarType::Float: SetNumber(value.FloatRef()); break;
    case TVarType::Boolean: SetBoolean(value.IntegerRef() != 0); break;
    default: throw EExprError("Variabel " + Name() + " isn't a variant type");
    }
}

void TVarItem::GetNode(TDataNode& node) const {
    switch (kind_) {
    case vkString: node.String = string_; break;
    case vkNumber: node.Number = number_; break;
    case vkBoolean: node.Boolean = boolean_; break;
    default: throw EExprError(NotAssignedMessage(Name()));
    }
    node.Kind = kind_;
}

void TVarItem::SetNode(const TDataNode& node) {
    switch (node.Kind) {
    case vkString: SetString(node.String); break;
    case vkNumber: SetNumber(node.Number); break;
    case vkBoolean: SetBoolean(node.Boolean); break;
    default: break;
    }
}

void TVarItem::Assign(const TVarItem& other) {
    SetName(other.Name());
    kind_ = other.kind_;
    boolean_ = other.boolean_;
    number_ = other.number_;
    string_ = other.string_;
}

void TVarList::Assign(const TVarList& other) {
    Clear();
    for (const auto& item : other.items_) Add(item->Name()).Assign(*item);
}

TFuncItem& TFuncList::AddFunction(std::string_view name, int paramCount, TExprFunc func) {
    TFuncItem& item = NameByName(name);
    item.ParamCount = paramCount;
    item.ExprFunc = std::move(func);
    return item;
}

// ---- Buffers -------------------------------------------------------------------------------

void TExprStream::Reset() {
    position_ = 0;
    Resize(0, 0);
}

void TExprStream::Resize(size_t size, uint8_t fill) {
    buffer_.assign(size + kPadding, fill);
    size_ = size;
}

void TExprStream::Reserve(size_t needed, uint8_t fill) {
    if (needed <= size_) return;
    size_t size = std::max(needed, size_ * 2);
    // The old padding already holds `fill` for code buffers; stacks do not read it.
    buffer_.resize(size + kPadding, fill);
    size_ = size;
}

void TExprCode::Reset() {
    ++generation_;
    position_ = 0;
    length_ = 0;
    current_ = opEnd;
    Resize(kInitialSize, opEnd);
}

void TExprCode::WriteByte(uint8_t value) {
    ++generation_;
    Reserve(length_ + 1, opEnd);
    buffer_[length_++] = value;
}

void TExprCode::WriteRef(TExprOpcode opcode, uint32_t operand) {
    ++generation_;
    Reserve(length_ + 5, opEnd);
    buffer_[length_] = opcode;
    std::memcpy(&buffer_[length_ + 1], &operand, 4);  // little-endian hosts only (x86-64, ARM64)
    length_ += 5;
}

void TExprCode::WriteString(TExprOpcode opcode, std::string_view value) {
    ++generation_;
    if (value.size() > TExprStack::kMaxString) StringTooLong();
    Reserve(length_ + 4 + value.size(), opEnd);
    buffer_[length_] = opcode;
    buffer_[length_ + 1] = vkString;
    uint16_t size = static_cast<uint16_t>(value.size());
    std::memcpy(&buffer_[length_ + 2], &size, 2);
    if (!value.empty()) std::memcpy(&buffer_[length_ + 4], value.data(), value.size());
    length_ += 4 + value.size();
}

void TExprCode::WriteNumber(TExprOpcode opcode, double value) {
    ++generation_;
    Reserve(length_ + 10, opEnd);
    buffer_[length_] = opcode;
    buffer_[length_ + 1] = vkNumber;
    std::memcpy(&buffer_[length_ + 2], &value, 8);
    length_ += 10;
}

void TExprCode::WriteBoolean(TExprOpcode opcode, bool value) {
    ++generation_;
    Reserve(length_ + 3, opEnd);
    buffer_[length_] = opcode;
    buffer_[length_ + 1] = vkBoolean;
    buffer_[length_ + 2] = value ? 1 : 0;
    length_ += 3;
}

void TExprCode::PatchAddress(size_t opcodeOffset) {
    ++generation_;
    uint32_t address = static_cast<uint32_t>(length_);
    if (opcodeOffset + 5 <= size_) std::memcpy(&buffer_[opcodeOffset + 1], &address, 4);
}

uint8_t TExprCode::ReadByte() noexcept { return position_ < size_ ? buffer_[position_++] : uint8_t(opEnd); }

TExprOpcode TExprCode::ReadOpcode() noexcept {
    current_ = static_cast<TExprOpcode>(ReadByte());
    return current_;
}

uint32_t TExprCode::ReadOperand() noexcept {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint32_t(ReadByte()) << (8 * i);
    return value;
}

void TExprCode::ReadConst(TDataNode& node) {
    node.Kind = static_cast<TValueKind>(ReadByte());
    switch (node.Kind) {
    case vkString: {
        size_t size = ReadByte();
        size |= size_t(ReadByte()) << 8;
        if (position_ + size > size_) {
            node.Kind = vkNone;
            position_ = size_;
            return;
        }
        node.String.assign(reinterpret_cast<const char*>(&buffer_[position_]), size);
        position_ += size;
        break;
    }
    case vkNumber: {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= uint64_t(ReadByte()) << (8 * i);
        std::memcpy(&node.Number, &bits, 8);
        break;
    }
    case vkBoolean: node.Boolean = ReadByte() != 0; break;
    default: node.Kind = vkNone; break;
    }
}

std::string TExprCode::ReadStringConst() {
    TDataNode node;
    ReadConst(node);
    if (node.Kind != vkString) throw EExprError("Const string expected");
    return std::move(node.String);
}

double TExprCode::ReadNumberConst() {
    TDataNode node;
    ReadConst(node);
    if (node.Kind != vkNumber) throw EExprError("Const number expected");
    return node.Number;
}

bool TExprCode::ReadBooleanConst() {
    TDataNode node;
    ReadConst(node);
    if (node.Kind != vkBoolean) throw EExprError("Const boolean expected");
    return node.Boolean;
}

void TExprStack::Reset() {
    position_ = 0;
    Resize(kInitialSize, 0);
}

void TExprStack::PushString(std::string_view value) {
    if (value.size() > kMaxString) StringTooLong();
    size_t need = value.size() + 3;
    if (size_ - position_ < need) Reserve(position_ + need, 0);
    if (!value.empty()) std::memcpy(&buffer_[position_], value.data(), value.size());
    uint16_t size = static_cast<uint16_t>(value.size());
    std::memcpy(&buffer_[position_ + value.size()], &size, 2);
    buffer_[position_ + value.size() + 2] = vkString;
    position_ += need;
}

void TExprStack::PushNode(const TDataNode& node) {
    switch (node.Kind) {
    case vkString: PushString(node.String); break;
    case vkNumber: PushNumber(node.Number); break;
    case vkBoolean: PushBoolean(node.Boolean); break;
    default: throw EExprError("Can't push an empty node");
    }
}

std::string_view TExprStack::TopString() const noexcept {
    uint16_t size;
    std::memcpy(&size, &buffer_[position_ - 3], 2);
    return {reinterpret_cast<const char*>(&buffer_[position_ - 3 - size]), size};
}

void TExprStack::Drop() noexcept {
    switch (TopKind()) {
    case vkString: position_ -= TopString().size() + 3; break;
    case vkNumber: position_ -= 9; break;
    case vkBoolean: position_ -= 2; break;
    default: break;
    }
}

void TExprStack::PopNode(TDataNode& node) {
    node.Kind = TopKind();
    switch (node.Kind) {
    case vkString: node.String.assign(TopString()); break;
    case vkNumber: std::memcpy(&node.Number, &buffer_[position_ - 9], 8); break;
    case vkBoolean: node.Boolean = buffer_[position_ - 2] != 0; break;
    default: node.Kind = vkNone; return;
    }
    Drop();
}

std::string TExprStack::PopString() {
    if (TopKind() != vkString) throw EExprError("No string value on the stack");
    std::string value(TopString());
    Drop();
    return value;
}

double TExprStack::PopNumber() {
    if (TopKind() != vkNumber) throw EExprError("No number value on the stack");
    double value;
    std::memcpy(&value, &buffer_[position_ - 9], 8);
    position_ -= 9;
    return value;
}

bool TExprStack::PopBoolean() {
    if (TopKind() != vkBoolean) throw EExprError("No boolean value on the stack");
    bool value = buffer_[position_ - 2] != 0;
    position_ -= 2;
    return value;
}

// ---- Components ----------------------------------------------------------------------------

TNlExprSource::TNlExprSource(bool registerBuiltIns) {
    if (registerBuiltIns) RegisterBuiltInFunctions(funcList_);
}

TNlExprSource::~TNlExprSource() {
    for (TNlExprMain* client : clients_) client->source_ = nullptr;
}

TNlExprMain::TNlExprMain() = default;

TNlExprMain::~TNlExprMain() { SetSource(nullptr); }

void TNlExprMain::SetSource(TNlExprSource* source) {
    if (source == source_) return;
    if (source_) std::erase(source_->clients_, this);
    source_ = source;
    if (source_) source_->clients_.push_back(this);
}

void TNlExprMain::SetExpressionText(std::string_view text) {
    expression_.clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        expression_.emplace_back(text.substr(start, end - start));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
        start = end + 1;
    }
}

void TNlExprResult::Compile() {
    resultIndex_ = -1;
    TNlExprMain::Compile();
    ResultVar();
}

TVarItem& TNlExprResult::ResultVar() {
    // The index is trusted only while the list has not been cleared since it was taken, so a
    // list cleared or refilled by a caller never leaves a stale entry in use.
    if (resultIndex_ >= 0 && resultClears_ == VarList().Clears() && resultIndex_ < VarList().Count())
        return VarList()[resultIndex_];
    VarList().NameByName("RESULT");
    resultIndex_ = VarList().IndexOfName("RESULT");
    resultClears_ = VarList().Clears();
    return VarList()[resultIndex_];
}

TVarItem& TNlExprResult::Evaluate() {
    Execute();
    return ResultVar();
}

// ---- Disassembler --------------------------------------------------------------------------

std::string TNlExprMain::Disassemble() const {
    std::string out;
    char buffer[64];
    for (TExprCodeReader reader(code_); !reader.AtEnd(); reader.Next()) {
        const TExprInstruction& in = reader.Instruction();
        std::snprintf(buffer, sizeof buffer, "%zu %s", in.Offset, OpcodeName(in.Opcode));
        out += buffer;
        switch (in.Opcode) {
        case opConst:
            if (in.ConstKind == vkString) {
                out += " '";
                for (char c : in.String) out += c == '\'' ? std::string("''") : std::string(1, c);
                out += "'";
            } else if (in.ConstKind == vkNumber) {
                std::snprintf(buffer, sizeof buffer, " %.15g", in.Number);
                out += buffer;
            } else if (in.ConstKind == vkBoolean) {
                out += in.Boolean ? " TRUE" : " FALSE";
            } else {
                out += " ?";
            }
            break;
        case opLoad:
        case opStore: {
            const TVarItem* item = varList_.ItemAt(in.Operand);
            out += " " + (item ? item->Name() : "#" + std::to_string(in.Operand));
            break;
        }
        case opCallProc:
        case opCallFunc: {
            const TFuncItem* item = source_ ? source_->FuncList().ItemAt(in.Operand) : nullptr;
            out += " " + (item ? item->Name() : "#" + std::to_string(in.Operand));
            break;
        }
        case opJumpFalse:
        case opJump: out += " " + std::to_string(in.Operand); break;
        default: break;
        }
        out += '\n';
    }
    return out;
}

}  // namespace velto
