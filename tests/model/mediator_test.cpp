// The central data module: identity rules, the map from regions to dictionary languages and
// switching language by region, the diabetes switch of the model's risks, the number format and
// print defaults taken at creation, and connecting the installation's databases.
#include "core/base/Formats.h"
#include "core/base/Translate.h"
#include "core/base/Platform.h"
#include "core/db/Password.h"
#include "core/settings/Aliases.h"
#include "tests/model/ModelTestSupport.h"
#include "tests/support/ErrorOf.h"

#include <gtest/gtest.h>

namespace velto::test {
namespace {

// Regions ordered by name: Alpha and Danmark share a code, Norge is disabled, Zeeland's language
// is not in the dictionary, and en/gb is the dictionary's native language.
const char* const kModel = R"(
INSERT INTO "Country" ("Name", "ISOLanguage", "Enabled") VALUES
  ('Danmark', 'da/dk', 1), ('Norge', 'no/no', 0), ('United Kingdom', 'en/gb', 1),
  ('Zeeland', 'fr/fr', 1), ('Alpha', 'da/dk', 1);
INSERT INTO "General" ("Validation", "Version") VALUES ('cpr', '1');
INSERT INTO "ID" ("Name", "Expression", "Pattern") VALUES
  ('CPR', 'Result := Length(ID) = 10', '999999-9999'), ('Free', 'Result := True', '');
INSERT INTO "Risks" ("Risk id", "Name", "Min", "Max") VALUES (1, 'Age', 20, 90), (2, 'Sex', 0, 1);
INSERT INTO "Risks_P" ("Risk id", "CalcID", "Active", "Visible") VALUES (1, 1, 1, 1);
INSERT INTO "Risks_D" ("Risk id", "CalcID", "Active", "Visible") VALUES (1, 1, 1, 1), (2, 1, 1, 1);
)";

const char* const kDictionary = R"(@language 0 en/gb English
@language 1 da/dk Dansk
@language 2 no/no Norsk

en/gb: Patient
da/dk: Patient (da)
)";

class MediatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        fixture_ = TModelFixture::Small(kModel);
        Mediator().MainDictionary().LoadFromText(kDictionary, "test.mld");
        Mediator().OpenSharedTables(true);  // the language map again, with this dictionary
    }
    TMediatorDataModule& Mediator() { return fixture_->Mediator(); }

    std::unique_ptr<TModelFixture> fixture_;
};

TEST_F(MediatorTest, IdentityRules) {
    const struct {
        const char* name;
        const char* expression;
    } cases[] = {
        {"CPR", "Result := Length(ID) = 10"},
        {"cpr", "Result := Length(ID) = 10"},
        {"Free", "Result := True"},
        {"Unknown", "Result := True"},
        {"", "Result := True"},
    };
    for (const auto& c : cases) EXPECT_EQ(Mediator().GetIdExpression(c.name), c.expression) << c.name;

    EXPECT_EQ(Mediator().GetValidationPattern(), "999999-9999");
    TSVTable& general = Mediator().General();
    general.Edit();
    general.FieldByName("Validation").SetAsString("None such");
    general.Post();
    EXPECT_EQ(Mediator().GetValidationPattern(), "");
}

TEST_F(MediatorTest, RegionsMapToDictionaryLanguages) {
    EXPECT_EQ(Mediator().LanguageMap(), (std::vector<std::string>{"da/dk=1", "da/dk=1", "en/gb=0", "fr/fr=0"}));
    std::vector<std::string> names{"left over"};
    EXPECT_EQ(Mediator().FillRegionNames(names), 2);  // en/gb, the native language, is current
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "Danmark", "United Kingdom", "Zeeland"}));
    EXPECT_EQ(Mediator().IndexOfLanguage("DA/DK"), 0);
    EXPECT_EQ(Mediator().IndexOfLanguage("no/no"), -1);

    int changes = 0;
    const TSignalConnection changed = Mediator().OnLanguageChange.Connect([&](TComponent& sender) {
        EXPECT_EQ(&sender, &Mediator());
        ++changes;
    });
    // Danmark's line leads to the first line of its code.
    Mediator().SetLanguageByIndex(1);
    EXPECT_EQ(Mediator().MainDictionary().CurrentLanguage(), 1);
    EXPECT_EQ(Mediator().CurrentLanguageCode(), "da/dk");
    EXPECT_EQ(Mediator().CurrentLanguageIndex(), 0);
    EXPECT_EQ(FillRegionList(names), 0);
    EXPECT_EQ(Mediator().TranslateText("Patient"), "Patient (da)");
    EXPECT_EQ(TranslateText("Patient"), "Patient (da)");
    Mediator().SetLanguageByIndex(0);
    EXPECT_EQ(changes, 1);

    // A region whose language the dictionary lacks selects the native language.
    Mediator().SetLanguageByIndex(3);
    EXPECT_EQ(Mediator().MainDictionary().CurrentLanguage(), 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(TranslateText("Patient"), "Patient");

    for (int index : {4, -1})
        EXPECT_EQ(ErrorOf([&] { Mediator().SetLanguageByIndex(index); }),
                  Format("List index out of bounds (%d)", index));
    EXPECT_EQ(Mediator().MainDictionary().CurrentLanguage(), 0);
}

TEST_F(MediatorTest, AChosenRegionIsStoredAsItselfAndOpensAgainEvenWithoutItsOwnLanguage) {
    // Zeeland speaks the native language, yet it is Zeeland that is stored and current.
    EXPECT_EQ(Mediator().ChooseRegion(3), "fr/fr");
    EXPECT_EQ(Settings().GetDefaultLanguage(), "fr/fr");
    EXPECT_EQ(Mediator().MainDictionary().CurrentLanguage(), 0);
    EXPECT_EQ(Mediator().CurrentRegionCode(), "fr/fr");
    std::vector<std::string> names;
    EXPECT_EQ(FillRegionList(names), 3);

    // The next start opens in the stored region, then falls back to en/gb, then to the first.
    Mediator().SetLanguageByIndex(2);
    EXPECT_EQ(Mediator().CurrentRegionCode(), "en/gb");
    EXPECT_EQ(Mediator().ApplyDefaultRegion(), "fr/fr");
    EXPECT_EQ(Mediator().CurrentLanguageIndex(), 3);
    Settings().SetDefaultLanguage("no/no");  // a disabled region
    EXPECT_EQ(Mediator().ApplyDefaultRegion(), "en/gb");
    fixture_->ExecModel("UPDATE \"Country\" SET \"Enabled\" = 0 WHERE \"ISOLanguage\" = 'en/gb'");
    Mediator().ISO().Close();
    Mediator().OpenSharedTables(true);
    EXPECT_EQ(Mediator().ApplyDefaultRegion(), "da/dk");
    EXPECT_EQ(Mediator().MainDictionary().CurrentLanguage(), 1);

    // The dictionary switched behind the mediator's back speaks for itself, not for the region.
    EXPECT_EQ(Mediator().ChooseRegion(2), "fr/fr");
    Mediator().MainDictionary().SetCurrentLanguage(1);
    EXPECT_EQ(Mediator().CurrentRegionCode(), "da/dk");
}

TEST_F(MediatorTest, ARegionThatCannotBeStoredLeavesRegionAndLanguageAsTheyWere) {
    TPlatformPaths paths = PlatformPaths();
    paths.MachineConfigDir = "/proc/velto-nowhere/Norlin/Velto";
    SetPlatformPaths(paths);  // the fixture puts the folders back
    EXPECT_EQ(RaisedBy([&] { Mediator().ChooseRegion(1); }),
              Raise<Exception>("The machine-wide settings file /proc/velto-nowhere/Norlin/Velto/machine.reg could "
                               "not be written."));
    EXPECT_EQ(Mediator().MainDictionary().CurrentLanguage(), 0);
    EXPECT_EQ(Mediator().CurrentRegionCode(), "en/gb");
    EXPECT_EQ(RaisedBy([&] { Mediator().ChooseRegion(4); }), Raise<Exception>("List index out of bounds (4)"));
}

TEST_F(MediatorTest, DiabetesSwitchChoosesTheModelsRisks) {
    TSVRiskTable& calc = Mediator().CalcRisks();
    EXPECT_EQ(calc.PhysicalTableName(), "Risks_P");
    EXPECT_EQ(calc.RecordCount(), 1);
    Mediator().DiabetesSwitch().SetDiabetes(true);
    EXPECT_EQ(calc.PhysicalTableName(), "Risks_D");
    EXPECT_TRUE(calc.Active());
    EXPECT_EQ(calc.RecordCount(), 2);
    Mediator().DiabetesSwitch().SetDiabetes(false);
    EXPECT_EQ(calc.PhysicalTableName(), "Risks_P");
    EXPECT_EQ(calc.RecordCount(), 1);

    // The risk definitions are not switched and are searched by key for the range checks.
    EXPECT_EQ(Mediator().Risks().PhysicalTableName(), "Risks");
    ASSERT_EQ(Settings().RiskTable, &Mediator().Risks());
    EXPECT_TRUE(Mediator().Risks().FindKey({Variant(2)}));
    EXPECT_EQ(Mediator().Risks().FieldByName("Name").AsString(), "Sex");
}

TEST_F(MediatorTest, ModuleIsTheGlobalOneWhileItLives) {
    EXPECT_EQ(MediatorDataModule, &Mediator());
    EXPECT_EQ(&Settings(), &Mediator().Settings());
    fixture_.reset();
    EXPECT_EQ(MediatorDataModule, nullptr);
    EXPECT_EQ(ErrorOf([] { Settings(); }), "The central data module does not exist.");
}

// Creation alone, without databases: what the module takes from the settings folders.
TEST(MediatorCreationTest, PrintDefaultsOnlyOnFirstStart) {
    auto readByte = [](TSVSettings& settings, const char* name) {
        unsigned char value = 0;
        return settings.ReadValue("Print", name, &value, skBytes, 1, true) ? int(value) : -1;
    };
    {
        TPlatformPathsScope paths("mediator");
        TMediatorDataModule module;
        EXPECT_EQ(readByte(module.Settings(), "Include"), 0xBE);
        EXPECT_EQ(readByte(module.Settings(), "Use"), 0xFE);
    }
    {
        TPlatformPathsScope paths("mediator");
        const unsigned char include = 0x10;
        TSVSettings().WriteValue("Print", "Include", &include, skBytes, 1, true);
        TMediatorDataModule module;
        EXPECT_EQ(readByte(module.Settings(), "Include"), 0x10);
        EXPECT_EQ(readByte(module.Settings(), "Use"), -1);
    }
}

TEST(MediatorCreationTest, DecimalSeparatorFromTheNumberFormat) {
    const struct {
        const char* aliases;
        char separator;
    } cases[] = {
        {"", '.'},
        {"[SYSTEM\\FORMATS\\NUMBER]\n\"DECIMALSEPARATOR\"=\",\"\n", ','},
        {"[SYSTEM\\FORMATS\\NUMBER]\n\"DECIMALSEPARATOR\"=\"\"\n", ';'},  // none: kept
    };
    for (const auto& c : cases) {
        TPlatformPathsScope paths("mediator");
        WriteFile(paths.path() / "user/aliases.reg", c.aliases);
        TDecimalSeparatorGuard guard(';');
        TMediatorDataModule module;
        EXPECT_EQ(FormatSettings().DecimalSeparator, c.separator) << c.aliases;
    }
}

TEST(MediatorCreationTest, OpenDatabasesThroughTheAliasesWithThePassword) {
    TPlatformPathsScope paths("mediator");
    TMediatorDataModule module;  // no password file yet: creation still succeeds
    EXPECT_EQ(ErrorOf([&] { module.OpenDatabases("VeltoCalc", true); }),
              Format("The database password file %s does not exist.", DatabasePasswordFile()));
    EXPECT_FALSE(module.Database().Connected());

    const std::string password = CreateDatabasePassword();
    std::filesystem::create_directories(PlatformPaths().UserDataDir);
    TDatabase::CreateDatabaseFile(AliasPath("VeltoCalc"), password, ModelSchemaSql() + kModel);
    TDatabase::CreateDatabaseFile(AliasPath("VeltoPatients"), password, PatientSchemaSql());
    module.OpenDatabases("VeltoCalc", true);
    EXPECT_TRUE(module.PatientDatabase().Connected());
    EXPECT_EQ(module.Database().ParamValue("PASSWORD"), password);
    EXPECT_EQ(module.LanguageMap().size(), 4u);
    EXPECT_TRUE(module.ID().Active());
    EXPECT_TRUE(module.UnitConverter().Active());
    EXPECT_EQ(module.GetIdExpression("cpr"), "Result := Length(ID) = 10");
}

TEST(MediatorShippedTest, ShippedModelOpens) {
    auto fixture = TModelFixture::Shipped("UPDATE \"Country\" SET \"Enabled\" = 0 WHERE \"ISOLanguage\" <> 'da/dk';");
    TMediatorDataModule& mediator = fixture->Mediator();
    std::vector<std::string> names;
    mediator.FillRegionNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Danmark"});
    ASSERT_EQ(mediator.LanguageMap().size(), 1u);
    EXPECT_EQ(mediator.LanguageMap()[0].substr(0, 6), "da/dk=");
    EXPECT_GT(mediator.Risks().RecordCount(), 0);
    EXPECT_GT(mediator.CalcRisks().RecordCount(), 0);
    EXPECT_GT(mediator.UnitConverter().CategoryCount(), 0);
}

}  // namespace
}  // namespace velto::test
