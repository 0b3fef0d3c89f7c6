// The central data module: creates the connections, settings, dictionary, unit converter and
// shared model tables every other module reaches through MediatorDataModule, connects the two
// databases at start, and maps the model's regions to the dictionary's languages.
#include "model/central/MediatorDM.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Platform.h"
#include "core/db/Password.h"
#include "core/settings/Aliases.h"
#include "core/settings/NlSettings.h"

#include <filesystem>
#include <system_error>

namespace velto {

TMediatorDataModule* MediatorDataModule = nullptr;

namespace {

const char* const kApplicationAlias = "ApplicationAlias";
const char* const kPatientAlias = "PatientAlias";
const char* const kPatientAliasName = "VeltoPatients";

// The name part of a "name=value" line (the whole line when it has no "=").
std::string NamePart(const std::string& line) { return line.substr(0, line.find('=')); }

std::string ValuePart(const std::string& line) {
    const size_t eq = line.find('=');
    return eq == std::string::npos ? std::string() : line.substr(eq + 1);
}

}  // namespace

TMediatorDataModule::TMediatorDataModule(TComponent* owner) : TMediatorDataModule(owner, TComponentsOnly{}) {
    RunCreateHandler();
}

TMediatorDataModule::TMediatorDataModule(TComponent* owner, TComponentsOnly) : TBuildDataModule(owner) {
    Name = "MediatorDataModule";
    MediatorDataModule = this;

    database_ = std::make_unique<TDatabase>(this);
    database_->Name = "Database";
    database_->SetDatabaseName(kApplicationAlias);
    database_->LoginPrompt = false;
    patientDatabase_ = std::make_unique<TDatabase>(this);
    patientDatabase_->Name = "PatientDatabase";
    patientDatabase_->SetDatabaseName(kPatientAlias);
    patientDatabase_->AliasName = kPatientAliasName;
    patientDatabase_->LoginPrompt = false;

    mainDictionary_ = std::make_unique<TNlDictionary>(this);
    mainDictionary_->Name = "MainDictionary";
    dictionaryLanguage_ = mainDictionary_->OnLanguageChange.Connect([this](TNlDictionary&) { OnLanguageChange(*this); });

    settings_ = std::make_unique<TSVSettings>(this);
    settings_->Name = "Settings";

    unitCnv_ = NewSVTable(this, "UnitCnv", kApplicationAlias, "UNITCNV");
    exprSource_ = CreateUnitExprSource();
    unitConverter_ = std::make_unique<TUnitConverter>(this);
    unitConverter_->Name = "UnitConverter";
    unitConverter_->SetExprSource(exprSource_.get());
    unitConverter_->SetDataSet(unitCnv_.get());

    general_ = NewSVTable(this, "General", kApplicationAlias, "General");

    diabetesSwitch_ = std::make_unique<TSVSwitch>(this);
    diabetesSwitch_->Name = "DiabetesSwitch";
    diabetesSwitch_->Database = database_.get();

    risks_ = NewSVTable<TSVRiskTable>(this, "Risks", kApplicationAlias, "Risks");
    risks_->SetFiltered(true);
    // The range checks of the settings search the risk definitions by key.
    risks_->SetIndexFieldNames("Risk id");

    calcRisks_ = NewSVTable<TSVRiskTable>(this, "CalcRisks", kApplicationAlias, "Risks");
    calcRisks_->DiabetesDependant = true;
    calcRisks_->SetFiltered(true);
    calcRisks_->SetSwitch(diabetesSwitch_.get());

    id_ = NewSVTable(this, "ID", kApplicationAlias, "ID");

    iso_ = std::make_unique<TQuery>(this);
    iso_->Name = "ISO";
    iso_->DatabaseName = kApplicationAlias;
    iso_->SetSQL(R"(select "ISOLanguage", "Name", "Enabled" from "Country" order by "Name")");
    iso_->SetFilter("Enabled = True");
    iso_->SetFiltered(true);

    settings_->RiskTable = risks_.get();
    settings_->GeneralTable = general_.get();
}

void TMediatorDataModule::RunCreateHandler() {
    // Without a password file the module still comes up (setting up an installation needs it);
    // OpenDatabases asks for the password again and reports what is wrong with the file.
    try {
        const std::string password = DatabasePassword();
        database_->Params.push_back("PASSWORD=" + password);
        patientDatabase_->Params.push_back("PASSWORD=" + password);
    } catch (const EDatabaseError&) {
    }

    for (const auto& [name, value] : ConfigNode("\\SYSTEM\\FORMATS\\NUMBER"))
        if (AnsiCompareText(name, "DECIMALSEPARATOR") == 0) {
            if (!value.empty()) FormatSettings().DecimalSeparator = value[0];
            break;
        }

    settings_->InitPrintDefaults();

    diabetesSwitch_->Suffix1 = "_P";
    diabetesSwitch_->Suffix2 = "_D";

    const std::string dictionaryFile = InstallationDataPath("Velto.mld");
    std::error_code ec;
    if (std::filesystem::exists(dictionaryFile, ec)) mainDictionary_->SetFileName(dictionaryFile);
    mainDictionary_->InstallAsTranslator();
}

TMediatorDataModule::~TMediatorDataModule() {
    MarkDestroying();
    risks_->Close();
    calcRisks_->Close();
    general_->Close();
    iso_->Close();
    // Users of a connection, converter or switch go before what they use.
    iso_.reset();
    id_.reset();
    calcRisks_.reset();
    risks_.reset();
    general_.reset();
    diabetesSwitch_.reset();
    unitConverter_.reset();
    exprSource_.reset();
    unitCnv_.reset();
    settings_.reset();
    mainDictionary_.reset();
    patientDatabase_.reset();
    database_.reset();
    if (MediatorDataModule == this) MediatorDataModule = nullptr;
}

void TMediatorDataModule::OpenDatabases(const std::string& alias, bool activate) {
    if (database_->Connected()) database_->Close();
    database_->FileName.clear();
    database_->AliasName = alias;
    database_->SetParamValue("PASSWORD", DatabasePassword());
    database_->Open();

    if (patientDatabase_->Connected()) patientDatabase_->Close();
    patientDatabase_->FileName.clear();
    patientDatabase_->AliasName = kPatientAliasName;
    patientDatabase_->SetParamValue("PASSWORD", DatabasePassword());
    patientDatabase_->Open();

    OpenSharedTables(activate);
}

void TMediatorDataModule::OpenSharedTables(bool activate) {
    risks_->Open();
    calcRisks_->Open();
    general_->Open();
    iso_->SetFiltered(true);
    iso_->Open();
    BuildLanguageMap();
    unitConverter_->SetActive(activate);
    id_->SetActive(activate);
}

void TMediatorDataModule::BuildLanguageMap() {
    std::vector<std::string> codes;
    for (int i = 1; i < mainDictionary_->LanguageCount(); ++i) codes.push_back(LanguageCode(i));

    languageMap_.clear();
    TField& isoLanguage = iso_->FieldByName("ISOLanguage");
    for (iso_->First(); !iso_->Eof(); iso_->Next()) {
        const std::string code = isoLanguage.AsString();
        int language = 0;
        for (size_t i = 0; i < codes.size(); ++i)
            if (AnsiCompareText(codes[i], code) == 0) {
                language = static_cast<int>(i) + 1;
                break;
            }
        languageMap_.push_back(code + "=" + std::to_string(language));
    }
}

std::string TMediatorDataModule::TranslateText(const std::string& text) const {
    return mainDictionary_->Translate(text);
}

std::string TMediatorDataModule::LanguageCode(int language) const { return mainDictionary_->LanguageCode(language); }

std::string TMediatorDataModule::CurrentLanguageCode() const {
    return LanguageCode(mainDictionary_->CurrentLanguage());
}

int TMediatorDataModule::IndexOfLanguage(const std::string& code) const {
    for (size_t i = 0; i < languageMap_.size(); ++i)
        if (AnsiCompareText(NamePart(languageMap_[i]), code) == 0) return static_cast<int>(i);
    return -1;
}

std::string TMediatorDataModule::CurrentRegionCode() const {
    // Several regions share the native language: the dictionary alone cannot tell which of them
    // was chosen. The remembered region counts as long as the dictionary speaks its language.
    const int first = regionCode_.empty() ? -1 : IndexOfLanguage(regionCode_);
    if (first >= 0 && std::stoi(ValuePart(languageMap_[static_cast<size_t>(first)])) == mainDictionary_->CurrentLanguage())
        return regionCode_;
    return CurrentLanguageCode();
}

int TMediatorDataModule::CurrentLanguageIndex() const { return IndexOfLanguage(CurrentRegionCode()); }

void TMediatorDataModule::SetLanguageByIndex(int index) {
    if (index < 0 || index >= static_cast<int>(languageMap_.size()))
        throw Exception(Format("List index out of bounds (%d)", index));
    // The first line of that code decides, as for IndexOfLanguage.
    const std::string code = NamePart(languageMap_[static_cast<size_t>(index)]);
    const int first = IndexOfLanguage(code);
    // Known before the dictionary tells of the change, so that its listeners see the new region.
    regionCode_ = code;
    mainDictionary_->SetCurrentLanguage(std::stoi(ValuePart(languageMap_[static_cast<size_t>(first)])));
}

std::string TMediatorDataModule::ChooseRegion(int index) {
    if (index < 0 || index >= static_cast<int>(languageMap_.size()))
        throw Exception(Format("List index out of bounds (%d)", index));
    // The region's own code, not that of the language it speaks: a region without a language of
    // its own in the dictionary must still open as itself (its formats, its model, its help).
    const std::string code = NamePart(languageMap_[static_cast<size_t>(index)]);
    Settings().SetDefaultLanguage(code);
    // The store writes nothing where the user may not write; say so instead of a silent OK, and
    // switch nothing, so that the program does not speak a region it will not open in. Read back
    // without a default, so that a default equal to the code cannot pass for the value.
    if (Settings().ReadString("Settings", "Default language", std::string(1, '\0'), false) != code)
        throw Exception(Format(TranslateText("The machine-wide settings file %s could not be written."),
                               TNlSettings::HiveFileName(false)));
    SetLanguageByIndex(index);
    return code;
}

std::string TMediatorDataModule::DefaultRegionCode() {
    const std::string stored = Settings().GetDefaultLanguage();
    if (IndexOfLanguage(stored) >= 0) return stored;
    if (IndexOfLanguage("en/gb") >= 0) return "en/gb";
    // A model whose "en/gb" region is disabled still has a region to open in: its first.
    return languageMap_.empty() ? std::string() : NamePart(languageMap_.front());
}

std::string TMediatorDataModule::ApplyDefaultRegion() {
    const std::string code = DefaultRegionCode();
    if (!code.empty()) SetLanguageByIndex(IndexOfLanguage(code));
    return code;
}

int TMediatorDataModule::FillRegionNames(std::vector<std::string>& list) {
    list.clear();
    TField& name = iso_->FieldByName("Name");
    for (iso_->First(); !iso_->Eof(); iso_->Next()) list.push_back(name.AsString());
    return CurrentLanguageIndex();
}

std::string TMediatorDataModule::GetIdExpression(const std::string& name) {
    if (id_->Locate("Name", Variant(name), loCaseInsensitive)) return id_->FieldByName("Expression").AsString();
    return "Result := True";
}

std::string TMediatorDataModule::GetValidationPattern() {
    const std::string validation = general_->FieldByName("Validation").AsString();
    if (id_->Locate("Name", Variant(validation), loCaseInsensitive)) return id_->FieldByName("Pattern").AsString();
    return "";
}

TMediatorDataModule& Mediator() {
    if (!MediatorDataModule) throw Exception("The central data module does not exist.");
    return *MediatorDataModule;
}

TSVSettings& Settings() { return Mediator().Settings(); }

int FillRegionList(std::vector<std::string>& list) { return Mediator().FillRegionNames(list); }

}  // namespace velto
