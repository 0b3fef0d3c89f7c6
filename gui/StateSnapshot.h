// The support snapshot: with VELTO_STATE_FILE set, the program writes a JSON description of what
// the user sees (window, page, focus, the open dialog, every named widget) to that file on SIGUSR1
// and each time a modal dialog opens. Without the variable nothing happens. It answers "what did
// the screen show?" and lets scripts check the windows.
#pragma once

#include <QJsonObject>
#include <QString>

#include <functional>

class QDialog;

namespace velto::gui {

// Adds program-specific members (the current patient, risk figures ...) to a snapshot.
using TStateExtension = std::function<void(QJsonObject& state)>;

// Describes what the user sees now; dialog is the modal dialog to describe (null: none).
QJsonObject DescribeState(const QString& program, QDialog* dialog);

// Writes the description to path atomically (a temporary file renamed over it), readable and
// writable by the user alone (mode 0600); false when the file could not be written.
bool WriteState(const QString& path, const QJsonObject& state);

// Reads VELTO_STATE_FILE; when set, writes the snapshot on SIGUSR1 and whenever a modal dialog
// opens, adding what extension adds. Call once, after the application object exists.
void InstallStateSnapshot(const QString& program, TStateExtension extension = nullptr);

// Writes the snapshot now when it is installed (the programs do so once their first window is
// up, so that a script knows when the program is ready); nothing otherwise.
void WriteStateSnapshot();

}  // namespace velto::gui
