// veltotool export-all: the complete export of the installation without a display, with the same
// run as the window's "Complete export" dialog: every table into "Velto Export.db" in the folder
// given (replacing an earlier export only when the new one is complete). The dialog's result is
// printed; a refusal or failure ends the command with status 1.
#include "core/base/Exceptions.h"
#include "exchange/run/CompleteExport.h"
#include "model/central/MediatorDM.h"
#include "tools/ToolCommand.h"
#include "tools/ToolMessages.h"


namespace velto::tool {

namespace {

int ExportAll(const std::vector<std::string>& args) {
    if (args.size() != 1 || args[0].empty() || args[0].compare(0, 2, "--") == 0) throw EToolUsage("");
    auto mediator = std::make_unique<TMediatorDataModule>();
    mediator->OpenDatabases("VeltoCalc", true);
    TCompleteExport run;
    run.DoCreate();
    run.SetFileName(args[0]);
    if (!run.CheckPassed()) throw EToolBareError(run.Refusal());
    run.Execute();
    const bool failed = PrintRunMessages(run);
    return failed || !run.Placed() ? 1 : 0;
}

const TToolCommandRegistration kExportAll("export-all", "DIR", ExportAll, TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
