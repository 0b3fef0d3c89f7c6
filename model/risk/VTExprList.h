// Compiled expressions per risk factor: the risk terms and treatment-goal rules of the model's
// risk table, each compiled against the calculation's function registry. Errors of an item's
// expression name the item, so a broken model text can be found from the message alone.
#pragma once

#include "expr/NlExpr.h"
#include "model/country/VTRiskList.h"

#include <memory>
#include <string>
#include <vector>

namespace velto {

class TDataSet;
class TExprItem;

// An expression that may belong to a list item; its compile and run errors then carry the
// prefixes "Parser error <Name>: " and "Runtime error <Name>: ", keeping their class.
class TSolvaneExpr : public TNlExprResult {
public:
    explicit TSolvaneExpr(TExprItem* owner = nullptr);
    TExprItem* Owner() const;
    void Compile() override;
    TVarItem& Evaluate() override;

private:
    TExprItem* owner_;
};

class TExprItem : public TRiskItem {
public:
    // The item's expression is made with it and knows it as its owner.
    TExprItem();
    ~TExprItem() override;

    std::unique_ptr<TSolvaneExpr> Expr;
    std::string Name;
    int Color = 0, Group = 0, Typ = 0;
};

class TExprList : public TRiskList {
public:
    // The function registry the expressions are compiled against (not owned).
    TNlExprSource* Source = nullptr;

    // Rebuilds the list from one text column of a risk table: every row not "Obsolete" and
    // "Active", in table order, compiled at once. The table is left after its last row; a
    // compile error stops the loading with the items before it (and the failing one) kept.
    void LoadColumn(TDataSet& table, const std::string& column);
    // A new item compiled from the lines against Source.
    TExprItem& AddExpression(int id, const std::string& name, std::vector<std::string> lines, int type,
                             int group, int color);

    TExprItem* FindExpr(int id) const;
    TExprItem& Exprs(int index) const;

protected:
    std::unique_ptr<TRiskItem> CreateItem() override;
};

}  // namespace velto
