// The Velto program: sets up the user's installation on first start, connects the databases,
// shows the splash (unless Debugging.txt is in the user's config folder), builds the country,
// journal and calculation modules and opens the work window. An error while starting is shown
// in an error box and ends the program with status 1; later errors are shown and it goes on.
// SIGTERM, SIGHUP, SIGINT and the end of the desktop session close it as Exit does, without
// questions: what was typed is saved, or kept in a file the next start tells of.
#include "core/base/CoreDumps.h"
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/base/Prompt.h"
#include "core/base/Translate.h"
#include "core/db/Installation.h"
#include "gui/ApplicationIcon.h"
#include "gui/GuiTexts.h"
#include "gui/QtPrompt.h"
#include "gui/QuitSignals.h"
#include "gui/StateSnapshot.h"
#include "model/central/MediatorDM.h"
#include "model/archive/PatientArchive.h"
#include "model/central/ModuleAssembly.h"
#include "ui/dialogs/SplashForm.h"
#include "ui/work/WorkWindow.h"

#include <QApplication>
#include <QFileInfo>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QSessionManager>
#include <QTimer>

#include <iostream>
#include <memory>

namespace {

// Exceptions must not travel through Qt's event loop: what a slot did not catch ends here,
// shown as an error, and the program carries on.
class TVeltoApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const velto::EAbort&) {
        } catch (const std::exception& e) {
            velto::ShowError(e.what());
        } catch (...) {
            velto::ShowError("Unknown error");
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (const std::string failed = velto::DisableCoreDumps(); !failed.empty()) std::cerr << "velto: " << failed << '\n';
    TVeltoApplication app(argc, argv);
    QApplication::setApplicationName("Velto");
    // The name the splash and the about box give the program.
    QApplication::setApplicationDisplayName("Velto incl. Meridan");
    QApplication::setOrganizationName("Norlin");
    QApplication::setWindowIcon(velto::gui::ApplicationIcon());
    velto::gui::TQtPrompt prompt;

    std::unique_ptr<velto::TMediatorDataModule> mediator;
    std::unique_ptr<velto::TModuleAssembly> material;
    std::unique_ptr<velto::ui::TWorkWindow> work;
    velto::gui::InstallStateSnapshot("velto", [&work](QJsonObject& state) {
        if (!work) return;
        work->DescribeArchive(state);
        work->DescribeJournal(state);
    });
    // Asked to quit by a signal: the work window closes through its close path (what was typed is
    // posted or kept), and the program ends as after Exit.
    auto endSession = [&work] {
        if (work && work->isVisible()) work->EndSession();
        else QApplication::quit();
    };
    velto::gui::InstallQuitSignals(endSession);
    // The session manager ends the program itself after this (the session may also go on).
    QObject::connect(
        &app, &QGuiApplication::commitDataRequest, &app,
        [&work](QSessionManager&) {
            if (work) work->CommitSession();
        },
        Qt::DirectConnection);
    try {
        velto::InitInstallation();
        mediator = velto::CreateDataModule<velto::TMediatorDataModule>();
        mediator->OpenDatabases("VeltoCalc", true);
        velto::FormatSettings().ShortDateFormat = "DD\\MM\\YY";
        // The splash speaks the user's language: the region is made current before it shows.
        mediator->ApplyDefaultRegion();
        const QString marker = velto::gui::Q(velto::PlatformPaths().UserConfigDir + "/Debugging.txt");
        QPointer<velto::ui::TVTSplashForm> splash;
        if (!QFileInfo::exists(marker)) {
            splash = new velto::ui::TVTSplashForm;
            splash->show();
            splash->repaint();
        }
        material = velto::CreateDataModule<velto::TModuleAssembly>();
        work = std::make_unique<velto::ui::TWorkWindow>(*material);
        work->show();
        // On top of the work window until it closes itself (also without a window manager).
        if (splash) splash->raise();
        QTimer::singleShot(0, [] {
            // Typing that an earlier end of the session could not save is not forgotten.
            std::string kept;
            for (const std::string& file : velto::TPatientArchive::KeptPatientFiles(velto::PlatformPaths().UserDataDir))
                kept += (kept.empty() ? "" : ", ") + file;
            if (!kept.empty())
                velto::ShowInformation(velto::Format(
                    velto::TranslateText(
                        "What was typed for a patient that could not be saved when Velto was ended is kept in %s."),
                    kept));
            velto::gui::WriteStateSnapshot();
        });
    } catch (const std::exception& e) {
        velto::ShowError(e.what());
        return 1;
    }
    const int status = QApplication::exec();
    // The window goes before the modules it shows, the modules before the connections.
    work.reset();
    material.reset();
    mediator.reset();
    return status;
}
