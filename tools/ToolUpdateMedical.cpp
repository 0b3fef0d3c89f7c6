// veltotool update-medical: writes a patient's update file for the older medical record system
// without a display, with the same run as the window's "Update medical system" dialog. An
// existing file is kept under the name the dialog proposes (".ex1") unless --overwrite is given;
// the dialog's result is printed, and any failure ends the command with status 1.
#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "exchange/run/MedicalUpdate.h"
#include "model/central/MediatorDM.h"
#include "tools/ToolCommand.h"
#include "tools/ToolMessages.h"
#include "tools/ToolPatients.h"

#include <iostream>

namespace velto::tool {

namespace {

int UpdateMedical(const std::vector<std::string>& args) {
    std::string patient, out;
    bool overwrite = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--patient" || arg == "--out") {
            if (i + 1 >= args.size() || args[i + 1].empty()) throw EToolUsage(arg + " needs a value");
            (arg == "--patient" ? patient : out) = args[++i];
        } else if (arg == "--overwrite") {
            overwrite = true;
        } else {
            throw EToolUsage("unknown argument " + arg);
        }
    }
    if (patient.empty()) throw EToolUsage("--patient is required");
    if (out.empty()) throw EToolUsage("--out is required");

    auto mediator = std::make_unique<TMediatorDataModule>();
    mediator->OpenDatabases("VeltoCalc", true);
    TMedicalUpdate run;
    run.DoCreate();
    LocatePatient(run.Data().Patient(), patient);
    run.PatientId = static_cast<int>(run.Data().Patient().FieldByName("Patient id").AsInteger());
    run.ExistingAnswer = overwrite ? mrIgnore : mrYes;
    run.SetFileName(out);
    if (!run.CheckPassed()) throw EToolBareError(run.Refusal().empty() ? Format("Cannot override %s", out) : run.Refusal());
    run.Execute();
    const bool failed = PrintRunMessages(run);
    if (!run.KeptAs().empty()) std::cout << "The file before was kept as " << run.KeptAs() << '\n';
    return failed ? 1 : 0;
}

const TToolCommandRegistration kUpdateMedical("update-medical", "--patient ID --out FILE [--overwrite]", UpdateMedical,
                                              TErrorStyle::Bare);

}  // namespace

}  // namespace velto::tool
