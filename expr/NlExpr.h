// The expression language of the program: model formulas, unit formulas, identity rules and
// report texts are small programs in it. This header holds the whole public face of the
// language: the value kinds, variables and their lists, the function registry with its
// built-in functions (TNlExprSource), the lexer, the code and stack buffers, and the components
// a client compiles and runs text with (TNlExprMain, TNlExprResult).
//
// Compiled code is a flat byte stream. Variables and functions are referred to in it by 4-byte
// handles (their index in the compiling component's variable list and in its source's function
// list), never by addresses, so a byte stream written by hand can be checked before it runs
// (see TNlExprMain::Execute) and never reads outside a buffer.
#pragma once

#include "core/base/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class Variant;

namespace expr_detail {
struct TMachineOps;  // the machine's in-place access to variable values
}

// The kind of a value; the numbers are part of the code and stack layout.
enum TValueKind : uint8_t { vkString = 0, vkNumber = 1, vkBoolean = 2, vkNone = 3 };

// Opcodes; the numbers are part of the code layout.
enum TExprOpcode : uint8_t {
    opConst = 0, opLoad, opStore, opDup, opDrop, opCallProc, opCallFunc, opParam, opJumpFalse,
    opJump, opPow, opMul, opDiv, opIntDiv, opMod, opAdd, opSub, opEq, opGt, opLt, opGe, opLe,
    opNe, opAnd, opOr, opNot, opEnd, opShow
};

// Name of an opcode ("opConst" ...), or "op?" for a byte that is none.
const char* OpcodeName(uint8_t opcode);

// A tagged value; only the slot named by Kind is meaningful.
struct TDataNode {
    TValueKind Kind = vkNone;
    std::string String;
    double Number = 0;
    bool Boolean = false;
};

// ---- Names, variables, functions -----------------------------------------------------------

// True when two names are equal ignoring the case of the letters A to Z.
bool SameName(std::string_view a, std::string_view b) noexcept;

class TNameItem {
public:
    explicit TNameItem(std::string name = {}) : name_(std::move(name)) {}
    virtual ~TNameItem() = default;
    const std::string& Name() const noexcept { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

private:
    std::string name_;
};

// An owning list of named items; items keep their address and index until the list is cleared.
template <class Item>
class TNameList {
public:
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    Item& operator[](int index) { return *items_[static_cast<size_t>(index)]; }
    const Item& operator[](int index) const { return *items_[static_cast<size_t>(index)]; }
    // The item at a handle, or nullptr when the handle is not an index of this list.
    Item* ItemAt(uint32_t handle) const noexcept {
        return handle < items_.size() ? items_[handle].get() : nullptr;
    }

    // First item whose name equals `name` ignoring case, else nullptr.
    Item* FindName(std::string_view name) const noexcept {
        for (const auto& item : items_)
            if (SameName(item->Name(), name)) return item.get();
        return nullptr;
    }
    // Index of FindName's item, or -1.
    int IndexOfName(std::string_view name) const noexcept {
        for (size_t i = 0; i < items_.size(); ++i)
            if (SameName(items_[i]->Name(), name)) return static_cast<int>(i);
        return -1;
    }
    // FindName, else a new item with that name appended.
    Item& NameByName(std::string_view name) {
        if (Item* item = FindName(name)) return *item;
        return Add(name);
    }
    Item& Add(std::string_view name) {
        items_.push_back(std::make_unique<Item>(std::string(name)));
        return *items_.back();
    }
    void Clear() noexcept {
        items_.clear();
        ++clears_;
    }
    // Counts the clears, so that a holder of an index can tell whether it still names the item
    // it was taken for (items are only ever removed all at once).
    uint64_t Clears() const noexcept { return clears_; }

    // The items in order, for the machine's handle lookups.
    const std::unique_ptr<Item>* Data() const noexcept { return items_.data(); }

protected:
    std::vector<std::unique_ptr<Item>> items_;
    uint64_t clears_ = 0;
};

// A variable: a name, a kind (initially vkNone) and the three value slots.
class TVarItem : public TNameItem {
public:
    using TNameItem::TNameItem;

    TValueKind Kind() const noexcept { return kind_; }
    // The value when the kind matches, else EExprError naming the variable.
    const std::string& AsString() const;
    double AsNumber() const;
    bool AsBoolean() const;
    // AsNumber rounded to the nearest integer, ties to even.
    int64_t AsInteger() const;

    void SetString(std::string value);
    void SetNumber(double value) noexcept { number_ = value; kind_ = vkNumber; }
    void SetBoolean(bool value) noexcept { boolean_ = value; kind_ = vkBoolean; }
    // A string, double or boolean variant; any other type raises "Variabel %s isn't a variant type".
    void SetVariant(const Variant& value);
    // Back to no value.
    void Clear() noexcept { kind_ = vkNone; }

    // Copies the value to a node; a variable without value raises.
    void GetNode(TDataNode& node) const;
    // Copies a node's value in; a node of kind vkNone leaves the variable unchanged.
    void SetNode(const TDataNode& node);
    // Copies name and value.
    void Assign(const TVarItem& other);

private:
    friend class TNlExprMain;
    friend struct expr_detail::TMachineOps;
    TValueKind kind_ = vkNone;
    bool boolean_ = false;
    double number_ = 0;
    std::string string_;
};

class TVarList : public TNameList<TVarItem> {
public:
    TVarList() = default;
    TVarList(const TVarList& other) { Assign(other); }
    TVarList& operator=(const TVarList& other) {
        if (this != &other) Assign(other);
        return *this;
    }
    // Replaces the items with copies of the other list's names and values.
    void Assign(const TVarList& other);
};

// The callback of a function: reads its arguments (named "1", "2", ... by position) with the
// typed accessors and assigns its result, if it has one, to `result`.
using TExprFunc = std::function<void(TVarList& args, TVarItem& result)>;

class TFuncItem : public TNameItem {
public:
    using TNameItem::TNameItem;
    TExprFunc ExprFunc;
    int ParamCount = 0;
    // Copies ParamCount only; the callback is cleared.
    void Assign(const TFuncItem& other) {
        ParamCount = other.ParamCount;
        ExprFunc = nullptr;
    }
};

class TFuncList : public TNameList<TFuncItem> {
public:
    // Gets or creates the entry by name and sets its parameter count and callback; registering a
    // name again replaces the earlier registration in place.
    TFuncItem& AddFunction(std::string_view name, int paramCount, TExprFunc func);
};

// ---- Buffers -------------------------------------------------------------------------------

// A growable byte buffer with a position. Bytes past the size are readable padding, so a reader
// may fetch an opcode with its fixed-size operands without checking each byte.
class TExprStream {
public:
    static constexpr size_t kPadding = 16;
    virtual ~TExprStream() = default;
    virtual void Reset();

    size_t Size() const noexcept { return size_; }
    size_t Position() const noexcept { return position_; }
    void SetPosition(size_t position) noexcept { position_ = position; }
    const uint8_t* Memory() const noexcept { return buffer_.data(); }
    // Writable access to the bytes counts as a change of them (see Generation).
    uint8_t* Memory() noexcept {
        ++generation_;
        return buffer_.data();
    }
    // Changes with every write, so that a reader can tell whether the bytes are still the ones
    // it examined.
    uint64_t Generation() const noexcept { return generation_; }

protected:
    // Sets the size, filling new bytes (and the padding) with `fill`.
    void Resize(size_t size, uint8_t fill);
    // Grows (doubling) so that `needed` bytes fit; new bytes get `fill`.
    void Reserve(size_t needed, uint8_t fill);

    friend class TNlExprMain;  // the machine works on the buffers in place
    std::vector<uint8_t> buffer_;
    size_t size_ = 0;
    size_t position_ = 0;
    uint64_t generation_ = 0;
};

// The code buffer. Every byte a compilation does not write reads as opEnd, and so does every
// read past the end of the buffer.
class TExprCode : public TExprStream {
public:
    static constexpr size_t kInitialSize = 250;
    TExprCode() { Reset(); }
    // Position 0, nothing written, size 250 bytes all opEnd.
    void Reset() override;

    // Number of bytes written by the compiler (the end of the compiled code).
    size_t Length() const noexcept { return length_; }

    void WriteByte(uint8_t value);
    // An opcode with a 4-byte operand (a reference handle or an address).
    void WriteRef(TExprOpcode opcode, uint32_t operand);
    // An opcode with a constant; strings over 65535 bytes are refused with EExprError.
    void WriteString(TExprOpcode opcode, std::string_view value);
    void WriteNumber(TExprOpcode opcode, double value);
    void WriteBoolean(TExprOpcode opcode, bool value);
    // Writes the current length into the 4 address bytes after the opcode at `opcodeOffset`.
    void PatchAddress(size_t opcodeOffset);

    // Reading at Position: the next opcode (opEnd past the end), remembered as CurrentOpcode.
    TExprOpcode ReadOpcode() noexcept;
    TExprOpcode CurrentOpcode() const noexcept { return current_; }
    uint32_t ReadOperand() noexcept;
    // Reads a constant; a string that runs past the end of the buffer reads as vkNone.
    void ReadConst(TDataNode& node);
    // Typed constant reads; a constant of another kind raises "Const ... expected".
    std::string ReadStringConst();
    double ReadNumberConst();
    bool ReadBooleanConst();

private:
    uint8_t ReadByte() noexcept;
    size_t length_ = 0;
    TExprOpcode current_ = opEnd;
};

// The evaluation stack: values back to back, each followed by its kind byte (a string's bytes
// are followed by its 2-byte length). At position 0 the top kind is vkNone.
class TExprStack : public TExprStream {
public:
    static constexpr size_t kInitialSize = 500;
    static constexpr size_t kMaxString = 65535;
    TExprStack() { Reset(); }
    // Position 0, size 500 bytes.
    void Reset() override;

    TValueKind TopKind() const noexcept {
        return position_ == 0 ? vkNone : static_cast<TValueKind>(buffer_[position_ - 1]);
    }
    void PushNumber(double value) {
        if (size_ - position_ < 9) Reserve(position_ + 9, 0);
        std::memcpy(&buffer_[position_], &value, 8);
        buffer_[position_ + 8] = vkNumber;
        position_ += 9;
    }
    void PushBoolean(bool value) {
        if (size_ - position_ < 2) Reserve(position_ + 2, 0);
        buffer_[position_] = value ? 1 : 0;
        buffer_[position_ + 1] = vkBoolean;
        position_ += 2;
    }
    // Strings over 65535 bytes are refused with EExprError.
    void PushString(std::string_view value);
    // A node of kind vkNone raises "Can't push an empty node".
    void PushNode(const TDataNode& node);
    // Pops the top value; an empty stack yields vkNone.
    void PopNode(TDataNode& node);
    // Typed pops: another kind on top raises "No ... value on the stack".
    std::string PopString();
    double PopNumber();
    bool PopBoolean();
    // The text of the string on top (valid until the next push); the caller checked the kind.
    std::string_view TopString() const noexcept;
    // Drops the top value (nothing when empty).
    void Drop() noexcept;
};

// ---- Lexer ---------------------------------------------------------------------------------

// Reads the tokens of a source text. Single-character tokens are returned as the character.
class TExprParser {
public:
    static constexpr char toEOF = 0;
    static constexpr char toSymbol = 1;   // identifier
    static constexpr char toString = 2;
    static constexpr char toInteger = 3;
    static constexpr char toFloat = 4;
    static constexpr size_t kWindow = 4096;

    // The text ends at its first NUL character. Reads the first token. Pick definitions read
    // their numbers with this lexer, where a "-" followed by a digit begins a negative number.
    explicit TExprParser(std::string_view text, bool minusBeginsNumber = false);

    char NextToken();
    char Token() const noexcept { return token_; }
    // The token's text; for a string the decoded text.
    const std::string& TokenString() const noexcept { return text_; }
    // The integer token's value; raises "'%s' is not a valid integer value" when out of range.
    int32_t TokenInt() const;
    // The float token's value with the current decimal separator.
    double TokenFloat() const;
    // The token is an identifier equal to `word` ignoring case.
    bool TokenSymbolIs(std::string_view word) const noexcept {
        return token_ == toSymbol && SameName(text_, word);
    }
    int SourceLine() const noexcept { return line_; }
    // Raises EExprError "<message> on line <n>".
    [[noreturn]] void Error(const std::string& message) const;

private:
    void EnterLine(size_t lineStart);
    std::string_view source_;
    bool minusBeginsNumber_;
    size_t pos_ = 0;
    int line_ = 1;
    char token_ = toEOF;
    std::string text_;
};

// ---- Components ----------------------------------------------------------------------------

class TNlExprMain;

// A registry of the functions texts may call; created with the built-in functions.
class TNlExprSource {
public:
    explicit TNlExprSource(bool registerBuiltIns = true);
    ~TNlExprSource();
    TNlExprSource(const TNlExprSource&) = delete;
    TNlExprSource& operator=(const TNlExprSource&) = delete;

    TFuncList& FuncList() noexcept { return funcList_; }
    const TFuncList& FuncList() const noexcept { return funcList_; }

private:
    friend class TNlExprMain;
    TFuncList funcList_;
    std::vector<TNlExprMain*> clients_;  // components to detach when this source goes away
};

// Registers the 19 built-in functions on a list, in their fixed order.
void RegisterBuiltInFunctions(TFuncList& list);

// Compiles a text against its variable list and a source's functions, and runs the code.
// One component must not be run re-entrantly: a callback must not run or compile the component
// that called it.
class TNlExprMain {
public:
    TNlExprMain();
    virtual ~TNlExprMain();
    TNlExprMain(const TNlExprMain&) = delete;
    TNlExprMain& operator=(const TNlExprMain&) = delete;

    TNlExprSource* Source() const noexcept { return source_; }
    void SetSource(TNlExprSource* source);

    const std::vector<std::string>& Expression() const noexcept { return expression_; }
    void SetExpression(std::vector<std::string> lines) { expression_ = std::move(lines); }
    // Splits a text at CR LF, CR or LF into the lines of Expression.
    void SetExpressionText(std::string_view text);

    TVarList& VarList() noexcept { return varList_; }
    const TVarList& VarList() const noexcept { return varList_; }
    void SetVarList(const TVarList& list) { varList_.Assign(list); }

    TExprCode& Code() noexcept { return code_; }
    const TExprCode& Code() const noexcept { return code_; }
    TExprStack& Stack() noexcept { return stack_; }

    // Creates variables before the text is parsed; empty here.
    virtual void PrepareVariables() {}
    // Compiles Expression; variables are cleared and recreated as met.
    virtual void Compile();
    // Runs the code from its start with an empty stack. Code that Compile did not write as it
    // stands (written or changed through Code()) is checked before its first run and refused
    // with EExprError when it is malformed: "Invalid opcode <byte> at offset <n>", "Incomplete
    // instruction at offset <n>", "Invalid constant kind <byte> at offset <n>", "Invalid jump
    // address <address> at offset <n>", "Missing end of code at offset <n>" (the byte after the
    // written code is not opEnd), "Stack deeper than 4096 values at offset <n>" (the stack grows
    // on every pass of a loop). Every run first checks the variable handles against the
    // variable list: "Invalid variable reference <handle>"; function handles are checked at each
    // call ("Invalid function reference <handle>"), as the source may change between runs.
    virtual void Execute();

    // Limits the instructions one Execute may run (0 = no limit); exceeding it raises
    // "Instruction budget exhausted". Meant for test harnesses that run untrusted text.
    void SetInstructionBudget(uint64_t budget) noexcept { budget_ = budget; }

    // The compiled code, one instruction a line: "<offset> <opcode> <operand>".
    std::string Disassemble() const;

private:
    // Compiler.
    class TCompiler;
    // Machine.
    template <bool kBudget> TExprOpcode Run();
    template <bool kBudget> void Call(TExprOpcode opcode, uint32_t handle);
    // Checks code that Compile did not write and sets up its dispatch; raises as Execute says.
    void Load();
    // Raises "Invalid variable reference" for the first handle in the code outside the list.
    [[noreturn]] void BadVariable() const;
    // After a callback or a message box changed the code, its position, the stack's position or
    // the variable list under a run that goes on at `pc`: checks them again.
    void Revalidate(size_t pc);
    // The slow paths of the run loop, on the stack members.
    void Arithmetic(TExprOpcode opcode);
    void Compare(TExprOpcode opcode);
    void Logic(TExprOpcode opcode);
    void LoadSlow(const TVarItem& item);  // a string, or "not assigned"
    void Dup();
    void Show();
    [[noreturn]] void BudgetExhausted();

    TNlExprSource* source_ = nullptr;
    std::vector<std::string> expression_;
    TVarList varList_;
    TExprCode code_;
    TExprStack stack_;
    uint64_t budget_ = 0;
    uint64_t remaining_ = 0;
    // Argument lists and result variables of calls, reused per nesting depth of calls.
    struct TCallFrame {
        std::vector<std::unique_ptr<TVarList>> argLists;  // by parameter count
        TVarItem result{"Result"};
    };
    std::vector<std::unique_ptr<TCallFrame>> frames_;
    int callDepth_ = 0;
    TDataNode left_, right_;  // scratch values of the slow paths

    // What the machine dispatches on at each code offset: the opcode of a plain instruction, a
    // fused instruction at the head of a sequence the compiler emitted, or no instruction (see
    // NlExprOps.h). Written by Compile along with the code, or by Load; valid for the code
    // generation loadedGeneration_ and one byte longer than the code (its end).
    std::vector<uint8_t> dispatch_;
    uint64_t loadedGeneration_ = 0;
    size_t varsNeeded_ = 0;  // one more than the largest variable handle in the code

    friend class TNlExprSource;
};

// A component whose text computes the variable RESULT.
class TNlExprResult : public TNlExprMain {
public:
    // Compiles; afterwards the variable RESULT exists even if the text never assigns it.
    void Compile() override;
    // Runs the code and returns RESULT.
    virtual TVarItem& Evaluate();
    // The variable RESULT of the variable list (found or created).
    TVarItem& ResultVar();

private:
    int resultIndex_ = -1;
    uint64_t resultClears_ = 0;  // the list's clear count when resultIndex_ was taken
};

}  // namespace velto
