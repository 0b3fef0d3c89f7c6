// The query data set: finding ":NAME" parameters outside quoted text and comments, binding their
// values, and turning the result rows into a data packet typed by the columns' declared types.
#include "core/db/Query.h"

#include "core/base/Formats.h"
#include "core/db/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>

namespace velto {

namespace {

// Bytes from 0x80 up count, so a name may hold UTF-8 letters. Digits count in first place too:
// outside quotes, ":30" is read as a parameter named "30".
bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Rewrites the statement for the engine: ":NAME" becomes "?n", "::" a plain colon; quoted text
// ('...', "...", [...]) and comments are copied as they are. Collects the parameter names in
// the order they first appear.
std::string TranslateParams(const std::string& sql, std::vector<std::string>& names) {
    // The scan looks at one position at a time, and each branch moves i past what it has consumed.
    // Quotes and comments are tested before the colon, so a ":NAME" inside them is copied and
    // never becomes a parameter. ":A + :b + :a" gives "?1 + ?2 + ?1" with the names A and b.
    std::string out;
    out.reserve(sql.size());
    size_t i = 0;
    // Copies from i through the closing mark, or to the end of the text when the mark is missing,
    // so the loop still ends.
    auto copyUntil = [&](const char* close) {
        size_t end = sql.find(close, i);
        end = end == std::string::npos ? sql.size() : end + std::char_traits<char>::length(close);
        out.append(sql, i, end - i);
        i = end;
    };
    while (i < sql.size()) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '[') {
            const char close = c == '[' ? ']' : c;
            // The search starts after the opening mark, which for ' and " would otherwise match
            // itself.
            size_t end = sql.find(close, i + 1);
            end = end == std::string::npos ? sql.size() : end + 1;
            out.append(sql, i, end - i);  // a doubled quote is two quoted parts back to back
            i = end;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            copyUntil("\n");
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            copyUntil("*/");
        } else if (c == ':' && i + 1 < sql.size() && sql[i + 1] == ':') {
            // Tested before the name branch and consuming both colons, so that "a::b" becomes
            // "a:b" and the second colon does not start a parameter "b".
            out += ':';
            i += 2;
        } else if (c == ':' && i + 1 < sql.size() && IsNameChar(sql[i + 1])) {
            size_t end = i + 1;
            while (end < sql.size() && IsNameChar(sql[end])) ++end;
            const std::string name = sql.substr(i + 1, end - i - 1);
            // A repeated name, in whatever case, gets the number of its first appearance, so one
            // bound value serves all its places.
            auto it = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return AnsiSameText(n, name); });
            if (it == names.end()) it = names.insert(names.end(), name);
            out += "?" + std::to_string(it - names.begin() + 1);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

void BindParam(sqlite3_stmt* stmt, int index, const Variant& v) {
    switch (v.Type()) {
    case TVarType::Null: sqlite3_bind_null(stmt, index); break;
    case TVarType::Boolean:
    case TVarType::Integer: sqlite3_bind_int64(stmt, index, v.IntegerRef()); break;
    case TVarType::Float: sqlite3_bind_double(stmt, index, v.FloatRef()); break;
    case TVarType::DateTime: {
        // A date without a time of day is compared with date columns as their text is written.
        const double day = v.FloatRef();
        // A whole day number such as 45000.0 is written without a time; 45000.25 has a fraction
        // and is written with one.
        const std::string s = DateToIsoText(day, day != static_cast<double>(static_cast<int64_t>(day)));
        // SQLITE_TRANSIENT makes the engine take its own copy: s is gone at the end of this case,
        // long before the statement runs.
        sqlite3_bind_text(stmt, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        break;
    }
    case TVarType::String:
        sqlite3_bind_text(stmt, index, v.StringRef().data(), static_cast<int>(v.StringRef().size()), SQLITE_TRANSIENT);
        break;
    }
}

}  // namespace

void TParam::SetValue(const Variant& value) {
    // A first value counts as a change even when it is null, and so does a value of another type
    // that compares equal. Giving the same value again does not re-run the query.
    const bool changed = !bound_ || value.Type() != value_.Type() || !(value == value_);
    value_ = value;
    bound_ = true;
    // The value is stored before the reopen because ProvidePacket reads it from here. If the
    // reopen raises, the new value stays. On a closed query it just waits for the next open.
    if (changed && query_->Active()) {
        query_->Close();
        query_->Open();
    }
}

TQuery::TQuery(TComponent* owner) : TClientDataSet(owner) { ReadOnly = true; }

TQuery::~TQuery() = default;

void TQuery::SetSQL(const std::string& text) {
    Close();
    std::vector<std::string> names;
    std::string statement = TranslateParams(text, names);
    std::vector<std::unique_ptr<TParam>> params;
    for (const std::string& name : names) {
        // New TParam objects are made even for names that stay, so a reference or pointer from
        // ParamByName, FindParam or Params must not be used after SetSQL.
        std::unique_ptr<TParam> p(new TParam(*this, name));
        // Looks in the old list, which is why params_ is replaced only after this loop.
        if (TParam* old = FindParam(name)) {
            p->value_ = old->value_;
            p->bound_ = old->bound_;
        }
        params.push_back(std::move(p));
    }
    sql_ = text;
    statement_ = std::move(statement);
    params_ = std::move(params);
}

void TQuery::SetSQL(const std::vector<std::string>& lines) {
    std::string text;
    // The newline also ends a "--" comment; joined without it, the next line would become part of
    // the comment.
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    SetSQL(text);
}

TParam* TQuery::FindParam(std::string_view name) {
    // Ignores case just as TranslateParams does when it numbers the names, so ":id" and ":ID" are
    // one parameter here too.
    for (auto& p : params_)
        if (AnsiSameText(p->name_, name)) return p.get();
    return nullptr;
}

TParam& TQuery::ParamByName(std::string_view name) {
    TParam* p = FindParam(name);
    if (!p) DatabaseError(Format("Parameter '%s' not found", std::string(name)));
    return *p;
}

TDataPacket TQuery::ProvidePacket() {
    TDatabase& db = TDatabase::DatabaseByName(DatabaseName);
    // The engine treats an unbound parameter as NULL without complaint, so a forgotten value is
    // caught here.
    for (const auto& p : params_)
        if (!p->bound_) DatabaseError(Format("No value for parameter '%s'", p->name_));
    TStatement statement;
    statement.Prepare(db.Handle(), statement_);
    sqlite3_stmt* const stmt = statement.Get();
    // The position in params_ plus one is the number that TranslateParams wrote into the
    // statement.
    for (size_t i = 0; i < params_.size(); ++i) BindParam(stmt, static_cast<int>(i) + 1, params_[i]->value_);

    const int n = sqlite3_column_count(stmt);
    TFieldDefs defs;
    for (int i = 0; i < n; ++i) {
        std::string name = sqlite3_column_name(stmt, i);
        const std::string base = name;
        // Field names are made unique: columns A, A, A become A, A_1, A_2. The suffix is added to
        // the original name, and a number already taken is skipped.
        for (int k = 1; defs.IndexOf(name) >= 0; ++k) name = base + "_" + std::to_string(k);
        // Null for an expression such as count(*), which leaves the type unknown until the rows
        // have been read.
        const char* declared = sqlite3_column_decltype(stmt, i);
        int size = 0;
        const TFieldType type = declared ? FieldTypeOfDeclaredType(declared, size) : TFieldType::ftUnknown;
        defs.Add(name, type, size);
    }
    // Columns without a known declared type (expressions) take their type from the values.
    std::vector<TVariants> rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        TVariants row(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            if (defs[i].DataType != TFieldType::ftUnknown) {
                row[static_cast<size_t>(i)] = ColumnFieldValue(stmt, i, defs[i].DataType, defs[i].Name, "the query");
                continue;
            }
            switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_NULL: break;
            case SQLITE_INTEGER: row[static_cast<size_t>(i)] = Variant(static_cast<long long>(sqlite3_column_int64(stmt, i))); break;
            case SQLITE_FLOAT: row[static_cast<size_t>(i)] = Variant(sqlite3_column_double(stmt, i)); break;
            default:
                row[static_cast<size_t>(i)] =
                    Variant(std::string_view(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                             static_cast<size_t>(sqlite3_column_bytes(stmt, i))));
                break;
            }
        }
        rows.push_back(std::move(row));
    }
    // The loop also ends on an engine error; without this test a partial result would pass for a
    // complete one.
    if (rc != SQLITE_DONE) DatabaseError(EngineError(db.Handle()));
    for (int i = 0; i < n; ++i) {
        if (defs[i].DataType != TFieldType::ftUnknown) continue;
        // One text value makes the whole column text; otherwise a real value, or an integer
        // outside 32 bits such as 3000000000, makes it float. Nulls have no say.
        bool text = false, real = false, wide = false;
        size_t length = 1;
        for (const TVariants& row : rows) {
            const Variant& v = row[static_cast<size_t>(i)];
            if (v.IsString()) {
                text = true;
                length = std::max(length, v.StringRef().size());
            } else if (v.Type() == TVarType::Float) {
                real = true;
            } else if (v.Type() == TVarType::Integer && (v.IntegerRef() > INT32_MAX || v.IntegerRef() < INT32_MIN)) {
                wide = true;  // beyond what an integer field holds
            }
        }
        bool any = std::any_of(rows.begin(), rows.end(), [&](const TVariants& r) { return !r[static_cast<size_t>(i)].IsNull(); });
        if (text || !any) {
            defs[i].DataType = TFieldType::ftString;
            // The size is the longest text in bytes, at least 1. With no rows or only nulls there
            // is nothing to measure and the column becomes a string of 255.
            defs[i].Size = static_cast<int>(std::max<size_t>(length, any ? 1 : 255));
        } else {
            defs[i].DataType = real || wide ? TFieldType::ftFloat : TFieldType::ftInteger;
        }
    }
    TDataPacketWriter writer(defs);
    for (const TVariants& row : rows) writer.AppendRow(row);
    return writer.Finish();
}

}  // namespace velto
