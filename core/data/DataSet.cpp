// The record-set state machine: opening and closing, navigation, editing, events in the
// platform's order, filters, calculated and lookup fields and data-source notification.
#include "core/data/DataSet.h"

#include "core/base/Formats.h"
#include "core/base/ScopeGuard.h"
#include "core/data/DataSource.h"

#include <algorithm>

namespace velto {

const char* DataSetStateName(TDataSetState state) {
    switch (state) {
    case TDataSetState::dsInactive: return "dsInactive";
    case TDataSetState::dsBrowse: return "dsBrowse";
    case TDataSetState::dsEdit: return "dsEdit";
    case TDataSetState::dsInsert: return "dsInsert";
    case TDataSetState::dsSetKey: return "dsSetKey";
    case TDataSetState::dsCalcFields: return "dsCalcFields";
    case TDataSetState::dsFilter: return "dsFilter";
    case TDataSetState::dsNewValue: return "dsNewValue";
    case TDataSetState::dsOldValue: return "dsOldValue";
    case TDataSetState::dsCurValue: return "dsCurValue";
    case TDataSetState::dsInternalCalc: return "dsInternalCalc";
    case TDataSetState::dsOpening: return "dsOpening";
    }
    return "?";
}

static bool IsEditState(TDataSetState s) {
    return s == TDataSetState::dsEdit || s == TDataSetState::dsInsert;
}

// Switches the state for a moment without telling anyone, and back again.
class TDataSet::TTempState {
public:
    TTempState(TDataSet& ds, TDataSetState state, bool selectsBuffer)
        : ds_(ds), state_(ds.state_), buffer_(ds.bufferState_) {
        ds.state_ = state;
        if (selectsBuffer) ds.bufferState_ = state;
    }
    ~TTempState() {
        ds_.state_ = state_;
        ds_.bufferState_ = buffer_;
    }

private:
    TDataSet& ds_;
    TDataSetState state_, buffer_;
};

// Hands the filter the values of the record being tested.
class TDataSet::TFilterRecordAdapter : public IFilterRecord {
public:
    explicit TFilterRecordAdapter(const TDataSet& ds) : ds_(ds) {}
    TFilterValue FilterValue(int fieldIndex) const override {
        const TField* f = ds_.filterFields_[static_cast<size_t>(fieldIndex)];
        Variant v;
        if (!f->GetData(v)) return std::monostate{};
        switch (v.Type()) {
        case TVarType::Null: return std::monostate{};
        case TVarType::Boolean: return v.IntegerRef() != 0;
        case TVarType::Integer: return v.IntegerRef();
        case TVarType::Float:
        case TVarType::DateTime: return v.FloatRef();
        case TVarType::String: return v.StringRef();
        }
        return std::monostate{};
    }

private:
    const TDataSet& ds_;
};

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    // Derived storages close themselves (CloseForDestroy) before this runs.
    for (TDataSource* s : dataSources_) {
        if (!s) continue;
        s->dataSet_ = nullptr;
        s->NotifyObservers(TDataEvent::deUpdateState, nullptr);
    }
}

// ---- fields ---------------------------------------------------------------------------------

TField& TDataSet::FieldByName(std::string_view name) const {
    TField* f = fields_.FindField(name);
    if (!f) DatabaseError(Format("Field '%s' not found", std::string(name)));
    return *f;
}

TField& TDataSet::AddField(std::unique_ptr<TField> field, std::string fieldName, TFieldKind kind) {
    if (fields_.FindField(fieldName)) DatabaseError(Format("Duplicate field name '%s'", fieldName));
    field->FieldName = std::move(fieldName);
    field->FieldKind = kind;
    field->dataSet_ = this;
    TField& ref = *field;
    fields_.Add(std::move(field));
    if (Active()) {  // a calculated field added to an open data set gets its slot at once
        BindFields();
        DataEvent(TDataEvent::deLayoutChange);
    }
    return ref;
}

void TDataSet::RemoveField(TField& field) {
    CheckInactive();
    fields_.Remove(&field);
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
    std::vector<TField*> out;
    for (const std::string& n : SplitFieldNames(names)) out.push_back(&FieldByName(n));
    return out;
}

void TDataSet::CreateDynamicFields() {
    bool hasData = false;
    for (const auto& f : fields_)
        if (f->FieldKind == TFieldKind::fkData) hasData = true;
    if (hasData) return;
    // Data fields from the definitions come first, persistent calculated fields after them.
    int at = 0;
    for (const TFieldDef& def : fieldDefs_) {
        if (def.DataType == TFieldType::ftUnknown)
            DatabaseError(Format("Field '%s' is of an unknown type", def.Name));
        std::unique_ptr<TField> f = CreateFieldForType(def.DataType, def.Size);
        f->FieldName = def.Name;
        f->Required = def.Required;
        f->dataSet_ = this;
        f->dynamic_ = true;
        TField* raw = f.get();
        fields_.Add(std::move(f));
        fields_.Move(raw, at++);
    }
}

void TDataSet::DestroyDynamicFields() {
    std::vector<TField*> dynamic;
    for (const auto& f : fields_)
        if (f->dynamic_) dynamic.push_back(f.get());
    for (TField* f : dynamic) fields_.Remove(f);
}

void TDataSet::BindFields() {
    calcCount_ = 0;
    for (const auto& fp : fields_) {
        TField& f = *fp;
        if (f.FieldKind == TFieldKind::fkData) {
            int i = fieldDefs_.IndexOf(f.FieldName);
            if (i < 0) DatabaseError(Format("Field '%s' not found", f.FieldName));
            const TFieldDef& def = fieldDefs_[i];
            if (def.DataType == TFieldType::ftUnknown)
                DatabaseError(Format("Field '%s' is of an unknown type", def.Name));
            bool compatible = def.DataType == f.DataType() ||
                              (def.DataType == TFieldType::ftAutoInc && f.DataType() == TFieldType::ftInteger) ||
                              (def.DataType == TFieldType::ftInteger && f.DataType() == TFieldType::ftAutoInc);
            if (!compatible)
                DatabaseError(Format("Type mismatch for field '%s', expecting: %s actual: %s", f.DisplayName(),
                                     FieldTypeName(f.DataType()), FieldTypeName(def.DataType)));
            f.fieldNo_ = def.FieldNo;
            f.calcSlot_ = -1;
        } else {
            f.fieldNo_ = 0;
            f.calcSlot_ = calcCount_++;
        }
    }
    calcValues_.assign(static_cast<size_t>(calcCount_), Variant());
}

// ---- opening and closing ----------------------------------------------------------------------

void TDataSet::SetActive(bool active) {
    if (active == Active()) return;
    if (active) {
        if (BeforeOpen) BeforeOpen(*this);
        OpenCursor();
        SetState(TDataSetState::dsBrowse);
        ToCrack(true);
        TGetResult r = FetchAccepted(TGetMode::gmNext);
        bof_ = true;
        eof_ = r != TGetResult::grOK;
        DataEvent(TDataEvent::deDataSetChange);
        if (AfterOpen) AfterOpen(*this);
        if (!IsEmpty()) DoAfterScroll();
    } else {
        if (IsEditState(state_)) InternalCancel();  // pending changes are discarded, as the platform does
        if (BeforeClose) BeforeClose(*this);
        SetState(TDataSetState::dsInactive);
        CloseCursor();
        if (AfterClose) AfterClose(*this);
    }
}

void TDataSet::OpenCursor() {
    state_ = bufferState_ = TDataSetState::dsOpening;
    // The opening state ends with this call, opened or not (SetActive then sets the real state).
    const TScopeExit leaveOpening([this] { state_ = bufferState_ = TDataSetState::dsInactive; });
    // What a failed open had made is undone in reverse.
    const TScopeFail dropFields([this] { DestroyDynamicFields(); });
    InternalOpen();
    const TScopeFail closeAgain([this] { InternalClose(); });
    CreateDynamicFields();
    BindFields();
    if (filtered_) CompileFilter();
    AfterFieldsCreated();
}

void TDataSet::CloseCursor() {
    BeforeFieldsDestroyed();
    InternalClose();
    compiledFilter_.reset();
    filterAdapter_.reset();
    filterFields_.clear();
    DestroyDynamicFields();
    calcValues_.clear();
    calcPending_ = false;
    calcCount_ = 0;
    bof_ = eof_ = true;
    current_ = false;
    modified_ = false;
}

void TDataSet::CloseForDestroy() {
    if (!Active()) return;
    if (IsEditState(state_)) InternalCancel();
    state_ = bufferState_ = TDataSetState::dsInactive;
    NotifySources(TDataEvent::deUpdateState, nullptr);
    CloseCursor();
}

void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckInactive() const {
    if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
}

void TDataSet::SetState(TDataSetState state) {
    if (state == state_) return;
    state_ = bufferState_ = state;
    modified_ = false;
    DataEvent(TDataEvent::deUpdateState);
}

// ---- notification -----------------------------------------------------------------------------

void TDataSet::RegisterDataSource(TDataSource* source) {
    if (std::find(dataSources_.begin(), dataSources_.end(), source) == dataSources_.end())
        dataSources_.push_back(source);
}

void TDataSet::UnregisterDataSource(TDataSource* source) {
    auto it = std::find(dataSources_.begin(), dataSources_.end(), source);
    if (it != dataSources_.end()) *it = nullptr;  // compacted lazily; safe during notification
}

void TDataSet::NotifySources(TDataEvent event, TField* field) {
    for (size_t i = 0; i < dataSources_.size(); ++i)
        if (dataSources_[i]) dataSources_[i]->DataEvent(event, field);
    if (!dataSources_.empty() && std::find(dataSources_.begin(), dataSources_.end(), nullptr) != dataSources_.end())
        std::erase(dataSources_, nullptr);
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
    if (disableCount_ > 0 || dataSources_.empty()) return;
    NotifySources(event, field);
}

void TDataSet::DisableControls() {
    if (disableCount_++ == 0) disableState_ = state_;
}

void TDataSet::EnableControls() {
    if (disableCount_ == 0) return;
    if (--disableCount_ > 0) return;
    if (disableState_ != state_) NotifySources(TDataEvent::deUpdateState, nullptr);
    if (disableState_ != TDataSetState::dsInactive && state_ != TDataSetState::dsInactive)
        NotifySources(TDataEvent::deDataSetChange, nullptr);
}

// ---- field values -----------------------------------------------------------------------------

bool TDataSet::GetFieldValue(const TField& field, Variant& value) const {
    if (field.calcSlot_ >= 0) {
        if (calcPending_ && state_ != TDataSetState::dsCalcFields)
            const_cast<TDataSet*>(this)->ComputeCalcFields();
        if (static_cast<size_t>(field.calcSlot_) >= calcValues_.size()) {
            value = Variant();
            return false;
        }
        value = calcValues_[static_cast<size_t>(field.calcSlot_)];
        return !value.IsNull();
    }
    if (state_ == TDataSetState::dsInactive) DatabaseError("Cannot perform this operation on a closed dataset");
    return GetFieldData(field, value);
}

Variant TDataSet::GetStateFieldValue(TDataSetState state, const TField& field) const {
    CheckActive();
    TTempState temp(const_cast<TDataSet&>(*this), state, true);
    Variant v;
    GetFieldValue(field, v);
    return v;
}

void TDataSet::SetFieldValue(TField& field, const Variant& value) {
    const TDataSetState s = state_;
    const bool calc = field.calcSlot_ >= 0;
    switch (s) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsNewValue:
        break;
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsInternalCalc:
    case TDataSetState::dsFilter:
        if (!calc) DatabaseError(NotEditingMessage());
        break;
    default:
        DatabaseError(NotEditingMessage());
    }
    const bool internal = s == TDataSetState::dsCalcFields || s == TDataSetState::dsInternalCalc ||
                          s == TDataSetState::dsFilter;
    if (field.ReadOnly && !internal && s != TDataSetState::dsSetKey)
        DatabaseError(Format("Field '%s' cannot be modified", field.DisplayName()));
    if (field.OnValidate && !internal && s != TDataSetState::dsSetKey) {
        field.validating_ = &value;
        const TScopeExit validated([&field] { field.validating_ = nullptr; });
        field.OnValidate(field);
    }
    if (calc) {
        if (static_cast<size_t>(field.calcSlot_) < calcValues_.size())
            calcValues_[static_cast<size_t>(field.calcSlot_)] = value;
    } else {
        SetFieldData(field, value);
    }
    if (internal || s == TDataSetState::dsNewValue) return;
    if (s != TDataSetState::dsSetKey) {
        if (!calc) modified_ = true;
        if (field.OnChange) field.OnChange(field);
        if (AutoCalcFields && calcCount_ > 0 && !calc) CalculateFields();
    }
    DataEvent(TDataEvent::deFieldChange, &field);
}

void TDataSet::ClearCalcValues() {
    for (Variant& v : calcValues_) v = Variant();
    calcPending_ = false;
}

void TDataSet::CalculateFields() {
    if (calcCount_ == 0) return;
    if (LazyCalcFields) {
        calcPending_ = true;
        return;
    }
    ComputeCalcFields();
}

void TDataSet::ComputeCalcFields() {
    calcPending_ = false;
    TTempState temp(*this, TDataSetState::dsCalcFields, false);
    for (Variant& v : calcValues_) v = Variant();
    for (const auto& fp : fields_) {
        TField& f = *fp;
        if (f.FieldKind != TFieldKind::fkLookup || !f.LookupDataSet || !f.LookupDataSet->Active()) continue;
        std::vector<TField*> keys = GetFieldList(f.KeyFields);
        TVariants values;
        values.reserve(keys.size());
        bool anyNull = false;
        for (TField* k : keys) {
            values.push_back(k->Value());
            anyNull |= values.back().IsNull();
        }
        if (anyNull) continue;
        calcValues_[static_cast<size_t>(f.calcSlot_)] =
            f.LookupDataSet->Lookup(f.LookupKeyFields, values, f.LookupResultField);
    }
    if (OnCalcFields) OnCalcFields(*this);
}

// ---- filters ----------------------------------------------------------------------------------

void TDataSet::CompileFilter() {
    compiledFilter_.reset();
    filterFields_.clear();
    if (Trim(filterText_).empty()) return;
    auto resolve = [this](std::string_view name) -> std::optional<TFilterField> {
        TField* f = fields_.FindField(name);
        if (!f) return std::nullopt;
        TFilterField ff;
        ff.Index = static_cast<int>(filterFields_.size());
        switch (f->DataType()) {
        case TFieldType::ftSmallint:
        case TFieldType::ftInteger:
        case TFieldType::ftAutoInc: ff.Kind = TFilterFieldKind::Integer; break;
        case TFieldType::ftFloat: ff.Kind = TFilterFieldKind::Float; break;
        case TFieldType::ftBoolean: ff.Kind = TFilterFieldKind::Boolean; break;
        case TFieldType::ftDate: ff.Kind = TFilterFieldKind::Date; break;
        case TFieldType::ftDateTime: ff.Kind = TFilterFieldKind::DateTime; break;
        default: ff.Kind = TFilterFieldKind::String; break;
        }
        filterFields_.push_back(f);
        return ff;
    };
    TFilterOptions options;
    options.CaseInsensitive = (filterOptions_ & foCaseInsensitive) != 0;
    options.NoPartialCompare = (filterOptions_ & foNoPartialCompare) != 0;
    compiledFilter_ = std::make_unique<TDataSetFilter>(TDataSetFilter::Compile(filterText_, resolve, options));
    if (!filterAdapter_) filterAdapter_ = std::make_unique<TFilterRecordAdapter>(*this);
}

void TDataSet::SetFilter(std::string text) {
    if (Active() && filtered_) {
        CheckBrowseMode();
        std::string old = std::move(filterText_);
        filterText_ = std::move(text);
        try {
            CompileFilter();
        } catch (...) {
            filterText_ = std::move(old);
            CompileFilter();
            throw;
        }
        First();
    } else {
        filterText_ = std::move(text);
    }
}

void TDataSet::SetFiltered(bool filtered) {
    if (filtered == filtered_) return;
    if (Active()) {
        CheckBrowseMode();
        if (filtered) CompileFilter();
        filtered_ = filtered;
        if (!filtered) {
            compiledFilter_.reset();
            filterFields_.clear();
        }
        First();
    } else {
        filtered_ = filtered;
    }
}

void TDataSet::SetFilterOptions(TFilterOptionSet options) {
    if (options == filterOptions_) return;
    filterOptions_ = options;
    if (Active() && filtered_) {
        CheckBrowseMode();
        CompileFilter();
        First();
    }
}

bool TDataSet::RecordAccepted() {
    CalculateFields();
    if (!filtered_) return true;
    TTempState temp(*this, TDataSetState::dsFilter, false);
    bool accept = true;
    if (compiledFilter_ && !compiledFilter_->Empty()) accept = compiledFilter_->Matches(*filterAdapter_);
    if (accept && OnFilterRecord) OnFilterRecord(*this, accept);
    return accept;
}

// ---- navigation -------------------------------------------------------------------------------

TGetResult TDataSet::LoadRecord(TGetMode mode) {
    TGetResult r = GetRecord(mode);
    if (r == TGetResult::grOK)
        current_ = true;
    else if (mode == TGetMode::gmCurrent)
        current_ = false;
    return r;
}

void TDataSet::ToCrack(bool first) {
    if (first)
        InternalFirst();
    else
        InternalLast();
    current_ = false;
}

TGetResult TDataSet::FetchAccepted(TGetMode mode) {
    if (!FilterActive()) {
        TGetResult r = LoadRecord(mode);
        if (r == TGetResult::grOK) CalculateFields();
        return r;
    }
    // Remember where we are, so that a run of rejected records up to the end leaves the
    // cursor on the record it started from.
    TBookmark saved;
    if (current_) saved = InternalGetBookmark();
    for (;;) {
        TGetResult r = LoadRecord(mode);
        if (r != TGetResult::grOK) {
            if (saved.Assigned) {
                InternalGotoBookmark(saved);
                if (LoadRecord(TGetMode::gmCurrent) == TGetResult::grOK) CalculateFields();
            }
            return r;
        }
        if (RecordAccepted()) return r;
    }
}

void TDataSet::Resync() {
    TGetResult r = LoadRecord(TGetMode::gmCurrent);
    if (r == TGetResult::grOK && RecordAccepted()) {
        bof_ = eof_ = false;
        return;
    }
    r = FetchAccepted(TGetMode::gmNext);
    if (r != TGetResult::grOK) r = FetchAccepted(TGetMode::gmPrior);
    if (r == TGetResult::grOK) {
        bof_ = eof_ = false;
    } else {
        bof_ = eof_ = true;
        current_ = false;
        ClearCalcValues();
    }
}

void TDataSet::First() { MoveToEnd(true); }
void TDataSet::Last() { MoveToEnd(false); }

// Goes to the first (or last) record that passes the filter; the flag of that end is set
// either way, the other one only when there is no such record.
void TDataSet::MoveToEnd(bool first) {
    CheckBrowseMode();
    DoBeforeScroll();
    ToCrack(first);
    const bool none = FetchAccepted(first ? TGetMode::gmNext : TGetMode::gmPrior) != TGetResult::grOK;
    bof_ = first || none;
    eof_ = !first || none;
    DataEvent(TDataEvent::deDataSetChange);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMode();
    int moved = 0;
    DoBeforeScroll();
    if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
        bof_ = eof_ = false;
        while (distance > 0) {
            if (FetchAccepted(TGetMode::gmNext) != TGetResult::grOK) {
                eof_ = true;
                break;
            }
            --distance;
            ++moved;
        }
        while (distance < 0) {
            if (FetchAccepted(TGetMode::gmPrior) != TGetResult::grOK) {
                bof_ = true;
                break;
            }
            ++distance;
            --moved;
        }
        if (moved != 0) DataEvent(TDataEvent::deDataSetScroll);
    }
    DoAfterScroll();
    return moved;
}

int TDataSet::GetRecordCount() const {
    // Walks the records; storages that know their count override this.
    auto& self = const_cast<TDataSet&>(*this);
    if (IsEmpty()) return 0;
    TBookmark saved = self.InternalGetBookmark();
    self.ToCrack(true);
    int count = 0;
    while (self.FetchAccepted(TGetMode::gmNext) == TGetResult::grOK) ++count;
    self.InternalGotoBookmark(saved);
    if (self.LoadRecord(TGetMode::gmCurrent) == TGetResult::grOK) self.CalculateFields();
    return count;
}

int TDataSet::RecordCount() const {
    CheckActive();
    return GetRecordCount();
}

int TDataSet::RecNo() const {
    if (!Active()) return -1;
    return GetRecNo();
}

void TDataSet::SetRecNo(int recNo) {
    CheckBrowseMode();
    if (recNo == RecNo()) return;
    DoBeforeScroll();
    SetRecNoInternal(recNo);
    Resync();
    DataEvent(TDataEvent::deDataSetScroll);
    DoAfterScroll();
}

TBookmark TDataSet::GetBookmark() const {
    if (!Active() || IsEmpty() || state_ == TDataSetState::dsInsert) return TBookmark{};
    return InternalGetBookmark();
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
    if (!bookmark.Assigned) return;
    CheckBrowseMode();
    DoBeforeScroll();
    InternalGotoBookmark(bookmark);
    if (LoadRecord(TGetMode::gmCurrent) != TGetResult::grOK) {
        Resync();
        DatabaseError("Record not found");
    }
    CalculateFields();
    bof_ = eof_ = false;
    DataEvent(TDataEvent::deDataSetScroll);
    DoAfterScroll();
}

bool TDataSet::BookmarkValid(const TBookmark& bookmark) const { return Active() && bookmark.Assigned; }

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
    if (!a.Assigned || !b.Assigned) return a.Assigned == b.Assigned ? 0 : (a.Assigned ? 1 : -1);
    return a.Position < b.Position ? -1 : (a.Position > b.Position ? 1 : 0);
}

// ---- editing ----------------------------------------------------------------------------------

void TDataSet::CheckOperation(const std::function<void()>& operation, const TDataSetErrorEvent& onError) {
    for (;;) {
        try {
            operation();
            return;
        } catch (const EAbort&) {
            throw;
        } catch (const Exception& e) {
            if (!onError) throw;
            TDataAction action = TDataAction::daFail;
            onError(*this, e, action);
            if (action == TDataAction::daFail) throw;
            if (action == TDataAction::daAbort) Abort();
        }
    }
}

void TDataSet::BeginInsertAppend() {
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
    if (BeforeInsert) BeforeInsert(*this);
    DoBeforeScroll();
}

void TDataSet::EndInsertAppend(bool append) {
    insertAppend_ = append;
    ClearCalcValues();
    SetState(TDataSetState::dsInsert);
    try {
        DoOnNewRecord();
        CalculateFields();
    } catch (...) {
        InternalCancel();
        SetState(TDataSetState::dsBrowse);
        Resync();
        throw;
    }
    modified_ = false;
    DataEvent(TDataEvent::deDataSetChange);
    if (AfterInsert) AfterInsert(*this);
    DoAfterScroll();
}

void TDataSet::DoOnNewRecord() {
    if (OnNewRecord) OnNewRecord(*this);
}

void TDataSet::Append() {
    BeginInsertAppend();
    InternalInitRecord(true);
    EndInsertAppend(true);
}

void TDataSet::Insert() {
    BeginInsertAppend();
    InternalInitRecord(false);
    EndInsertAppend(false);
}

void TDataSet::Edit() {
    if (IsEditState(state_)) return;
    CheckActive();
    if (IsEmpty()) {
        Insert();
        return;
    }
    CheckBrowseMode();
    if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
    if (BeforeEdit) BeforeEdit(*this);
    CheckOperation([this] { InternalEdit(); }, OnEditError);
    SetState(TDataSetState::dsEdit);
    DataEvent(TDataEvent::deRecordChange);
    if (AfterEdit) AfterEdit(*this);
}

void TDataSet::UpdateRecord() {
    if (!IsEditState(state_) && state_ != TDataSetState::dsSetKey)
        DatabaseError("Dataset not in edit or insert mode");
    DataEvent(TDataEvent::deUpdateRecord);
}

void TDataSet::CheckRequiredFields() {
    for (const auto& fp : fields_) {
        TField& f = *fp;
        if (f.Required && !f.ReadOnly && f.FieldKind == TFieldKind::fkData &&
            f.DataType() != TFieldType::ftAutoInc && f.IsNull())
            DatabaseError(Format("Field '%s' must have a value", f.DisplayName()));
    }
}

void TDataSet::Post() {
    CheckActive();
    UpdateRecord();
    if (!IsEditState(state_)) return;
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (BeforePost) BeforePost(*this);
    const bool inserting = state_ == TDataSetState::dsInsert;
    CheckOperation(
        [this, inserting] {
            CheckRequiredFields();
            if (inserting)
                InternalAddRecord(insertAppend_);
            else
                InternalPost();
        },
        OnPostError);
    SetState(TDataSetState::dsBrowse);
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
    if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
    if (!IsEditState(state_)) return;
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (BeforeCancel) BeforeCancel(*this);
    const bool scroll = state_ == TDataSetState::dsInsert;
    if (scroll) DoBeforeScroll();
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
    if (AfterCancel) AfterCancel(*this);
    if (scroll) DoAfterScroll();
}

void TDataSet::Delete() {
    CheckActive();
    if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
        Cancel();
        return;
    }
    if (IsEmpty()) DatabaseError("Cannot perform this operation on an empty dataset");
    if (!GetCanModify()) DatabaseError("Cannot modify a read-only dataset");
    DataEvent(TDataEvent::deCheckBrowseMode);
    if (BeforeDelete) BeforeDelete(*this);
    DoBeforeScroll();
    if (state_ == TDataSetState::dsEdit) {
        InternalCancel();
        SetState(TDataSetState::dsBrowse);
    }
    CheckOperation([this] { InternalDelete(); }, OnDeleteError);
    SetState(TDataSetState::dsBrowse);
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
    if (AfterDelete) AfterDelete(*this);
    DoAfterScroll();
}

static void SetRecordFields(TDataSet& ds, const TVariants& values) {
    const int n = std::min(static_cast<int>(values.size()), ds.FieldCount());
    for (int i = 0; i < n; ++i) {
        TField& f = ds.Fields()[i];
        if (f.FieldKind != TFieldKind::fkData || f.ReadOnly) continue;
        f.SetAsVariant(values[static_cast<size_t>(i)]);
    }
}

void TDataSet::AppendRecord(const TVariants& values) {
    Append();
    PostRecordFields(values);
}

void TDataSet::InsertRecord(const TVariants& values) {
    Insert();
    PostRecordFields(values);
}

// Fills the new record and posts it; a value the fields refuse cancels the record.
void TDataSet::PostRecordFields(const TVariants& values) {
    try {
        SetRecordFields(*this, values);
    } catch (...) {
        Cancel();
        throw;
    }
    Post();
}

void TDataSet::CheckBrowseMode() {
    CheckActive();
    DataEvent(TDataEvent::deCheckBrowseMode);
    switch (state_) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
        UpdateRecord();
        if (modified_)
            Post();
        else
            Cancel();
        break;
    case TDataSetState::dsSetKey:
        Post();
        break;
    default:
        break;
    }
}

void TDataSet::Refresh() {
    CheckBrowseMode();
    if (BeforeRefresh) BeforeRefresh(*this);
    InternalRefresh();
    Resync();
    DataEvent(TDataEvent::deDataSetChange);
    if (AfterRefresh) AfterRefresh(*this);
}

// ---- searching --------------------------------------------------------------------------------

bool TDataSet::RecordMatches(const std::vector<TField*>& fields, const TVariants& values, TLocateOptions options) {
    const bool ci = (options & loCaseInsensitive) != 0;
    const bool partial = (options & loPartialKey) != 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const TField& f = *fields[i];
        const Variant& key = values[i];
        Variant v;
        bool has = f.GetData(v);
        if (key.IsNull()) {
            if (has) return false;
            continue;
        }
        if (!has) return false;
        if (f.DataType() == TFieldType::ftString || f.DataType() == TFieldType::ftMemo) {
            std::string k = key.AsString();
            const std::string& s = v.StringRef();
            if (partial) {
                if (ci ? !AnsiStartsText(k, s) : s.compare(0, k.size(), k) != 0) return false;
            } else if (ci ? !AnsiSameText(s, k) : s != k) {
                return false;
            }
        } else if (CompareVariants(v, f.Coerce(key)) != 0) {
            return false;
        }
    }
    return true;
}

bool TDataSet::Locate(std::string_view keyFields, const TVariants& keyValues, TLocateOptions options) {
    CheckBrowseMode();
    std::vector<TField*> fields = GetFieldList(keyFields);
    if (fields.size() != keyValues.size()) DatabaseError("Field value required");
    DoBeforeScroll();
    TBookmark saved = current_ ? InternalGetBookmark() : TBookmark{};
    ToCrack(true);
    bool found = false;
    while (FetchAccepted(TGetMode::gmNext) == TGetResult::grOK) {
        if (RecordMatches(fields, keyValues, options)) {
            found = true;
            break;
        }
    }
    if (!found) {
        if (saved.Assigned) {
            InternalGotoBookmark(saved);
            if (LoadRecord(TGetMode::gmCurrent) == TGetResult::grOK) CalculateFields();
        }
        return false;
    }
    bof_ = eof_ = false;
    DataEvent(TDataEvent::deDataSetScroll);
    DoAfterScroll();
    return true;
}

Variant TDataSet::Lookup(std::string_view keyFields, const TVariants& keyValues, std::string_view resultField) {
    CheckActive();
    // A generic storage has one active record; while it is being edited it cannot be walked.
    if (state_ != TDataSetState::dsBrowse) return Variant();
    std::vector<TField*> fields = GetFieldList(keyFields);
    TField& result = FieldByName(resultField);
    if (fields.size() != keyValues.size()) DatabaseError("Field value required");
    if (IsEmpty() || !current_) return Variant();
    TBookmark saved = InternalGetBookmark();
    ToCrack(true);
    Variant value;
    while (FetchAccepted(TGetMode::gmNext) == TGetResult::grOK) {
        if (RecordMatches(fields, keyValues, 0)) {
            value = result.Value();
            break;
        }
    }
    InternalGotoBookmark(saved);
    if (LoadRecord(TGetMode::gmCurrent) == TGetResult::grOK) CalculateFields();
    return value;
}

}  // namespace velto
