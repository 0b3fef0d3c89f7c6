// TQuery: a read-only record set filled by an SQL statement on a named database connection.
// Parameters are written ":NAME" in the statement text and their values are always bound, never
// put into the text, so no value can change what the statement does. Changing a parameter's
// value re-runs an open query.
#pragma once

#include "core/data/ClientDataSet.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto {

class TQuery;

class TParam {
public:
    const std::string& Name() const { return name_; }
    const Variant& Value() const { return value_; }
    // Whether a value (null included) was given.
    bool Bound() const { return bound_; }
    // Stores the value; an open query whose parameter changed runs again.
    void SetValue(const Variant& value);
    void SetAsInteger(int64_t value) { SetValue(Variant(static_cast<long long>(value))); }
    void SetAsString(const std::string& value) { SetValue(Variant(value)); }
    void SetAsFloat(double value) { SetValue(Variant(value)); }
    void SetAsBoolean(bool value) { SetValue(Variant(value)); }
    int64_t AsInteger() const { return value_.IsNull() ? 0 : value_.AsInteger(); }
    std::string AsString() const { return value_.AsString(); }

private:
    friend class TQuery;
    TParam(TQuery& query, std::string name) : query_(&query), name_(std::move(name)) {}
    TQuery* query_;
    std::string name_;
    Variant value_;
    bool bound_ = false;
};

class TQuery : public TClientDataSet {
public:
    explicit TQuery(TComponent* owner = nullptr);
    ~TQuery() override;

    // Database name of a connection ("ApplicationAlias", "PatientAlias").
    std::string DatabaseName;

    // The statement text; setting it closes the query and finds its parameters (values of
    // parameters that keep their name are kept).
    const std::string& SQL() const { return sql_; }
    void SetSQL(const std::string& text);
    void SetSQL(const std::vector<std::string>& lines);  // joined with newlines

    int ParamCount() const { return static_cast<int>(params_.size()); }
    TParam& Params(int i) { return *params_[static_cast<size_t>(i)]; }
    // The parameter of that name (without regard to case), or nullptr.
    TParam* FindParam(std::string_view name);
    // Raises EDatabaseError "Parameter '%s' not found".
    TParam& ParamByName(std::string_view name);

    bool IsSqlQuery() const override { return true; }

protected:
    bool HasProvider() const override { return true; }
    TDataPacket ProvidePacket() override;
    bool GetCanModify() const override { return false; }

private:
    friend class TParam;
    std::string sql_;
    std::string statement_;  // sql_ with each ":NAME" replaced by "?n" (n: the parameter's number)
    std::vector<std::unique_ptr<TParam>> params_;
};

}  // namespace velto
