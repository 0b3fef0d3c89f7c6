// The folder dialog.
#include "gui/SelectFolder.h"

#include "gui/GuiTexts.h"
#include "gui/ModalDialogs.h"

#include <QDir>
#include <QFileDialog>

#include <filesystem>

namespace velto::gui {

std::string FolderDialogStart(const std::string& folder) {
    if (folder.size() >= 2 && folder[1] == ':' && (folder[0] == 'a' || folder[0] == 'A' || folder[0] == 'b' ||
                                                    folder[0] == 'B'))
        return QDir::homePath().toStdString();
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec) ? folder : std::string();
}

bool SelectFolder(const std::string& caption, std::string& folder, QWidget* parent) {
    QFileDialog dialog(parent, Q(caption));
    dialog.setObjectName("NlSelectFolderForm");
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, Tr("OK"));
    dialog.setLabelText(QFileDialog::Reject, Tr("Cancel"));
    if (const std::string start = FolderDialogStart(folder); !start.empty()) dialog.setDirectory(Q(start));
    if (ExecModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    folder = S(dialog.selectedFiles().first());
    return true;
}

}  // namespace velto::gui
