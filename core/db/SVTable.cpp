// The table layer: reading a database table into a data packet, writing each change back in its
// own transaction with the row located by all its old values, settling failed writes with the
// user, and the diabetes switch with its per-variant record cache.
#include "core/db/SVTable.h"

#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "core/base/ScopeGuard.h"
#include "core/db/Database.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <thread>

namespace velto {

namespace {

constexpr const char* kConflict = "Record not found or changed by another user";

// The comparison that finds a row by an old value: NULL-safe, and dates compared as dates so
// that "2024-01-05" written by another program still matches.
std::string MatchTerm(const std::string& column, TFieldType type, int param) {
    const std::string p = "?" + std::to_string(param);
    switch (type) {
    case TFieldType::ftDate: return "date(" + column + ") IS date(" + p + ")";
    case TFieldType::ftDateTime:
        return "strftime('%Y-%m-%d %H:%M:%f', " + column + ") IS strftime('%Y-%m-%d %H:%M:%f', " + p + ")";
    default: return column + " IS " + p;
    }
}

// The one table whose open is loading records from its cache slot: the open that SetData
// performs for it must not look at the cache again. Other tables opened meanwhile (by event
// handlers) go their own way.
const TSVTable* g_loadingFromCache = nullptr;

}  // namespace

// ---- TSVSwitch --------------------------------------------------------------------------------

TSVSwitch::TSVSwitch(TComponent* owner) : TComponent(owner) {}

TSVSwitch::~TSVSwitch() {
    for (TSVTable* t : tables_) t->switch_ = nullptr;
}

void TSVSwitch::SetDiabetes(bool diabetes) {
    diabetes_ = diabetes;
    // A table's reopen may run handlers that register or unregister tables: walk a copy.
    const std::vector<TSVTable*> tables = tables_;
    for (TSVTable* t : tables)
        if (std::find(tables_.begin(), tables_.end(), t) != tables_.end()) t->SetDiabetes(diabetes);
}

void TSVSwitch::SetFrozen(bool frozen) {
    frozen_ = frozen;
    for (TSVTable* t : tables_) t->Frozen = frozen;
}

// ---- the source table -------------------------------------------------------------------------

struct TSVTable::TSource {
    std::string Physical;
    uint64_t Generation = 0;
    sqlite3* Db = nullptr;
    std::string Quoted;           // quoted physical name
    std::vector<int> KeyFields;   // field numbers (0-based) of the primary key
    int AutoIncField = -1;
    TStatement Begin, Commit, Rollback, Insert, Update, Delete, SelectByKey;
    TStatement Savepoint, Release, RollbackTo;

    [[noreturn]] void Fail() const { throw EEngineError(EngineError(Db), sqlite3_extended_errcode(Db)); }

    // The key columns matched NULL-safely, joined by AND, with parameters from firstParam on.
    std::string KeyMatch(const TFieldDefs& defs, int firstParam) const {
        std::string w;
        for (size_t k = 0; k < KeyFields.size(); ++k)
            w += (k ? " AND " : "") + QuoteIdentifier(defs[KeyFields[k]].Name) + " IS ?" +
                 std::to_string(firstParam + static_cast<int>(k));
        return w;
    }
    void BindKey(sqlite3_stmt* st, int firstParam, const TFieldDefs& defs, const TVariants& values) const {
        for (size_t k = 0; k < KeyFields.size(); ++k) {
            const int f = KeyFields[k];
            BindFieldValue(st, firstParam + static_cast<int>(k), defs[f].DataType, values[static_cast<size_t>(f)]);
        }
    }
    // The database's row with the key that `values` hold; false when there is none or the
    // table has no key. A read that fails raises EDatabaseError (it does not mean "no row").
    bool ReadRowByKey(const TFieldDefs& defs, const TVariants& values, TVariants& row) {
        if (KeyFields.empty()) return false;
        if (!SelectByKey.Prepared())
            SelectByKey.Prepare(Db, "SELECT " + ColumnList(defs) + " FROM " + Quoted + " WHERE " + KeyMatch(defs, 1) +
                                        " LIMIT 1");
        sqlite3_stmt* st = SelectByKey.Get();
        TStatementUse use(st);
        BindKey(st, 1, defs, values);
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) return false;
        if (rc != SQLITE_ROW) Fail();
        TVariants read;
        for (int i = 0; i < defs.Count(); ++i)
            read.push_back(ColumnFieldValue(st, i, defs[i].DataType, defs[i].Name, "table " + Physical));
        row = std::move(read);
        return true;
    }

    void Step(sqlite3_stmt* stmt) const {
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE && rc != SQLITE_ROW) Fail();
    }
    void Exec(TStatement& s, const char* sql) {
        if (!s.Prepared()) s.Prepare(Db, sql);
        TStatementUse use(s.Get());
        Step(s.Get());
    }
    // Runs a write in its own transaction: committed when it returns, rolled back when it raises.
    // Inside a transaction of the caller's (TTransaction) the write is a savepoint of it, so
    // that a failed write undoes only itself and the caller decides about the rest.
    template <class F>
    void InTransaction(F&& write) {
        const bool nested = !sqlite3_get_autocommit(Db);
        if (nested)
            Exec(Savepoint, "SAVEPOINT velto_write");
        else
            Exec(Begin, "BEGIN IMMEDIATE");
        try {
            write();
            if (nested)
                Exec(Release, "RELEASE velto_write");
            else
                Exec(Commit, "COMMIT");
        } catch (...) {
            if (!sqlite3_get_autocommit(Db)) {
                TStatement& undo = nested ? RollbackTo : Rollback;
                if (!undo.Prepared())
                    undo.Prepare(Db, nested ? "ROLLBACK TO velto_write" : "ROLLBACK");
                TStatementUse use(undo.Get());
                sqlite3_step(undo.Get());
                if (nested) {
                    if (!Release.Prepared()) Release.Prepare(Db, "RELEASE velto_write");
                    TStatementUse released(Release.Get());
                    sqlite3_step(Release.Get());
                }
            }
            throw;
        }
    }
};

// The schema of a physical table: field definitions from the declared column types, the primary
// key and the named indexes.
struct TTableSchema {
    TFieldDefs Defs;
    std::vector<int> KeyFields;  // in key order
    std::vector<TIndexDef> Indexes;
    bool RowIds = true;  // not WITHOUT ROWID
};

static TTableSchema ReadSchema(sqlite3* db, const std::string& physical) {
    TTableSchema schema;
    const std::string quoted = QuoteIdentifier(physical);
    TStatement sql;
    sql.Prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
    sqlite3_bind_text(sql.Get(), 1, physical.data(), static_cast<int>(physical.size()), SQLITE_TRANSIENT);
    std::string createText;
    if (sqlite3_step(sql.Get()) == SQLITE_ROW && sqlite3_column_text(sql.Get(), 0))
        createText = AnsiUpperCase(reinterpret_cast<const char*>(sqlite3_column_text(sql.Get(), 0)));
    else
        DatabaseError(Format("Table does not exist: %s", physical) + DatabaseFileSuffix(db));

    // Pragmas take the (quoted) name in their text; this engine has no pragma functions.
    TStatement info;
    info.Prepare(db, "PRAGMA table_info(" + quoted + ")");
    std::vector<std::pair<int, int>> keyOrder;  // (position in key, field)
    std::vector<bool> notNull;
    while (sqlite3_step(info.Get()) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(info.Get(), 1));
        const char* declared = reinterpret_cast<const char*>(sqlite3_column_text(info.Get(), 2));
        int size = 0;
        TFieldType type = FieldTypeOfDeclaredType(declared ? declared : "", size);
        if (type == TFieldType::ftUnknown) DatabaseError(Format("Field '%s' is of an unknown type", name));
        const int pk = sqlite3_column_int(info.Get(), 5);
        const bool required = sqlite3_column_int(info.Get(), 3) != 0;
        if (pk > 0) keyOrder.emplace_back(pk, schema.Defs.Count());
        notNull.push_back(required || (pk > 0 && type == TFieldType::ftInteger));
        schema.Defs.Add(name, type, size, required);
    }
    std::sort(keyOrder.begin(), keyOrder.end());
    for (const auto& k : keyOrder) schema.KeyFields.push_back(k.second);
    schema.RowIds = createText.find("WITHOUT") == std::string::npos;
    // INTEGER PRIMARY KEY AUTOINCREMENT: the database numbers new rows.
    if (schema.KeyFields.size() == 1 && createText.find("AUTOINCREMENT") != std::string::npos) {
        TFieldDef& d = schema.Defs[schema.KeyFields[0]];
        if (d.DataType == TFieldType::ftInteger) d.DataType = TFieldType::ftAutoInc;
    }
    auto join = [&](const std::vector<int>& fields) {
        std::string text;
        for (int f : fields) text += (text.empty() ? "" : ";") + schema.Defs[f].Name;
        return text;
    };
    // In memory null keys are equal, in the database they are distinct: only keys whose columns
    // cannot be null are unique in memory too (the database enforces the others).
    auto allNotNull = [&](const std::vector<int>& fields) {
        return std::all_of(fields.begin(), fields.end(), [&](int f) { return notNull[static_cast<size_t>(f)]; });
    };
    if (!schema.KeyFields.empty())
        schema.Indexes.push_back(
            {"PRIMARY", join(schema.KeyFields), allNotNull(schema.KeyFields) ? (ixPrimary | ixUnique) : 0u, "", ""});

    // Indexes made by CREATE INDEX (not the engine's own for constraints), by name.
    std::vector<std::pair<std::string, bool>> named;
    TStatement list;
    list.Prepare(db, "PRAGMA index_list(" + quoted + ")");
    while (sqlite3_step(list.Get()) == SQLITE_ROW) {
        const char* origin = reinterpret_cast<const char*>(sqlite3_column_text(list.Get(), 3));
        if (origin && std::string_view(origin) != "c") continue;
        named.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list.Get(), 1)),
                           sqlite3_column_int(list.Get(), 2) != 0);
    }
    std::sort(named.begin(), named.end());
    for (const auto& [name, unique] : named) {
        TStatement cols;
        cols.Prepare(db, "PRAGMA index_xinfo(" + QuoteIdentifier(name) + ")");
        std::vector<int> fields;
        std::string desc, caseIns;
        bool usable = true;
        while (sqlite3_step(cols.Get()) == SQLITE_ROW) {
            if (sqlite3_column_int(cols.Get(), 5) == 0) continue;  // the row id, not a key column
            const int cid = sqlite3_column_int(cols.Get(), 1);
            if (cid < 0 || cid >= schema.Defs.Count()) {
                usable = false;  // an index on an expression has no field list
                continue;
            }
            fields.push_back(cid);
            const std::string& field = schema.Defs[cid].Name;
            if (sqlite3_column_int(cols.Get(), 3)) desc += (desc.empty() ? "" : ";") + field;
            const char* coll = reinterpret_cast<const char*>(sqlite3_column_text(cols.Get(), 4));
            if (coll && AnsiSameText(coll, "NOCASE")) caseIns += (caseIns.empty() ? "" : ";") + field;
        }
        if (!usable || fields.empty()) continue;
        schema.Indexes.push_back({name, join(fields), unique && allNotNull(fields) ? ixUnique : 0u, desc, caseIns});
    }
    return schema;
}

// Reads the rows of a SELECT of the schema's columns into the writer, each value straight from
// the statement (no Variant per value). Raises EDatabaseError when the engine fails or a date
// column holds no date.
static void ReadRows(sqlite3* db, sqlite3_stmt* stmt, const TTableSchema& schema, const std::string& physical,
                     TDataPacketWriter& writer) {
    const int n = schema.Defs.Count();
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        writer.NewRow();
        for (int i = 0; i < n; ++i) {
            // One call into the statement per value; the value's own accessors are cheap (the
            // connection is used by this thread only).
            sqlite3_value* v = sqlite3_column_value(stmt, i);
            const int storage = sqlite3_value_type(v);
            if (storage == SQLITE_NULL) continue;
            const TFieldType type = schema.Defs[i].DataType;
            if ((type == TFieldType::ftDate || type == TFieldType::ftDateTime) && storage == SQLITE_TEXT) {
                double day = 0;
                if (!IsoTextToDate(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                                    static_cast<size_t>(sqlite3_value_bytes(v))),
                                   day))
                    ColumnFieldValue(stmt, i, type, schema.Defs[i].Name, "table " + physical);  // raises
                writer.SetFloat(i, day);
            } else if (storage == SQLITE_INTEGER) {
                writer.SetInteger(i, sqlite3_value_int64(v));
            } else if (storage == SQLITE_FLOAT) {
                writer.SetFloat(i, sqlite3_value_double(v));
            } else {
                writer.SetText(i, std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                                   static_cast<size_t>(sqlite3_value_bytes(v))));
            }
        }
    }
    if (rc != SQLITE_DONE) DatabaseError(EngineError(db));
}

// Rows of a large table are read in row-id ranges, each on its own connection and thread, and put
// together in row-id order: the order a plain read of the table gives when it scans the table
// itself. The parts are only taken when the database showed no change from before the first to
// after the last (each connection reads its own snapshot), and the connection has no
// transaction open (other connections would not see its changes); otherwise, and when a part
// fails, the caller reads the table as usual, so that what is wrong is raised just as a plain
// read raises it (a reader that failed is opened afresh next time).
constexpr int64_t kRowsPerPart = 200000;
constexpr size_t kMaxParts = 4;

bool TSVTable::ReadInParts(TDatabase& db, const std::string& physical, const TTableSchema& schema, const TMirror& stamp,
                           TDataPacketWriter& writer) {
    sqlite3* main = db.Handle();
    if (!stamp.Valid || !schema.RowIds || !sqlite3_get_autocommit(main)) return false;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const std::string quoted = QuoteIdentifier(physical);
    // One query each: the engine finds a lone min() or max() of the row id at the tree's edge,
    // but scans the whole table for both together.
    auto edge = [&](const char* aggregate, int64_t& value) {
        TStatement query;
        query.Prepare(main, std::string("SELECT ") + aggregate + "(rowid) FROM " + quoted);
        if (sqlite3_step(query.Get()) != SQLITE_ROW || sqlite3_column_type(query.Get(), 0) == SQLITE_NULL) return false;
        value = sqlite3_column_int64(query.Get(), 0);
        return true;
    };
    int64_t first = 0, last = -1;
    if (!edge("min", first) || !edge("max", last)) return false;
    const int64_t span = last - first + 1;
    size_t parts = std::min({kMaxParts, cores, static_cast<size_t>(std::max<int64_t>(span / kRowsPerPart, 1))});
    if (parts < 2) return false;
    const std::string columns = ColumnList(schema.Defs);
    {
        // The plain read must scan the table itself (not a covering index) for its order to be
        // the row ids'.
        TStatement plan;
        plan.Prepare(main, "EXPLAIN QUERY PLAN SELECT " + columns + " FROM " + quoted);
        while (sqlite3_step(plan.Get()) == SQLITE_ROW) {
            const char* detail = reinterpret_cast<const char*>(sqlite3_column_text(plan.Get(), 3));
            if (!detail || AnsiUpperCase(detail).find("INDEX") != std::string::npos) return false;
        }
    }
    parts = 1 + std::min(parts - 1, db.PrepareReaders(parts - 1));
    if (parts < 2) return false;
    const std::string sql = "SELECT " + columns + " FROM " + quoted + " WHERE rowid >= ?1 AND rowid < ?2";
    std::vector<std::unique_ptr<TDataPacketWriter>> pieces;
    std::vector<std::exception_ptr> errors(parts);
    std::vector<uint8_t> opened(parts, 1);
    auto readPart = [&](size_t k, sqlite3* handle, TDataPacketWriter& into) {
        try {
            if (!handle) {
                opened[k] = 0;
                return;
            }
            TStatement select;
            select.Prepare(handle, sql);
            sqlite3_bind_int64(select.Get(), 1, first + static_cast<int64_t>(static_cast<double>(span) * static_cast<double>(k) / static_cast<double>(parts)));
            sqlite3_bind_int64(select.Get(), 2,
                               k + 1 == parts ? last + 1
                                              : first + static_cast<int64_t>(static_cast<double>(span) * static_cast<double>(k + 1) /
                                                                             static_cast<double>(parts)));
            ReadRows(handle, select.Get(), schema, physical, into);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    for (size_t k = 1; k < parts; ++k) pieces.push_back(std::make_unique<TDataPacketWriter>(schema.Defs));
    {
        std::vector<std::jthread> threads;
        for (size_t k = 1; k < parts; ++k)
            threads.emplace_back([&, k] { readPart(k, db.OpenReader(k - 1), *pieces[k - 1]); });
        readPart(0, main, writer);
    }
    bool unchanged = std::all_of(opened.begin(), opened.end(), [](uint8_t o) { return o != 0; }) &&
                     std::none_of(errors.begin(), errors.end(), [](const std::exception_ptr& e) { return e != nullptr; });
    if (!unchanged) db.CloseReaders();
    try {
        unchanged = unchanged && db.ChangeStamp(physical) == stamp.Stamp;
    } catch (const Exception&) {
        unchanged = false;
    }
    if (!unchanged) {
        writer = TDataPacketWriter(schema.Defs);
        return false;
    }
    for (auto& piece : pieces) writer.AppendRows(*piece);
    return true;
}

// ---- TSVTable ---------------------------------------------------------------------------------

TSVTable::TSVTable(TComponent* owner) : TClientDataSet(owner) {}

TSVTable::~TSVTable() {
    if (Active() && ChangeCount() > 0) {
        try {
            WriteThrough();
        } catch (...) {
            // Nothing may escape a destructor; the user has been asked about the change.
        }
    }
    if (switch_) {
        auto& list = switch_->tables_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    if (g_loadingFromCache == this) g_loadingFromCache = nullptr;
}

bool TSVTable::Switched() const {
    return DiabetesDependant && switch_ && !(switch_->Suffix1.empty() && switch_->Suffix2.empty());
}

std::string TSVTable::PhysicalTableName() const {
    if (!Switched()) return tableName_;
    return tableName_ + (diabetes_ ? switch_->Suffix2 : switch_->Suffix1);
}

void TSVTable::CloseSource() { source_.reset(); }

void TSVTable::SetDatabaseName(const std::string& name) {
    CloseSource();
    if (name != databaseName_) cache_[0] = cache_[1] = TDataPacket();
    databaseName_ = name;
}

void TSVTable::SetTableName(const std::string& name) {
    if (Loading()) {
        tableName_ = name;
        return;
    }
    Close();
    CloseSource();
    if (name != tableName_) cache_[0] = cache_[1] = TDataPacket();
    tableName_ = name;
}

void TSVTable::SetSwitch(TSVSwitch* sw) {
    if (sw == switch_) return;
    if (switch_) {
        auto& list = switch_->tables_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    switch_ = sw;
    if (!sw) return;
    sw->tables_.push_back(this);
    // A table that joins a switch shows the variant the switch is on, not the one it was
    // created with.
    SetDiabetes(sw->Diabetes());
}

void TSVTable::SetDiabetes(bool diabetes) {
    if (Loading()) {
        diabetes_ = diabetes;
        return;
    }
    if (diabetes == diabetes_) return;
    const bool wasOpen = Active();
    Close();
    diabetes_ = diabetes;
    if (wasOpen) Open();
}

void TSVTable::SetActive(bool active) {
    if (active == Active()) return;
    // A change the user chose to keep pending would vanish with the records: one more attempt to
    // write it, so that what is still refused is put to the user again before it is dropped.
    if (!active && !Loading() && ChangeCount() > 0) WriteThrough();
    if (Loading() || !Switched() || g_loadingFromCache == this) {
        TClientDataSet::SetActive(active);
        return;
    }
    TDataPacket& slot = cache_[diabetes_ ? 1 : 0];
    if (!active) {
        slot = Data();
        TClientDataSet::SetActive(false);
        return;
    }
    if (slot.Empty()) {
        TClientDataSet::SetActive(true);  // the provider reads the physical table of this variant
        return;
    }
    struct TGuard {
        const TSVTable* saved = g_loadingFromCache;
        explicit TGuard(const TSVTable* t) { g_loadingFromCache = t; }
        ~TGuard() { g_loadingFromCache = saved; }
    } guard(this);
    SetData(slot);
}

TDataPacket TSVTable::ProvidePacket() {
    TDatabase& db = TDatabase::DatabaseByName(databaseName_);
    const std::string physical = PhysicalTableName();
    CloseSource();
    provided_.reset();
    TMirror stamp = StampBeforeRead(db, physical);
    const TTableSchema schema = ReadSchema(db.Handle(), physical);

    TDataPacketWriter writer(schema.Defs);
    if (!ReadInParts(db, physical, schema, stamp, writer)) {
        TStatement select;
        select.Prepare(db.Handle(), "SELECT " + ColumnList(schema.Defs) + " FROM " + QuoteIdentifier(physical));
        ReadRows(db.Handle(), select.Get(), schema, physical, writer);
    }
    // Records come in primary-key order, as the table's physical order.
    writer.SortBy(schema.KeyFields);

    // The database's indexes become index definitions (replacing those of an earlier read);
    // definitions the program added itself stay.
    std::vector<TIndexDef>& defs = IndexDefs();
    defs.erase(std::remove_if(defs.begin(), defs.end(),
                              [&](const TIndexDef& d) {
                                  return std::find(schemaIndexes_.begin(), schemaIndexes_.end(), d.Name) !=
                                         schemaIndexes_.end();
                              }),
               defs.end());
    schemaIndexes_.clear();
    for (const TIndexDef& d : schema.Indexes) {
        const bool taken = std::any_of(defs.begin(), defs.end(), [&](const TIndexDef& x) { return AnsiSameText(x.Name, d.Name); });
        if (taken) continue;
        defs.push_back(d);
        schemaIndexes_.push_back(d.Name);
    }
    if (stamp.Valid) provided_ = std::make_unique<TMirror>(std::move(stamp));
    return writer.Finish();
}

TSVTable::TMirror TSVTable::StampBeforeRead(TDatabase& db, const std::string& physical) const {
    TMirror m;
    try {
        m.Stamp = db.ChangeStamp(physical);
    } catch (const Exception&) {
        return m;  // the read reports what is wrong; its records are never taken for the table's
    }
    m.Valid = true;
    m.Db = db.Handle();
    m.Generation = db.Generation();
    m.Physical = physical;
    return m;
}

bool TSVTable::MirrorsDatabase() {
    if (!MirrorCurrent()) return false;
    TDatabase* db = TDatabase::FindDatabase(databaseName_);
    if (!db || db->Handle() != mirror_.Db || db->Generation() != mirror_.Generation || PhysicalTableName() != mirror_.Physical)
        return false;
    try {
        if (!(db->ChangeStamp(mirror_.Physical) == mirror_.Stamp)) return false;
        // The rows written since the read must read back as the records hold them (no default,
        // trigger or conversion of the engine's made them differ). Checked here, when a refresh
        // asks, not at every post.
        TSource& source = Source();
        for (const TVariants& written : mirror_.Written) {
            TVariants back;
            if (!source.ReadRowByKey(FieldDefs(), written, back) || back != written) return false;
        }
        mirror_.Written.clear();
        return true;
    } catch (const Exception&) {
        return false;
    }
}

TSVTable::TSource& TSVTable::Source() {
    TDatabase& db = TDatabase::DatabaseByName(databaseName_);
    const std::string physical = PhysicalTableName();
    if (source_ && source_->Db == db.Handle() && source_->Generation == db.Generation() && source_->Physical == physical)
        return *source_;
    CloseSource();
    // The records in memory decide the columns; the database only tells which are the key.
    const TTableSchema schema = ReadSchema(db.Handle(), physical);
    auto s = std::make_unique<TSource>();
    s->Physical = physical;
    s->Generation = db.Generation();
    s->Db = db.Handle();
    s->Quoted = QuoteIdentifier(physical);
    const TFieldDefs& defs = FieldDefs();
    for (int k : schema.KeyFields) {
        int f = defs.IndexOf(schema.Defs[k].Name);
        if (f < 0) {
            s->KeyFields.clear();
            break;
        }
        s->KeyFields.push_back(f);
    }
    for (int i = 0; i < defs.Count(); ++i)
        if (defs[i].DataType == TFieldType::ftAutoInc) s->AutoIncField = i;
    source_ = std::move(s);
    return *source_;
}

void TSVTable::TrackWrite(const TSource& s, const TVariants& written) {
    if (!tracking_) return;
    ++trackedRows_;
    // Rows that cannot be found again by a key, and more than a refresh should read back one by
    // one, end the mirror.
    constexpr size_t kMaxWritten = 64;
    if (s.KeyFields.empty() || mirror_.Written.size() + trackedWritten_.size() >= kMaxWritten)
        trackedClean_ = false;
    else
        trackedWritten_.push_back(written);
}

void TSVTable::ResolveUpdate(TUpdateKind kind, const TVariants& oldValues, TVariants& newValues) {
    TSource& s = Source();
    const TFieldDefs& defs = FieldDefs();
    const int n = defs.Count();
    // WHERE rowid = (SELECT rowid ... LIMIT 1): exactly one row, even when several rows hold
    // the same values.
    auto whereAllOld = [&](int firstParam) {
        std::string w = " WHERE rowid = (SELECT rowid FROM " + s.Quoted + " WHERE ";
        for (int i = 0; i < n; ++i)
            w += (i ? " AND " : "") + MatchTerm(QuoteIdentifier(defs[i].Name), defs[i].DataType, firstParam + i);
        return w + " LIMIT 1)";
    };
    switch (kind) {
    case TUpdateKind::ukInsert: {
        if (!s.Insert.Prepared()) {
            std::string cols, params;
            int p = 0;
            for (int i = 0; i < n; ++i) {
                if (i == s.AutoIncField) continue;
                cols += (p ? ", " : "") + QuoteIdentifier(defs[i].Name);
                params += (p ? ", ?" : "?") + std::to_string(p + 1);
                ++p;
            }
            s.Insert.Prepare(s.Db, "INSERT INTO " + s.Quoted + " (" + cols + ") VALUES (" + params + ")");
        }
        s.InTransaction([&] {
            sqlite3_stmt* st = s.Insert.Get();
            TStatementUse use(st);
            int p = 0;
            for (int i = 0; i < n; ++i)
                if (i != s.AutoIncField) BindFieldValue(st, ++p, defs[i].DataType, newValues[static_cast<size_t>(i)]);
            s.Step(st);
        });
        if (s.AutoIncField >= 0)
            newValues[static_cast<size_t>(s.AutoIncField)] = Variant(static_cast<long long>(sqlite3_last_insert_rowid(s.Db)));
        TrackWrite(s, newValues);
        break;
    }
    case TUpdateKind::ukModify: {
        if (!s.Update.Prepared()) {
            std::string set;
            for (int i = 0; i < n; ++i) {
                if (i == s.AutoIncField) continue;
                set += (set.empty() ? "" : ", ") + QuoteIdentifier(defs[i].Name) + " = ?" + std::to_string(i + 1);
            }
            s.Update.Prepare(s.Db, "UPDATE " + s.Quoted + " SET " + set + whereAllOld(n + 1));
        }
        s.InTransaction([&] {
            sqlite3_stmt* st = s.Update.Get();
            TStatementUse use(st);
            for (int i = 0; i < n; ++i) {
                if (i != s.AutoIncField) BindFieldValue(st, i + 1, defs[i].DataType, newValues[static_cast<size_t>(i)]);
                BindFieldValue(st, n + 1 + i, defs[i].DataType, oldValues[static_cast<size_t>(i)]);
            }
            s.Step(st);
            if (sqlite3_changes(s.Db) == 0) DatabaseError(kConflict);
        });
        TrackWrite(s, newValues);
        break;
    }
    case TUpdateKind::ukDelete: {
        if (!s.Delete.Prepared()) s.Delete.Prepare(s.Db, "DELETE FROM " + s.Quoted + whereAllOld(1));
        s.InTransaction([&] {
            sqlite3_stmt* st = s.Delete.Get();
            TStatementUse use(st);
            for (int i = 0; i < n; ++i) BindFieldValue(st, i + 1, defs[i].DataType, oldValues[static_cast<size_t>(i)]);
            s.Step(st);
            if (sqlite3_changes(s.Db) == 0) DatabaseError(kConflict);
        });
        if (tracking_) ++trackedRows_;
        break;
    }
    }
}

TReconcileAction TSVTable::ReconcileError(const Exception& error, TUpdateKind kind, const TVariants& oldValues,
                                          TVariants& newValues) {
    const TFieldDefs& defs = FieldDefs();
    TReconcileQuestion q;
    q.TableName = PhysicalTableName();
    q.UpdateKind = kind;
    q.Message = error.Message();
    // What the database holds now, found by the key the record had (the key it wanted for an
    // insert, which shows the row that is in the way).
    TVariants current;
    try {
        Source().ReadRowByKey(defs, kind == TUpdateKind::ukInsert ? newValues : oldValues, current);
    } catch (const Exception&) {
        current.clear();  // the question is still asked, without the database's values
    }
    for (int i = 0; i < defs.Count(); ++i) {
        const size_t k = static_cast<size_t>(i);
        TReconcileField f;
        f.Name = defs[i].Name;
        if (kind != TUpdateKind::ukDelete) f.ModifiedValue = newValues[k].AsString();
        if (kind != TUpdateKind::ukInsert) f.OriginalValue = oldValues[k].AsString();
        if (k < current.size()) f.ConflictingValue = current[k].AsString();
        q.Fields.push_back(std::move(f));
    }

    trackedClean_ = false;
    TReconcileAction action = TReconcileAction::raSkip;
    if (OnReconcileError)
        OnReconcileError(*this, error, kind, action);
    else
        action = Prompt().Reconcile(q);
    switch (action) {
    case TReconcileAction::raMerge:
        // A merge that cannot be written leaves the change pending rather than dropping it.
        return MergeIntoDatabase(kind, oldValues, newValues) ? TReconcileAction::raMerge : TReconcileAction::raSkip;
    case TReconcileAction::raRefresh: refreshWanted_ = true; return action;
    default: return action;
    }
}

bool TSVTable::MergeIntoDatabase(TUpdateKind kind, const TVariants& oldValues, TVariants& newValues) {
    if (kind == TUpdateKind::ukInsert) return false;  // no row of the user's to merge into
    try {
        TSource& s = Source();
        if (s.KeyFields.empty()) return false;
        const TFieldDefs& defs = FieldDefs();
        if (kind == TUpdateKind::ukDelete) {
            TStatement del;
            del.Prepare(s.Db, "DELETE FROM " + s.Quoted + " WHERE " + s.KeyMatch(defs, 1));
            s.InTransaction([&] {
                TStatementUse use(del.Get());
                s.BindKey(del.Get(), 1, defs, oldValues);
                s.Step(del.Get());  // a row already gone is what the user wanted
            });
            return true;
        }
        bool wrote = false;
        std::vector<int> changed;
        for (int i = 0; i < defs.Count(); ++i)
            if (i != s.AutoIncField && !(newValues[static_cast<size_t>(i)] == oldValues[static_cast<size_t>(i)]))
                changed.push_back(i);
        if (!changed.empty()) {
            std::string set;
            for (size_t c = 0; c < changed.size(); ++c)
                set += (c ? ", " : "") + QuoteIdentifier(defs[changed[c]].Name) + " = ?" + std::to_string(c + 1);
            const int keyParam = static_cast<int>(changed.size()) + 1;
            TStatement upd;
            upd.Prepare(s.Db, "UPDATE " + s.Quoted + " SET " + set + " WHERE rowid = (SELECT rowid FROM " + s.Quoted +
                                  " WHERE " + s.KeyMatch(defs, keyParam) + " LIMIT 1)");
            s.InTransaction([&] {
                TStatementUse use(upd.Get());
                for (size_t c = 0; c < changed.size(); ++c)
                    BindFieldValue(upd.Get(), static_cast<int>(c) + 1, defs[changed[c]].DataType,
                              newValues[static_cast<size_t>(changed[c])]);
                s.BindKey(upd.Get(), keyParam, defs, oldValues);
                s.Step(upd.Get());
                if (sqlite3_changes(s.Db) == 0) DatabaseError(kConflict);
            });
            wrote = true;
        }
        // The record takes what the database now holds: the user's fields and the others'. Once
        // the user's fields are in, a read that fails leaves the record with the values written:
        // kept pending, a change already in the database would be reported as failed and put to
        // the user again.
        try {
            return s.ReadRowByKey(defs, newValues, newValues);
        } catch (const Exception&) {
            return wrote;
        }
    } catch (const Exception&) {
        return false;
    }
}

void TSVTable::WriteThrough(bool mirrored) {
    if (ChangeCount() == 0) return;
    refreshWanted_ = false;
    // The records stay the table's when they were before the change and every row went
    // through as sent, with nothing else changing the table meanwhile.
    TMirror before = mirror_;
    mirror_.Valid = false;
    tracking_ = mirrored && before.Valid;
    trackedClean_ = true;
    trackedRows_ = 0;
    trackedWritten_.clear();
    {
        const TScopeExit stopTracking([this] { tracking_ = false; });
        ApplyUpdates(0);
    }
    // Whether the database changed besides is told by the stamp when a refresh asks: it must
    // then be the stamp of the read plus exactly the rows written here.
    TDatabase* db = TDatabase::FindDatabase(databaseName_);
    if (mirrored && before.Valid && trackedClean_ && ChangeCount() == 0 && db && db->Handle() == before.Db &&
        db->Generation() == before.Generation && PhysicalTableName() == before.Physical) {
        mirror_ = std::move(before);
        mirror_.Stamp.TableChanges += trackedRows_;
        for (TVariants& written : trackedWritten_) mirror_.Written.push_back(std::move(written));
        mirror_.Version = DataVersion();
    }
    trackedWritten_.clear();
    if (!refreshWanted_) return;
    refreshWanted_ = false;
    // Other changes still pending would be lost by a re-read: they keep the records as they are.
    if (ChangeCount() > 0) return;
    const TFieldDefs& defs = FieldDefs();
    std::vector<int> key = source_ ? source_->KeyFields : std::vector<int>();
    std::string keyNames;
    TVariants keyValues;
    if (!IsEmpty())
        for (int f : key) {
            keyNames += (keyNames.empty() ? "" : ";") + defs[f].Name;
            keyValues.push_back(FieldByName(defs[f].Name).Value());
        }
    Refresh();
    if (!keyNames.empty()) TClientDataSet::Locate(keyNames, keyValues);
}

void TSVTable::Post() {
    if (State() != TDataSetState::dsEdit && State() != TDataSetState::dsInsert) {
        TClientDataSet::Post();
        return;
    }
    // The data set's own AfterPost would fire before the write: it waits until the end.
    struct THold {
        TDataSetNotify& event;
        TDataSetNotify held;
        explicit THold(TDataSetNotify& e) : event(e), held(std::move(e)) { event = nullptr; }
        ~THold() { event = std::move(held); }
    };
    const bool mirrored = MirrorCurrent();
    {
        THold hold(TDataSet::AfterPost);
        TClientDataSet::Post();
    }
    // A new record keeps its place as the current one; the resolver has put the key the
    // database gave it into the record.
    WriteThrough(mirrored);
    if (AfterPost) AfterPost(*this);
    if (TDataSet::AfterPost) TDataSet::AfterPost(*this);
}

void TSVTable::InternalDelete() {
    const bool mirrored = MirrorCurrent();
    TClientDataSet::InternalDelete();
    try {
        WriteThrough(mirrored);
    } catch (...) {
        Resync();
        throw;
    }
}

void TSVTable::InternalOpen() {
    mirror_.Valid = false;
    provided_.reset();
    TClientDataSet::InternalOpen();
    TakeProvidedMirror();
}

void TSVTable::InternalRefresh() {
    // A re-read replaces the records: changes not yet in the database would be lost.
    if (ChangeCount() > 0) DatabaseError("Must apply updates before refreshing data");
    // Reading the whole table again would give the records already here.
    if (MirrorsDatabase()) return;
    mirror_.Valid = false;
    provided_.reset();
    TClientDataSet::InternalRefresh();
    TakeProvidedMirror();
}

void TSVTable::TakeProvidedMirror() {
    if (!provided_) return;
    mirror_ = std::move(*provided_);
    provided_.reset();
    mirror_.Version = DataVersion();
}

bool TSVTable::Locate(std::string_view keyFields, const TVariants& keyValues, TLocateOptions options) {
    try {
        return TClientDataSet::Locate(keyFields, keyValues, options);
    } catch (const Exception&) {
        return false;
    }
}

int TSVTable::CountryId() const { return static_cast<int>(FieldByName("Country id").AsInteger()); }
int TSVTable::RiskId() const { return static_cast<int>(FieldByName("Risk id").AsInteger()); }

// ---- descendants ------------------------------------------------------------------------------

int TSVRiskTable::FindRiskByName(const std::string& name) {
    if (!Locate("Name", Variant(name), loCaseInsensitive)) return -1;
    return RiskId();
}

bool TSVRiskTable::IsVisibleBaseRisk() const {
    return FieldByName("Group").AsInteger() == 2 && FieldByName("Visible").AsBoolean() &&
           !FieldByName("Obsolete").AsBoolean();
}

bool TSVRiskTable::IsVisibleExamRisk() const {
    return FieldByName("Group").AsInteger() == 1 && FieldByName("Visible").AsBoolean() &&
           !FieldByName("Obsolete").AsBoolean();
}

bool TSVCountryTable::LocateLanguage(const std::string& code) {
    return Locate("ISOLanguage", Variant(code), loCaseInsensitive);
}

void TSVTypeTable::SetSelectType(int type) {
    selectType_ = type;
    if (type == -1) {
        SetFiltered(false);
        return;
    }
    SetFilter(selectName_ + " = " + IntToStr(type));
    SetFiltered(true);
}

void TSVTypeTable::DoOnNewRecord() {
    if (selectType_ != -1) FieldByName(selectName_).SetAsInteger(selectType_);
    TSVTable::DoOnNewRecord();
}

const std::vector<std::string>& TSVComposeTable::ExpressionLines() {
    lines_.clear();
    const std::string text = FieldByName("Expression").AsString();
    // CR, LF and CR LF each end a line, as texts edited on any system may hold any of them.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        lines_.push_back(text.substr(start, end - start));
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return lines_;
}

std::string TSVNameTable::NameValue() const { return FieldByName("Name").AsString(); }
double TSVValueTable::ValueValue() const { return FieldByName("Value").AsFloat(); }

TSVBaselineTable::TSVBaselineTable(TComponent* owner) : TSVTable(owner) { SetIndexFieldNames("Group;Age"); }

double TSVBaselineTable::BaselineValue(int group, double age) {
    FindNearest({Variant(group), Variant(age)});
    return FieldByName("Value").AsFloat();
}

bool TSVBaselineTable::HasBaseline(int group, double age) {
    FindNearest({Variant(group), Variant(age)});
    if (Eof() || IsEmpty()) return false;
    return !(FieldByName("Age").AsFloat() < age);
}

std::pair<int, int> TSVBaselineTable::AgeRange(double offset) {
    First();
    const int low = static_cast<int>(FieldByName("Age").AsFloat());
    Last();
    const int high = static_cast<int>(FieldByName("Age").AsFloat() - offset);
    return {low, high};
}

}  // namespace velto
