// Pick entries of the risk factors: per risk the texts a value may be chosen from and the
// numbers stored behind them, read from a country's pick definitions, and the conversions
// between a stored number and its display text in both directions.
#pragma once

#include "model/country/VTRiskList.h"

#include <string>
#include <vector>

namespace velto {

class TDataSet;
class TSVNameTable;

class TPickItem : public TRiskItem {
public:
    // Parallel lists: Values[i] is the text shown for the number written in Source[i].
    std::vector<std::string> Values, Source;
    // The risk's "Type": 2 is an enumerated risk whose values are only those of the lists.
    int RiskType = 0;
    int Decimals = 0;
    // The unit name shown with the risk's values (the display unit, whatever the name says).
    std::string StoreUnit;

    // Appends the elements of a pick definition, its generated texts written with `separator`.
    // Elements read before an error stay in the lists (see ParsePickDefinition for the errors).
    void ParseDefinition(const std::string& definition, char separator);

    // Type 2: the text at the position where Source holds x in the general float format
    // (ignoring case), "0" when there is none. Other types: x with exactly Decimals decimals.
    std::string TextOf(double x) const;
    // Type 2: the number in Source at the position of the text in Values (ignoring case), 0
    // when the text is not there. Other types: the text as a decimal number, anything from the
    // StoreUnit on cut off first; raises EConvertError on a bad number.
    double ValueOf(const std::string& text) const;
};

class TPickList : public TRiskList {
public:
    // Separator starts as the process-wide decimal separator.
    TPickList();

    // The decimal separator of the texts the list generates.
    char Separator;

    // A new entry for the risk, filled from the definition; an error in the definition is
    // re-raised with the same exception class and the message "<id>: <message>", the entry
    // staying in the list as far as it was filled.
    TPickItem& AddPick(int id, const std::string& definition, const std::string& unit, int decimals,
                       int type);
    // Rebuilds the list from a country's names table (type 2 rows: pick definitions; type 3:
    // display units) and the risk definition table. The names table is left filtered to type 2
    // and after its last row.
    virtual void LoadPicks(TSVNameTable& names, TDataSet& risks);

    TPickItem* FindPick(int id) const;
    TPickItem& Picks(int index) const;

protected:
    std::unique_ptr<TRiskItem> CreateItem() override;
};

}  // namespace velto
