// The unit converter: turns a number in one unit into another unit of the same category by the
// rules of the model table UNITCNV. Each row is a conversion between two units, either a
// constant factor (usable both ways) or a formula of the expression language that computes
// RESULT from X (forward only). A conversion goes directly when one row connects the units, or
// through the one unit that the first row accepting the source unit leads back to, so a table
// that lists factor rows from one common unit to each of the others connects all of them.
#pragma once

#include "core/base/Component.h"
#include "expr/NlExpr.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class TDataSet;
class TUnitCategory;
class TUnitConverter;

// Unit names are compared without regard to case (Latin-1 letters included).
bool SameUnit(std::string_view a, std::string_view b);

// The compiled formula of a formula conversion; the variable X holds the input value.
class TUnitExpr : public TNlExprResult {
public:
    // Creates X before the text is parsed and keeps it.
    void PrepareVariables() override;
    // X of the last compilation (nullptr before the first).
    TVarItem* X() const noexcept { return x_; }

private:
    TVarItem* x_ = nullptr;
};

// One row of the conversion table.
class TUnitItem {
public:
    TUnitItem(TUnitCategory& category, std::string fromUnit, std::string toUnit, std::string expression);
    TUnitItem(const TUnitItem&) = delete;
    TUnitItem& operator=(const TUnitItem&) = delete;

    TUnitCategory& Category() const noexcept { return *category_; }
    const std::string& FromUnit() const noexcept { return fromUnit_; }
    const std::string& ToUnit() const noexcept { return toUnit_; }
    const std::string& Expression() const noexcept { return expression_; }

    // The expression is a plain number written with "." (blanks around it allowed).
    bool IsFactor() const noexcept { return isFactor_; }
    double Factor() const noexcept { return factor_; }
    // The item converts from u (factor items also backwards from their ToUnit).
    bool AcceptsFrom(std::string_view unit) const;
    // The item converts to u (factor items also backwards to their FromUnit).
    bool AcceptsTo(std::string_view unit) const;
    // x in the unit u; unchanged when the item does not convert to u. A formula is compiled
    // anew for every call.
    double ConvertTo(std::string_view unit, double x) const;

private:
    TUnitCategory* category_;
    std::string fromUnit_, toUnit_, expression_;
    bool isFactor_ = false;
    double factor_ = 0;
};

// The conversions of one category, in table order.
class TUnitCategory {
public:
    TUnitCategory(TUnitConverter& converter, std::string name);
    TUnitCategory(const TUnitCategory&) = delete;
    TUnitCategory& operator=(const TUnitCategory&) = delete;

    const std::string& Name() const noexcept { return name_; }
    TUnitConverter& Converter() const noexcept { return *converter_; }
    int Count() const noexcept { return static_cast<int>(items_.size()); }
    const TUnitItem& Items(int index) const { return *items_[static_cast<size_t>(index)]; }
    TUnitItem& Add(std::string fromUnit, std::string toUnit, std::string expression);

    // x in unit `from` converted to unit `to`. Raises EUnitConvertError
    // "Cannot convert between %s and %s." (translated) when the table has no way between them.
    double Convert(std::string_view from, std::string_view to, double x) const;

private:
    // The first item that converts from `from` to `to`.
    const TUnitItem* FindDirect(std::string_view from, std::string_view to) const;

    TUnitConverter* converter_;
    std::string name_;
    std::vector<std::unique_ptr<TUnitItem>> items_;
};

// The converter: the categories read from a conversion table ("Category", "FromUnit", "ToUnit",
// "Expression") and the formula component conversions share.
class TUnitConverter : public TComponent {
public:
    explicit TUnitConverter(TComponent* owner = nullptr);
    ~TUnitConverter() override;

    bool Active() const noexcept { return active_; }
    // A change reloads the table.
    void SetActive(bool active);
    // The table the conversions come from (not owned; forgotten when it is destroyed).
    TDataSet* DataSet() const noexcept { return dataSet_.Get(); }
    // A change reloads the table.
    void SetDataSet(TDataSet* dataSet);
    // The functions formulas may call (not owned; forgotten when it is destroyed).
    TNlExprSource* ExprSource() const noexcept { return unitExpr_->Source(); }
    void SetExprSource(TNlExprSource* source) { unitExpr_->SetSource(source); }
    TUnitExpr& UnitExpr() const noexcept { return *unitExpr_; }

    // Drops all categories and, when active with a table, reads the table from its first row.
    void Reload();
    void AddConversion(const std::string& category, const std::string& fromUnit, const std::string& toUnit,
                       const std::string& expression);

    // The first category of that name, ignoring case, or nullptr.
    TUnitCategory* FindCategory(std::string_view name) const;
    // FindCategory, else a new category of that name.
    TUnitCategory& CategoryByName(std::string_view name);
    int CategoryCount() const noexcept { return static_cast<int>(categories_.size()); }
    TUnitCategory& Categories(int index) const { return *categories_[static_cast<size_t>(index)]; }

private:
    bool active_ = false;
    TWeakRef<TDataSet> dataSet_;
    std::vector<std::unique_ptr<TUnitCategory>> categories_;
    std::unique_ptr<TUnitExpr> unitExpr_;
};

// A function source for unit formulas: one nameless entry in place of the built-in functions,
// so formulas use X, literals and operators but call no named function.
std::unique_ptr<TNlExprSource> CreateUnitExprSource();

}  // namespace velto
