// The folder dialog: the user picks a folder, starting where the caller's folder is.
#pragma once

#include <string>

class QWidget;

namespace velto::gui {

// Where the dialog starts for the folder given: a floppy drive letter ("a:", "B:\...") is never
// touched (the home folder instead); a folder that does not exist gives empty (the dialog then
// starts where it would by itself); else the folder.
std::string FolderDialogStart(const std::string& folder);

// Shows the folder dialog with the caption. On OK the chosen folder is put into folder and true
// returned; otherwise folder is left as it was. Never raises for a bad start folder.
bool SelectFolder(const std::string& caption, std::string& folder, QWidget* parent = nullptr);

}  // namespace velto::gui
