// Pick entries: filling them from definitions and from a country's names table, and turning
// stored numbers into display texts and back.
#include "model/country/VTPickList.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/data/ClientDataSet.h"
#include "core/db/SVTable.h"
#include "model/country/PickDefinition.h"

namespace velto {

namespace {

constexpr int kPickRiskType = 2;
constexpr int kNameTypePick = 2;
constexpr int kNameTypeUnit = 3;

// Position of the first entry equal to the text ignoring case, or -1.
int IndexOfText(const std::vector<std::string>& list, std::string_view text) {
    for (size_t i = 0; i < list.size(); ++i)
        if (AnsiSameText(list[i], text)) return static_cast<int>(i);
    return -1;
}

}  // namespace

void TPickItem::ParseDefinition(const std::string& definition, char separator) {
    TPickDefinition parsed;
    parsed.Values = std::move(Values);
    parsed.Source = std::move(Source);
    parsed.Decimals = Decimals;
    // Whatever the parser read before an error belongs to the entry all the same.
    struct TGiveBack {
        TPickDefinition& from;
        TPickItem& to;
        ~TGiveBack() {
            to.Values = std::move(from.Values);
            to.Source = std::move(from.Source);
            to.Decimals = from.Decimals;
        }
    } giveBack{parsed, *this};
    ParsePickDefinition(definition, separator, parsed);
}

std::string TPickItem::TextOf(double x) const {
    if (RiskType == kPickRiskType) {
        const int index = IndexOfText(Source, FloatToStr(x));
        return index >= 0 ? Values[static_cast<size_t>(index)] : "0";
    }
    return FloatToStrFixed(x, Decimals);
}

double TPickItem::ValueOf(const std::string& text) const {
    if (RiskType == kPickRiskType) {
        const int index = IndexOfText(Values, text);
        return index >= 0 ? StrToFloat(Source[static_cast<size_t>(index)]) : 0;
    }
    std::string number = text;
    if (!StoreUnit.empty()) {
        // Upper-casing keeps the byte length of the letters it knows, so a position found in
        // the upper-cased text is the same position in the text.
        const size_t at = AnsiUpperCase(text).find(AnsiUpperCase(StoreUnit));
        if (at != std::string::npos) {
            std::string before = Trim(std::string_view(text).substr(0, at));
            if (!before.empty()) number = std::move(before);
        }
    }
    return StrToFloat(number);
}

TPickList::TPickList() : Separator(FormatSettings().DecimalSeparator) {}

TPickItem& TPickList::AddPick(int id, const std::string& definition, const std::string& unit, int decimals,
                              int type) {
    auto& item = static_cast<TPickItem&>(AddRisk(id));
    item.RiskType = type;
    item.Decimals = decimals;
    item.StoreUnit = unit;
    try {
        item.ParseDefinition(definition, Separator);
    } catch (Exception& e) {
        e.SetMessage(Format("%d: %s", id, e.Message()));
        throw;
    }
    return item;
}

void TPickList::LoadPicks(TSVNameTable& names, TDataSet& risks) {
    ClearItems();
    // The display units, looked up by (country, risk, 3) while the names table itself is
    // restricted to the definitions.
    TClientDataSet units;
    units.CloneData(names);
    units.SetFilter("Type = " + IntToStr(kNameTypeUnit));
    units.SetFiltered(true);
    units.SetIndexFieldNames("Country id;Risk id;Type");

    names.SetSelectType(kNameTypePick);
    names.First();
    while (!names.Eof()) {
        const int riskId = names.RiskId();
        int type = 0, decimals = 0;
        std::string unit;
        if (risks.Locate("Risk id", Variant(riskId))) {
            type = static_cast<int>(risks.FieldByName("Type").AsInteger());
            decimals = static_cast<int>(risks.FieldByName("Decimals").AsInteger());
            if (units.FindKey({Variant(names.CountryId()), Variant(riskId), Variant(kNameTypeUnit)}))
                unit = units.FieldByName("Name").AsString();
            if (unit.empty()) unit = risks.FieldByName("UnitName").AsString();
        }
        AddPick(riskId, names.NameValue(), unit, decimals, type);
        names.Next();
    }
}

TPickItem* TPickList::FindPick(int id) const { return static_cast<TPickItem*>(FindRisk(id)); }

TPickItem& TPickList::Picks(int index) const { return static_cast<TPickItem&>(Items(index)); }

std::unique_ptr<TRiskItem> TPickList::CreateItem() { return std::make_unique<TPickItem>(); }

}  // namespace velto
