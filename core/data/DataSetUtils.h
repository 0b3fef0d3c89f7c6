// Routines over the data sets an owner (a form or data module) holds, and over a record's values:
// open, close, post and refresh them together, copy a record's values by a field list, run a
// callback in another index order, delete whole groups of records.
#pragma once

#include "core/base/Variant.h"

#include <functional>
#include <string>

namespace velto {

class TComponent;
class TDataSet;
class TClientDataSet;

// "Owned" data sets are the owner's direct components that are data sets, in creation order.
// Errors of opening, posting, refreshing or deleting pass on to the caller.

void OpenDataSets(TComponent& owner, int tag);
void CloseDataSets(TComponent& owner, int tag);
// Posts the owned data sets with the tag that are being edited or inserted.
void PostDataSets(TComponent& owner, int tag);
// Refreshes the owned open data sets with the tag, except SQL queries (those are re-run).
void RefreshDataSets(TComponent& owner, int tag);
void PostIfEditing(TDataSet& dataSet);

// The current record's values of the fields a list selects: an empty list selects all fields in
// field order; "-A;B" all fields but A and B, in field order; "A;B" the named fields in list
// order. values is 0-based here: values[i] is the value of the i-th selected field. An unknown
// field name raises the data set's "Field '%s' not found".
void GetRecordValues(TDataSet& dataSet, const std::string& fieldList, TVariants& values);
// Writes values (selected as in GetRecordValues, values[i] to the i-th selected field) into the
// current record, which must be in edit or insert state. Read-only and auto-increment fields
// are passed over; fields past the end of values are left alone. Calculated fields are not
// recomputed meanwhile; AutoCalcFields is restored afterwards, also on error.
void SetRecordValues(TDataSet& dataSet, const std::string& fieldList, const TVariants& values);

// Runs callback on the data set with controls disabled. For a client data set, the master
// source and IndexFieldNames are cleared and indexName made the active index for the duration.
// Afterwards, also when the callback raises, the order and master link are restored, the
// cursor returns to the record it was on (when that record still exists) and the controls are
// enabled again.
void WithIndex(TDataSet& dataSet, const std::string& indexName,
               const std::function<void(TDataSet&)>& callback);

// Deletes records of a table, from the first, until none is visible:
//   0  the records currently visible (filter and master link as they are);
//   1  all records of the current master record, the filter switched off meanwhile;
//   2  the visible records of all master records (master link detached meanwhile);
//   3  every record whose field fieldName equals value (master link detached, filter
//      "[fieldName] = value" meanwhile).
// Other modes behave as 0. What the mode changed is restored afterwards, also on error.
void DeleteAllRecords(TClientDataSet& table, int mode, const std::string& fieldName, int value);

}  // namespace velto
