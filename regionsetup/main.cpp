// Placewise: chooses the user's region. It opens the model database (the user's installed one,
// else the shipped template read only), shows the enabled regions and stores the choice as the
// machine-wide default language that Velto reads at its next start. A model database that
// cannot be opened is reported in an error box and ends the program with status 1.
#include "core/base/CoreDumps.h"
#include "core/base/Prompt.h"
#include "gui/ApplicationIcon.h"
#include "gui/QtPrompt.h"
#include "gui/StateSnapshot.h"
#include "model/central/InstMediatorDM.h"
#include "regionsetup/RegionSetupForm.h"

#include <QApplication>
#include <QTimer>

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    if (const std::string failed = velto::DisableCoreDumps(); !failed.empty()) std::cerr << "placewise: " << failed << '\n';
    QApplication app(argc, argv);
    QApplication::setApplicationName("Placewise");
    QApplication::setApplicationDisplayName("Placewise");
    QApplication::setOrganizationName("Norlin");
    QApplication::setWindowIcon(velto::gui::ApplicationIcon());
    velto::gui::TQtPrompt prompt;
    velto::gui::InstallStateSnapshot("placewise");
    std::unique_ptr<velto::TInstMediatorDataModule> mediator;
    try {
        mediator = std::make_unique<velto::TInstMediatorDataModule>();
    } catch (const std::exception& e) {
        velto::ShowError(e.what());
        return 1;
    }
    velto::regionsetup::TMainForm form(*mediator);
    QTimer::singleShot(0, [] { velto::gui::WriteStateSnapshot(); });
    form.exec();  // OK and Cancel both end the program normally
    return 0;
}
