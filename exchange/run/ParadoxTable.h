// TParadoxTable: one table of an older version's database kept as Paradox files (".DB" data,
// ".MB" memos), read record by record and never written. The files are opened for reading only,
// so an old database copied from another computer stays exactly as it was. Texts come out in
// UTF-8 from the table's own DOS code page, dates as day numbers, memos whole. A table protected
// with a password opens without it: the library decrypts the records itself, so the password is
// never asked for, kept or passed on. This is the one place that knows the Paradox library.
#pragma once

#include "core/base/Exceptions.h"
#include "core/base/Variant.h"
#include "core/data/Fields.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velto {

// Why a table or one of its records cannot be read: the file and the reason.
inline constexpr const char* SParadoxCannotRead = "The table %s cannot be read: %s";
inline constexpr const char* SParadoxRecord = "The record %d of the table %s cannot be read: %s";
inline constexpr const char* SParadoxField = "field \"%s\": %s";

class EParadoxError : public EDatabaseError {
    using EDatabaseError::EDatabaseError;
};

struct TParadoxField {
    std::string Name;  // in UTF-8
    TFieldType Type;   // ftUnknown for kinds this reader does not take (pictures, OLE, bytes)
    int Size;          // bytes in the record
};

class TParadoxTable {
public:
    // Opens the table file for reading only. Raises EParadoxError "The table F cannot be read:
    // R" when the file is missing or unreadable, or is no Paradox data file. The memo file beside
    // it (same name, ending ".MB" in any case) is opened only when a memo needs it.
    explicit TParadoxTable(const std::string& fileName);
    ~TParadoxTable();
    TParadoxTable(const TParadoxTable&) = delete;
    TParadoxTable& operator=(const TParadoxTable&) = delete;

    const std::string& FileName() const;
    const std::vector<TParadoxField>& Fields() const;
    // The position of the field of that name (without regard to case); -1 when there is none.
    int FieldIndex(const std::string& name) const;
    int RecordCount() const;
    // The table was written protected by a password.
    bool Encrypted() const;
    // The DOS code page its texts are written in (850 when the table names none).
    int CodePage() const;

    // The values of record n (from 0), one per field: texts and memos in UTF-8 without trailing
    // blanks, dates and time stamps as day numbers, numbers and booleans as such, null where the
    // record holds none. Raises EParadoxError "The record N of the table F cannot be read: R"
    // (N counting from 1) when the record or its memo cannot be read. With `problems`, a field
    // that cannot be read is null instead and its position with that text (naming the field) is
    // added there; only a record that cannot be read at all raises.
    using TFieldProblems = std::vector<std::pair<size_t, std::string>>;
    std::vector<Variant> Record(int n, TFieldProblems* problems = nullptr);

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The file of a table in a folder: "<table><ending>" compared without regard to case, as
// tables copied from another system may be named in any case; empty when there is none.
std::string FindTableFile(const std::string& folder, const std::string& table, const std::string& ending);

}  // namespace velto
