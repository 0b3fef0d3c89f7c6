// Small shared routines: the program's own scrambling of exchange records, message boxes and the
// two nested busy indicators (through the prompt interface), token and padding helpers, folder
// creation, and routines that act on every data set a form or data module owns. Apart from the
// two busy counters they keep no state.
#pragma once

#include "core/Aliases.h"  // AliasPath, AliasExists belong with these routines for callers
#include "core/Variant.h"

#include <cstdint>
#include <functional>
#include <string>

namespace velto {

class TComponent;
class TDataSet;
class TClientDataSet;

// ---- Scrambling -------------------------------------------------------------------------------

// Scrambles (and, run again with the same key, unscrambles) count bytes of buffer in place with
// a key stream that depends only on the key. A byte whose scrambled value would be one of the
// excluded characters is left as it is, so scrambled lines never gain a CR or LF. Raises
// Exception "The scramble key must have at least two characters." for a shorter key, whatever
// the count, so that data meant to be protected never goes out unscrambled.
void ScrambleBuffer(uint8_t* buffer, uint16_t count, const std::string& key, const std::string& excluded);

// ---- Messages and busy indicators -------------------------------------------------------------

// A confirmation box with Yes and No; No is the default button unless defaultIsYes. True for Yes.
bool ConfirmYesNo(const std::string& message, bool defaultIsYes);
// An information box with an OK button.
void ShowInformation(const std::string& message);
// An error box with an OK button.
void ShowError(const std::string& message);

// The nested busy indicator: the outermost "on" shows the hourglass and, when the message is
// not empty, a message window; only the matching last "off" removes them. An "off" without a
// pending "on" does nothing.
void ShowBusy(bool on, const std::string& message = "");
// The nested hourglass, counted apart from ShowBusy.
void SetBusyCursor(bool on);

// ---- Strings and folders ----------------------------------------------------------------------

// The index-th (1-based; below 1 counts as 1) part of text between separators; empty when the
// text has fewer parts.
std::string GetToken(const std::string& text, int index, char separator);
// True when list equals token, or contains token+separator or separator+token as plain
// case-sensitive substrings (so "FirstName;Age" has the token "Name").
bool HasToken(const std::string& list, const std::string& token, char separator);
int CountChar(const std::string& text, char ch);
// Puts fill characters in front of text until it has length characters (UTF-8 characters, not
// bytes); longer text is returned unchanged.
std::string PadLeft(const std::string& text, int length, char fill);
// Creates every missing folder level of a "/"-separated path. Levels that exist or cannot be
// created are passed over silently; the caller finds out when it uses the folder.
void ForceFolders(const std::string& path);

// ---- Data sets of an owner --------------------------------------------------------------------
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

// Calls procedure(context, component, data) for every component root owns, each followed at
// once by the components it owns itself (depth first, in creation order).
using TComponentProc = std::function<void(void* context, TComponent& component, const std::string& data)>;
void ForEachComponent(TComponent& root, const std::string& data, const TComponentProc& procedure,
                      void* context);

}  // namespace velto
