// The model check: reads a model database the way the program will and finds every text that
// would fail and every reference that leads nowhere, before a user meets the failure. The
// references checked are those the program follows silently (a missing one gives 0, -1 or an
// empty text instead of an error) or meets only when a user reaches them: risk ids and risk
// names, countries, calculation models, identity rule names, groups, coefficient rows per
// group, the baseline rows the prediction horizons need (a model's own horizons when it names
// them), the models and risks the exclusions name, and a way between each risk's store unit and
// the countries' display units. A risk's limits must also lie in order: "Absolute min" below
// "Min", "Max" below "Absolute max".
#pragma once

#include <string>
#include <vector>

namespace velto {

// Checks the model database connected under `databaseName` and returns one line per problem,
// "<table> row <key>, column <column>: <what>" (or the table alone when the problem is a
// missing row), in a fixed order; none when the model passes. Problems of the model are never
// raised: a table that cannot be read, or a row the reader fails on, is one problem naming the
// table. Numbers in the lines, and numbers in the texts, are read and written with "." as the
// decimal separator whatever the current setting.
std::vector<std::string> CheckModel(const std::string& databaseName = "ApplicationAlias");

}  // namespace velto
