// The shared utility routines: scrambling, message boxes and busy indicators through the prompt
// interface, token and folder helpers, and the routines over an owner's data sets.
#include "core/Utils.h"

#include "core/ClientDataSet.h"
#include "core/Component.h"
#include "core/DataSet.h"
#include "core/Exceptions.h"
#include "core/Formats.h"
#include "core/Prompt.h"

#include <sys/stat.h>

#include <algorithm>

namespace velto {

// ---- Scrambling -------------------------------------------------------------------------------

void ScrambleBuffer(uint8_t* buffer, uint16_t count, const std::string& key, const std::string& excluded) {
    // With fewer than two characters the starting position (length div 2) is 0, outside the key.
    if (key.size() < 2) throw Exception("The scramble key must have at least two characters.");
    // The key stream mutates the key as it goes; the caller's key stays as it was.
    std::string k = key;
    const size_t len = k.size();
    auto K = [&k](size_t p) -> uint8_t& { return reinterpret_cast<uint8_t&>(k[p - 1]); };  // 1-based
    size_t p = len / 2;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t b = static_cast<uint8_t>(buffer[i] ^ K(p) ^ static_cast<uint8_t>(p * K(1)));
        if (excluded.find(static_cast<char>(b)) == std::string::npos) buffer[i] = b;
        if (p < len)
            K(p) = static_cast<uint8_t>(K(p) + K(p + 1));
        else
            K(p) = static_cast<uint8_t>(K(p) + K(1));
        p = p + 1 > len ? 1 : p + 1;
    }
}

// ---- Messages and busy indicators -------------------------------------------------------------

bool ConfirmYesNo(const std::string& message, bool defaultIsYes) {
    return Prompt().MessageDlg(message, TMsgDlgType::mtConfirmation, mbYesNo, defaultIsYes ? mbYes : mbNo) ==
           mrYes;
}

void ShowInformation(const std::string& message) {
    Prompt().MessageDlg(message, TMsgDlgType::mtInformation, mbOK, mbOK);
}

void ShowError(const std::string& message) { Prompt().MessageDlg(message, TMsgDlgType::mtError, mbOK, mbOK); }

namespace {

// Main thread only: the nesting depths of the two indicators, and whether ShowBusy's message
// window is up. Saving and restoring the screen cursor is the prompt's business.
int busyCount = 0;
bool busyWindowShown = false;
int busyCursorCount = 0;

}  // namespace

void ShowBusy(bool on, const std::string& message) {
    IPrompt& prompt = Prompt();
    if (on) {
        if (busyCount == 0) {
            if (!busyWindowShown && !message.empty()) {
                prompt.ShowBusyWindow(message);
                busyWindowShown = true;
                // Lets the window paint before the caller's work blocks the message loop.
                prompt.ProcessMessages();
            }
            prompt.SetHourglass(true);
        }
        ++busyCount;
        return;
    }
    if (busyCount == 0) return;
    if (--busyCount == 0) {
        if (busyWindowShown) {
            busyWindowShown = false;
            prompt.HideBusyWindow();
        }
        prompt.SetHourglass(false);
    }
}

void SetBusyCursor(bool on) {
    if (on) {
        if (busyCursorCount++ == 0) Prompt().SetHourglass(true);
        return;
    }
    if (busyCursorCount == 0) return;
    if (--busyCursorCount == 0) Prompt().SetHourglass(false);
}

// ---- Strings and folders ----------------------------------------------------------------------

std::string GetToken(const std::string& text, int index, char separator) {
    if (index < 1) index = 1;
    size_t start = 0;
    for (int part = 1; part < index; ++part) {
        const size_t sep = text.find(separator, start);
        if (sep == std::string::npos) return {};
        start = sep + 1;
    }
    const size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HasToken(const std::string& list, const std::string& token, char separator) {
    return list == token || list.find(token + separator) != std::string::npos ||
           list.find(separator + token) != std::string::npos;
}

int CountChar(const std::string& text, char ch) {
    return static_cast<int>(std::count(text.begin(), text.end(), ch));
}

std::string PadLeft(const std::string& text, int length, char fill) {
    // Characters, not bytes: UTF-8 continuation bytes do not count.
    const int chars = static_cast<int>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
    if (chars >= length) return text;
    return std::string(static_cast<size_t>(length - chars), fill) + text;
}

void ForceFolders(const std::string& path) {
    std::string built = !path.empty() && path[0] == '/' ? "/" : "";
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            built.append(path, start, end - start).push_back('/');
            // An existing level, or one we may not create, is passed over: a later level then
            // fails too, and whoever uses the folder reports it.
            ::mkdir(built.c_str(), 0777);
        }
        start = end + 1;
    }
}

// ---- Data sets of an owner --------------------------------------------------------------------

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
    const bool autoCalc = dataSet.AutoCalcFields;
    dataSet.AutoCalcFields = false;
    try {
        const size_t n = std::min(fields.size(), values.size());
        for (size_t i = 0; i < n; ++i) {
            TField& f = *fields[i];
            if (f.CanModify() && f.DataType() != TFieldType::ftAutoInc) f.SetAsVariant(values[i]);
        }
    } catch (...) {
        dataSet.AutoCalcFields = autoCalc;
        throw;
    }
    dataSet.AutoCalcFields = autoCalc;
}

void WithIndex(TDataSet& dataSet, const std::string& indexName, const std::function<void(TDataSet&)>& callback) {
    auto* table = dynamic_cast<TClientDataSet*>(&dataSet);
    const TBookmark bookmark = dataSet.GetBookmark();
    TDataSource* const masterSource = table ? table->MasterSource() : nullptr;
    const std::string indexFieldNames = table ? table->IndexFieldNames() : std::string();
    const std::string oldIndexName = table ? table->IndexName() : std::string();
    dataSet.DisableControls();
    // Puts everything back; runs on success and on error alike.
    auto restore = [&] {
        if (table) {
            // IndexFieldNames and IndexName exclude each other: set only the one that was in use,
            // and the order before the master link so the link works on it.
            if (!indexFieldNames.empty())
                table->SetIndexFieldNames(indexFieldNames);
            else
                table->SetIndexName(oldIndexName);
            table->SetMasterSource(masterSource);
        }
        if (bookmark.Assigned && dataSet.BookmarkValid(bookmark)) dataSet.GotoBookmark(bookmark);
        dataSet.EnableControls();
    };
    try {
        if (table) {
            table->SetMasterSource(nullptr);
            table->SetIndexFieldNames("");
            table->SetIndexName(indexName);
        }
        callback(dataSet);
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

void DeleteAllRecords(TClientDataSet& table, int mode, const std::string& fieldName, int value) {
    table.DisableControls();
    TDataSource* const masterSource = table.MasterSource();
    const bool filtered = table.Filtered();
    const std::string filter = table.Filter();
    const bool detach = mode == 2 || mode == 3;
    const bool refilter = mode == 1 || mode == 3;
    auto restore = [&] {
        if (refilter) {
            table.SetFilter(filter);
            table.SetFiltered(filtered);
        }
        if (detach) table.SetMasterSource(masterSource);
        table.EnableControls();
    };
    try {
        if (detach) table.SetMasterSource(nullptr);
        if (refilter) {
            if (mode == 3) table.SetFilter(Format("[%s] = %d", fieldName, value));
            table.SetFiltered(mode == 3);
        }
        table.First();
        while (!table.IsEmpty()) table.Delete();
    } catch (...) {
        restore();
        throw;
    }
    restore();
}

// ---- Components -------------------------------------------------------------------------------

void ForEachComponent(TComponent& root, const std::string& data, const TComponentProc& procedure, void* context) {
    // By index, re-reading the list, so a procedure that adds components does not invalidate
    // the walk.
    for (size_t i = 0; i < root.Components().size(); ++i) {
        TComponent& c = *root.Components()[i];
        procedure(context, c, data);
        ForEachComponent(c, data, procedure, context);
    }
}

}  // namespace velto
