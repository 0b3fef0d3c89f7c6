// The routines over an owner's data sets and a record's values.
#include "core/data/DataSetUtils.h"

#include "core/base/Component.h"
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
#include "core/data/DataSet.h"
#include "core/data/DataSetGuards.h"

#include <algorithm>

namespace velto {

namespace {

template <typename Action>
void ForOwnedDataSets(TComponent& owner, int tag, Action action) {
    // By index, re-reading the list: an action (an AfterOpen handler, say) may add components.
    for (size_t i = 0; i < owner.Components().size(); ++i)
        if (auto* ds = dynamic_cast<TDataSet*>(owner.Components()[i]); ds && ds->Tag == tag) action(*ds);
}

bool Editing(const TDataSet& ds) {
    return ds.State() == TDataSetState::dsEdit || ds.State() == TDataSetState::dsInsert;
}

// The fields a field list selects, in the order their values are kept.
std::vector<TField*> SelectFields(const TDataSet& ds, const std::string& fieldList) {
    std::vector<TField*> out;
    if (fieldList.empty() || fieldList[0] == '-') {
        // Each excluded name must be a field and excludes exactly that field: a name that only
        // contains another field's name must not drop that field as well.
        const std::vector<TField*> excluded =
            fieldList.empty() ? std::vector<TField*>{} : ds.GetFieldList(std::string_view(fieldList).substr(1));
        for (const auto& f : ds.Fields())
            if (std::find(excluded.begin(), excluded.end(), f.get()) == excluded.end()) out.push_back(f.get());
        return out;
    }
    return ds.GetFieldList(fieldList);
}

}  // namespace

void OpenDataSets(TComponent& owner, int tag) {
    ForOwnedDataSets(owner, tag, [](TDataSet& ds) { ds.Open(); });
}

void CloseDataSets(TComponent& owner, int tag) {
    ForOwnedDataSets(owner, tag, [](TDataSet& ds) { ds.Close(); });
}

void PostDataSets(TComponent& owner, int tag) {
    ForOwnedDataSets(owner, tag, [](TDataSet& ds) { PostIfEditing(ds); });
}

void RefreshDataSets(TComponent& owner, int tag) {
    ForOwnedDataSets(owner, tag, [](TDataSet& ds) {
        if (ds.Active() && !ds.IsSqlQuery()) ds.Refresh();
    });
}

void PostIfEditing(TDataSet& dataSet) {
    if (Editing(dataSet)) dataSet.Post();
}

void GetRecordValues(TDataSet& dataSet, const std::string& fieldList, TVariants& values) {
    const std::vector<TField*> fields = SelectFields(dataSet, fieldList);
    values.clear();
    values.reserve(fields.size());
    for (TField* f : fields) values.push_back(f->Value());
}

void SetRecordValues(TDataSet& dataSet, const std::string& fieldList, const TVariants& values) {
    const std::vector<TField*> fields = SelectFields(dataSet, fieldList);
    const TAutoCalcFieldsScope noCalc(dataSet, false);
    const size_t n = std::min(fields.size(), values.size());
    for (size_t i = 0; i < n; ++i) {
        TField& f = *fields[i];
        if (f.CanModify() && f.DataType() != TFieldType::ftAutoInc) f.SetAsVariant(values[i]);
    }
}

void WithIndex(TDataSet& dataSet, const std::string& indexName, const std::function<void(TDataSet&)>& callback) {
    // Guards undo in reverse order: the index, then the master link (so that the link works on
    // the order), then the record, then the controls.
    const TControlsDisabled quiet(dataSet);
    const TKeepPosition position(dataSet);
    auto* table = dynamic_cast<TClientDataSet*>(&dataSet);
    if (!table) {
        callback(dataSet);
        return;
    }
    const TKeepMasterSource master(*table);
    const TKeepIndex order(*table);
    table->SetMasterSource(nullptr);
    table->SetIndexFieldNames("");
    table->SetIndexName(indexName);
    callback(dataSet);
}

void DeleteAllRecords(TClientDataSet& table, int mode, const std::string& fieldName, int value) {
    const TControlsDisabled quiet(table);
    auto deleteAll = [&table] {
        table.First();
        while (!table.IsEmpty()) table.Delete();
    };
    switch (mode) {
    case 1: {
        const TKeepFilter filter(table);
        table.SetFiltered(false);
        deleteAll();
        break;
    }
    case 2: {
        const TKeepMasterSource master(table);
        table.SetMasterSource(nullptr);
        deleteAll();
        break;
    }
    case 3: {
        // Undone in reverse: the filter, then the master link.
        const TKeepMasterSource master(table);
        const TKeepFilter filter(table);
        table.SetMasterSource(nullptr);
        table.SetFilter(Format("[%s] = %d", fieldName, value));
        table.SetFiltered(true);
        deleteAll();
        break;
    }
    default: deleteAll(); break;
    }
}

}  // namespace velto
