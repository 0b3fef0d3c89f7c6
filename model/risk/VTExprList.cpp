// Compiled risk expressions and the loading of one expression column of a risk table.
#include "model/risk/VTExprList.h"

#include "core/base/Exceptions.h"
#include "core/data/DataSet.h"

namespace velto {

namespace {

// A column's text as the lines of an expression: CR LF, CR and LF each end a line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

}  // namespace

TSolvaneExpr::TSolvaneExpr(TExprItem* owner) : owner_(owner) {}

TExprItem* TSolvaneExpr::Owner() const { return owner_; }

void TSolvaneExpr::Compile() {
    try {
        TNlExprResult::Compile();
    } catch (Exception& e) {
        // The same exception goes on, its class unchanged, only its message named.
        if (owner_) e.SetMessage("Parser error " + owner_->Name + ": " + e.Message());
        throw;
    }
}

TVarItem& TSolvaneExpr::Evaluate() {
    try {
        return TNlExprResult::Evaluate();
    } catch (Exception& e) {
        if (owner_) e.SetMessage("Runtime error " + owner_->Name + ": " + e.Message());
        throw;
    }
}

TExprItem::TExprItem() : Expr(std::make_unique<TSolvaneExpr>(this)) {}

TExprItem::~TExprItem() = default;

void TExprList::LoadColumn(TDataSet& table, const std::string& column) {
    ClearItems();
    table.First();
    while (!table.Eof()) {
        if (!table.FieldByName("Obsolete").AsBoolean() && table.FieldByName("Active").AsBoolean())
            AddExpression(static_cast<int>(table.FieldByName("Risk id").AsInteger()),
                          table.FieldByName("Locale name").AsString(),
                          SplitLines(table.FieldByName(column).AsString()),
                          static_cast<int>(table.FieldByName("Type").AsInteger()),
                          static_cast<int>(table.FieldByName("Group").AsInteger()),
                          static_cast<int>(table.FieldByName("Color").AsInteger()));
        table.Next();
    }
}

TExprItem& TExprList::AddExpression(int id, const std::string& name, std::vector<std::string> lines, int type,
                                    int group, int color) {
    auto& item = static_cast<TExprItem&>(AddRisk(id));
    item.Name = name;
    item.Typ = type;
    item.Group = group;
    item.Color = color;
    item.Expr->SetSource(Source);
    item.Expr->SetExpression(std::move(lines));
    item.Expr->Compile();
    return item;
}

TExprItem* TExprList::FindExpr(int id) const { return static_cast<TExprItem*>(FindRisk(id)); }

TExprItem& TExprList::Exprs(int index) const { return static_cast<TExprItem&>(Items(index)); }

std::unique_ptr<TRiskItem> TExprList::CreateItem() { return std::make_unique<TExprItem>(); }

}  // namespace velto
