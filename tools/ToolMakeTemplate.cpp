// veltotool make-template: builds an unencrypted installation template database from a schema
// file and a folder of ".rec" files, one per table. The rows are bound to insert statements
// with each value converted by its column's declared type, all in one transaction, into a
// temporary file that is renamed into place only when everything loaded; a bad line is reported
// as "<file>:<line>: <message>" and leaves no database behind.
#include "tools/ToolCommand.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Variant.h"
#include "core/db/Database.h"

#include "core/base/Platform.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::tool {

namespace {

namespace fs = std::filesystem;

// A fault in an input file, at a line of it (1-based; 0 when no line applies): reported as
// "<file>:<line>: <message>" (or "<file>: <message>").
[[noreturn]] void Fail(const std::string& file, int line, const std::string& message) {
    throw EToolBareError(file + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + message);
}

// The whole file; only a regular file is read (a folder or a pipe named like a table file is an
// error, not an empty table or a wait for a writer).
std::optional<std::string> ReadWholeFile(const fs::path& path) {
    // O_NONBLOCK: opening a pipe must not wait for a writer before it can be refused.
    TFileDescriptor fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.Valid()) return std::nullopt;
    struct stat st;
    if (fstat(fd.Get(), &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) Fail(path.string(), 0, "not a regular file");
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// A NUL byte would end a value or statement early wherever it is taken as C text: it is an
// error at its line.
void RefuseNulBytes(const std::string& file, const std::string& text) {
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) return;
    const auto line = std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(nul), '\n') + 1;
    Fail(file, static_cast<int>(line), "a NUL byte in the line");
}

// The file's lines without their line ends; a UTF-8 byte order mark is dropped; a NUL byte is
// an error.
std::vector<std::string> SplitLines(const std::string& file, std::string text) {
    RefuseNulBytes(file, text);
    if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

size_t Utf8Length(std::string_view s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// ---- the tables of the schema -----------------------------------------------------------------

struct TColumn {
    std::string Name;
    TFieldType Type = TFieldType::ftUnknown;
    int Size = 0;
    std::string Declared;
};

struct TTable {
    std::string Name;
    std::vector<TColumn> Columns;
};

class TTemplateDb {
public:
    explicit TTemplateDb(const std::string& path) {
        if (db_.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK) {
            std::string message = db_.Error();
            db_ = TConnection();
            Fail(path, 0, "cannot create database: " + message);
        }
    }

    sqlite3* Get() const { return db_.Get(); }
    std::string Error() const { return db_.Error(); }

    void Exec(const char* sql, const std::string& file) {
        if (sqlite3_exec(db_.Get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(file, 0, Error());
    }
    // Closes the connection; false when it did not close cleanly.
    bool Close() { return db_.Close(); }

private:
    TConnection db_;
};

// Runs the schema statement by statement so that a fault names the line its statement starts on.
void RunSchema(TTemplateDb& db, const std::string& schemaFile) {
    const std::optional<std::string> text = ReadWholeFile(schemaFile);
    if (!text) Fail(schemaFile, 0, "cannot read the file");
    RefuseNulBytes(schemaFile, *text);
    const char* const begin = text->c_str();
    const char* tail = begin;
    while (*tail) {
        // The statement's first line: past the blanks and comments that precede it.
        const char* start = tail;
        for (;;) {
            while (*start && std::isspace(static_cast<unsigned char>(*start))) ++start;
            if (start[0] == '-' && start[1] == '-') {
                while (*start && *start != '\n') ++start;
                continue;
            }
            break;
        }
        const int line = 1 + static_cast<int>(std::count(begin, start, '\n'));
        TStatement stmt;
        bool prepared = false;
        try {
            prepared = stmt.PrepareNext(db.Get(), tail);
        } catch (const EDatabaseError& e) {
            Fail(schemaFile, line, e.Message());
        }
        if (!prepared) continue;  // only blanks and comments were left
        const int rc = sqlite3_step(stmt.Get());
        stmt.Finalize();
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail(schemaFile, line, db.Error());
    }
}

// The tables the schema made, each with its columns and their field types. A column type the
// table layer does not know would make the table unusable, so it stops the build here.
std::map<std::string, TTable, std::less<>> ReadTables(TTemplateDb& db, const std::string& schemaFile) {
    std::map<std::string, TTable, std::less<>> tables;
    TStatement list;
    list.Prepare(db.Get(), "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    while (sqlite3_step(list.Get()) == SQLITE_ROW) {
        TTable table;
        table.Name = reinterpret_cast<const char*>(sqlite3_column_text(list.Get(), 0));
        TStatement info;
        info.Prepare(db.Get(), "PRAGMA table_info(" + QuoteIdentifier(table.Name) + ")");
        while (sqlite3_step(info.Get()) == SQLITE_ROW) {
            TColumn column;
            column.Name = reinterpret_cast<const char*>(sqlite3_column_text(info.Get(), 1));
            const unsigned char* declared = sqlite3_column_text(info.Get(), 2);
            column.Declared = declared ? reinterpret_cast<const char*>(declared) : "";
            column.Type = FieldTypeOfDeclaredType(column.Declared, column.Size);
            if (column.Type == TFieldType::ftUnknown)
                Fail(schemaFile, 0,
                     Format("column '%s' of table '%s' has the unknown type '%s'", column.Name, table.Name, column.Declared));
            table.Columns.push_back(std::move(column));
        }
        tables.emplace(table.Name, std::move(table));
    }
    return tables;
}

// ---- values -----------------------------------------------------------------------------------

// A cell as the file writes it: absent (NULL) or a text.
struct TCell {
    std::optional<std::string> Text;
    int Line = 0;
};

// The value a column holds for a written text, in the form BindFieldValue binds for its type.
Variant ConvertCell(const TColumn& column, const std::string& text, const std::string& file, int line) {
    auto bad = [&](const char* what) -> Variant {
        Fail(file, line, Format("bad %s '%s' in column '%s'", what, text, column.Name));
    };
    switch (column.Type) {
    case TFieldType::ftString:
        if (column.Size > 0 && Utf8Length(text) > static_cast<size_t>(column.Size))
            Fail(file, line, Format("value of column '%s' is longer than %d characters", column.Name, column.Size));
        return Variant(text);
    case TFieldType::ftMemo: return Variant(text);
    case TFieldType::ftInteger:
    case TFieldType::ftSmallint:
    case TFieldType::ftAutoInc: {
        int64_t value = 0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (text.empty() || ec != std::errc() || ptr != end) return bad("number");
        if (column.Type == TFieldType::ftSmallint ? (value < -32768 || value > 32767)
                                                  : (value < INT32_MIN || value > INT32_MAX))
            Fail(file, line, Format("number %s is out of range for column '%s'", text, column.Name));
        return Variant(static_cast<long long>(value));
    }
    case TFieldType::ftFloat: {
        double value = 0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value)) return bad("number");
        return Variant(value);
    }
    case TFieldType::ftBoolean:
        if (AnsiSameText(text, "True") || text == "1") return Variant(true);
        if (AnsiSameText(text, "False") || text == "0") return Variant(false);
        return bad("boolean");
    case TFieldType::ftDate:
    case TFieldType::ftDateTime: {
        double day = 0;
        // A date column takes a date only; a date-time column a date with an optional time.
        if ((column.Type == TFieldType::ftDate && text.size() != 10) || !IsoTextToDate(text, day)) return bad("date");
        return Variant::DateTime(day);
    }
    default: return bad("value");
    }
}

// ---- the .rec files ---------------------------------------------------------------------------

// Loads one ".rec" file into its table: records of "Field = value" lines (with "<<TAG"
// multi-line values) and "%columns" tables of rows.
class TRecLoader {
public:
    TRecLoader(TTemplateDb& db, const TTable& table, std::string file) : db_(db), table_(table), file_(std::move(file)) {}

    void Load(const std::vector<std::string>& lines) {
        std::vector<std::pair<std::string, TCell>> record;
        int recordLine = 0;
        auto flush = [&] {
            if (!record.empty()) Insert(record, recordLine);
            record.clear();
        };
        for (size_t i = 0; i < lines.size(); ++i) {
            const int line = static_cast<int>(i) + 1;
            const std::string& text = lines[i];
            const std::string trimmed = Trim(text);
            if (trimmed.empty()) {
                flush();
                continue;
            }
            if (text[0] == '#') continue;
            if (text[0] == '%') {
                if (!record.empty()) Fail(file_, line, "a table needs a blank line before it");
                i = LoadTableForm(lines, i);
                continue;
            }
            if (record.empty()) recordLine = line;
            std::string name;
            TCell cell;
            cell.Line = line;
            const size_t eq = text.find(" = ");
            if (eq != std::string::npos) {
                name = Trim(std::string_view(text).substr(0, eq));
                cell.Text = ValueText(Trim(std::string_view(text).substr(eq + 3)));
            } else if (TrimRight(text).ends_with(" =")) {
                const std::string left = TrimRight(text);
                name = Trim(std::string_view(left).substr(0, left.size() - 2));
            } else if (const size_t heredoc = text.rfind(" <<"); heredoc != std::string::npos) {
                name = Trim(std::string_view(text).substr(0, heredoc));
                const std::string tag = Trim(std::string_view(text).substr(heredoc + 3));
                if (tag.empty() || tag.find_first_of(" \t") != std::string::npos)
                    Fail(file_, line, "expected a tag after \"<<\"");
                std::string value;
                size_t j = i + 1;
                for (; j < lines.size() && lines[j] != tag; ++j) value += (j == i + 1 ? "" : "\n") + lines[j];
                if (j == lines.size()) Fail(file_, line, "unterminated <<" + tag);
                cell.Text = value;
                i = j;
            } else {
                Fail(file_, line, "expected \"Field name = value\"");
            }
            if (name.empty()) Fail(file_, line, "missing field name");
            const TColumn& column = ColumnByName(name, line);
            for (const auto& given : record)
                if (given.first == column.Name) Fail(file_, line, Format("column '%s' is given twice", column.Name));
            record.emplace_back(column.Name, std::move(cell));
        }
        flush();
    }

private:
    // "" stands for the empty text; an empty value for NULL.
    static std::optional<std::string> ValueText(std::string value) {
        if (value.empty()) return std::nullopt;
        if (value == "\"\"") return std::string();
        return value;
    }

    const TColumn& ColumnByName(const std::string& name, int line) const {
        for (const TColumn& column : table_.Columns)
            if (AnsiSameText(column.Name, name)) return column;
        Fail(file_, line, Format("unknown column '%s' in table '%s'", name, table_.Name));
    }

    // The "%columns A | B" line at `at` and its rows; returns the index of the last line used.
    size_t LoadTableForm(const std::vector<std::string>& lines, size_t at) {
        const int headerLine = static_cast<int>(at) + 1;
        const std::string& header = lines[at];
        if (!header.starts_with("%columns ")) Fail(file_, headerLine, "expected \"%columns A | B | ...\"");
        std::vector<std::string> names;
        for (const std::string& cell : SplitCells(header.substr(9))) {
            if (cell.empty()) Fail(file_, headerLine, "empty column name");
            const TColumn& column = ColumnByName(cell, headerLine);
            if (std::find(names.begin(), names.end(), column.Name) != names.end())
                Fail(file_, headerLine, Format("column '%s' is given twice", column.Name));
            names.push_back(column.Name);
        }
        size_t i = at + 1;
        for (; i < lines.size(); ++i) {
            const std::string& text = lines[i];
            if (Trim(text).empty()) break;
            if (text[0] == '#') continue;
            const int line = static_cast<int>(i) + 1;
            const std::vector<std::string> cells = SplitCells(text);
            if (cells.size() != names.size())
                Fail(file_, line, Format("row has %d cells, expected %d", cells.size(), names.size()));
            std::vector<std::pair<std::string, TCell>> record;
            for (size_t c = 0; c < cells.size(); ++c) record.emplace_back(names[c], TCell{ValueText(cells[c]), line});
            Insert(record, line);
        }
        return i;
    }

    static std::vector<std::string> SplitCells(const std::string& text) {
        std::vector<std::string> cells;
        size_t start = 0;
        for (;;) {
            const size_t bar = text.find('|', start);
            cells.push_back(Trim(std::string_view(text).substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        return cells;
    }

    void Insert(const std::vector<std::pair<std::string, TCell>>& record, int line) {
        std::string columns, params;
        for (size_t i = 0; i < record.size(); ++i) {
            columns += (i ? ", " : "") + QuoteIdentifier(record[i].first);
            params += (i ? ", ?" : "?") + std::to_string(i + 1);
        }
        const std::string sql = "INSERT INTO " + QuoteIdentifier(table_.Name) + " (" + columns + ") VALUES (" + params + ")";
        // Records of one file mostly name the same columns: keep the statement while they do.
        if (sql != lastSql_) {
            statement_.Prepare(db_.Get(), sql);
            lastSql_ = sql;
        }
        sqlite3_stmt* stmt = statement_.Get();
        TStatementUse use(stmt);
        sqlite3_clear_bindings(stmt);
        for (size_t i = 0; i < record.size(); ++i) {
            const TCell& cell = record[i].second;
            const TColumn& column = ColumnByName(record[i].first, cell.Line);
            if (cell.Text) BindFieldValue(stmt, static_cast<int>(i) + 1, column.Type, ConvertCell(column, *cell.Text, file_, cell.Line));
        }
        if (sqlite3_step(stmt) != SQLITE_DONE) Fail(file_, line, db_.Error());
    }

    TTemplateDb& db_;
    const TTable& table_;
    std::string file_;
    TStatement statement_;
    std::string lastSql_;
};

void BuildTemplate(const std::string& schemaFile, const std::string& dataDir, const std::string& temp) {
    TTemplateDb db(temp);
    db.Exec("BEGIN", temp);
    RunSchema(db, schemaFile);
    const auto tables = ReadTables(db, schemaFile);

    std::error_code ec;
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dataDir, ec))
        if (entry.path().extension() == ".rec") files.push_back(entry.path());
    if (ec) Fail(dataDir, 0, "cannot read the folder: " + ec.message());
    std::sort(files.begin(), files.end());
    for (const fs::path& path : files) {
        const std::string file = path.string();
        const std::string tableName = path.stem().string();
        const auto table = tables.find(tableName);
        if (table == tables.end()) Fail(file, 1, Format("unknown table '%s'", tableName));
        const std::optional<std::string> text = ReadWholeFile(path);
        if (!text) Fail(file, 0, "cannot read the file");
        TRecLoader(db, table->second, file).Load(SplitLines(file, *text));
    }
    db.Exec("COMMIT", temp);
    if (!db.Close()) Fail(temp, 0, "cannot close the database");
}

// Removes the files of a half-written template unless the build got through.
class TTempTemplate {
public:
    explicit TTempTemplate(std::string path) : path_(std::move(path)) { RemoveDatabaseFiles(path_); }
    ~TTempTemplate() {
        if (!kept_) RemoveDatabaseFiles(path_);
    }
    TTempTemplate(const TTempTemplate&) = delete;
    TTempTemplate& operator=(const TTempTemplate&) = delete;
    const std::string& Path() const noexcept { return path_; }
    void Keep() noexcept { kept_ = true; }

private:
    std::string path_;
    bool kept_ = false;
};

int MakeTemplate(const std::vector<std::string>& args) {
    if (args.size() != 3) throw EToolUsage("");
    const std::string& schemaFile = args[0];
    const std::string& dataDir = args[1];
    const std::string& out = args[2];
    // Only a regular file is replaced: a pipe, a device or a folder given as the output (or a
    // link, which the rename would replace rather than follow) is the caller's mistake.
    auto refuseOddOutput = [&out] {
        struct stat st {};
        if (lstat(out.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) Fail(out, 0, "not a regular file");
    };
    refuseOddOutput();
    // Beside the target, so the rename stays within one file system; unique per process so
    // that two builds never share a half-written file.
    TTempTemplate temp(out + ".tmp-" + std::to_string(getpid()));
    BuildTemplate(schemaFile, dataDir, temp.Path());
    // A write-ahead log or journal left beside the old template (by a connection that
    // opened it) would be replayed into the new file on its next open.
    refuseOddOutput();
    std::error_code ec;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::remove(out + suffix, ec);
        if (ec) Fail(out + suffix, 0, "cannot remove the file: " + ec.message());
    }
    fs::rename(temp.Path(), out, ec);
    if (ec) Fail(out, 0, "cannot replace the file: " + ec.message());
    temp.Keep();
    return 0;
}

const TToolCommandRegistration kRegistration("make-template", "SCHEMA.sql DATA_DIR OUT.db", MakeTemplate);

}  // namespace

}  // namespace velto::tool
