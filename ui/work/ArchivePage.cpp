// The work window's archive page: the patient list and the search with its results.
#include "ui/work/ArchivePage.h"

#include "core/base/Exceptions.h"
#include "core/base/ScopeGuard.h"
#include "core/data/DataSetGuards.h"
#include "core/db/Query.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/archive/PatientSearch.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "ui/controls/EditMask.h"
#include "ui/controls/NlDBGrid.h"
#include "ui/dialogs/ExchangeForms.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velto::ui {

using gui::Q;
using gui::S;
using gui::Tr;

TArchivePage::TArchivePage(IWorkFrame& frame, TJournalModule& journal, TCountryModule& country)
    : frame_(frame), journal_(journal), country_(country) {
    sheet_ = new QWidget;
    sheet_->setObjectName("ArchiveSheet");
    gridPageControl_ = new QTabWidget(sheet_);
    gridPageControl_->setObjectName("GridPageControl");
    gridPageControl_->setDocumentMode(true);
    auto* patientSheet = new QWidget;
    patientSheet->setObjectName("PatientSheet");
    patientGrid_ = new TNlDBGrid(patientSheet);
    patientGrid_->setObjectName("PatientGrid");
    patientGrid_->setAccessibleName(Tr("Patients"));
    // The list's columns sort by themselves, the patient id last so that equal names keep one
    // order; the patient list starts sorted by its first column. Names sort and are found by
    // typing without regard to case ("hansen" before "Sørensen", "j" finds Jones).
    patientGrid_->AllowSort = true;
    patientGrid_->AllowSearch = true;
    patientGrid_->KeyFields = "Patient id";
    for (const auto& [name, fields] : {std::pair{"PatientByLastName", "Last name;First name;Patient id"},
                                       std::pair{"PatientByFirstName", "First name;Last name;Patient id"}}) {
        const std::vector<TIndexDef>& defs = journal_.Patient().IndexDefs();
        if (std::none_of(defs.begin(), defs.end(), [&](const TIndexDef& d) { return d.Name == name; }))
            journal_.Patient().AddIndex(name, fields, ixCaseInsensitive);
    }
    patientGrid_->SetDataSet(
        &journal_.Patient(),
        {TGridColumn::Of("Last name", "Last name", 255).FollowingWidth().SortingByIndex("PatientByLastName"),
         TGridColumn::Of("First name", "First name", 253).FollowingWidth().SortingByIndex("PatientByFirstName"),
         TGridColumn::Of("Birth date", "Birth date", 90).Sorting("Birth date;Patient id")});
    // Delete and Enter in the list neither delete nor edit a patient.
    patientGrid_->BeforeDelete = [](TNlDBGrid&) { throw EAbort(); };
    patientGrid_->BeforeChoose = [](TNlDBGrid&) { throw EAbort(); };
    auto* patientLayout = new QVBoxLayout(patientSheet);
    patientLayout->setContentsMargins(0, 0, 0, 0);
    patientLayout->addWidget(patientGrid_);
    auto* querySheet = new QWidget;
    querySheet->setObjectName("QuerySheet");
    CreateSearchPanel(querySheet);
    gridPageControl_->addTab(patientSheet, "Patient");
    gridPageControl_->addTab(querySheet, "Query");
    auto* archiveLayout = new QVBoxLayout(sheet_);
    archiveLayout->setContentsMargins(0, 0, 0, 0);
    archiveLayout->addWidget(gridPageControl_);

    connect(gridPageControl_, &QTabWidget::currentChanged, this, [this](int index) {
        gui::Guarded([this, index] {
            frame_.UpdateActions();
            if (index == 0) LocateSearchPatient();
        });
    });
}

TArchivePage::~TArchivePage() {
    // The results grid lets go of its query before the query goes (the grid outlives the page).
    queryGrid_->SetDataSet(nullptr, {});
}

void TArchivePage::CreateSearchPanel(QWidget* sheet) {
    query_ = std::make_unique<TQuery>();
    query_->DatabaseName = "PatientAlias";
    auto* panel = new QWidget(sheet);
    panel->setObjectName("QueryPanel");
    auto* grid = new QGridLayout(panel);
    auto addInput = [&](int column, const char* name, const char* label) {
        auto* caption = new QLabel(label, panel);
        caption->setObjectName(QString(name) + "Label");
        auto* edit = new QLineEdit(panel);
        edit->setObjectName(QString(name) + "Edit");
        edit->setAccessibleName(label);
        caption->setBuddy(edit);
        grid->addWidget(caption, 0, column);
        grid->addWidget(edit, 1, column);
        return edit;
    };
    queryLastName_ = addInput(0, "QueryLastName", "Last name");
    queryFirstName_ = addInput(1, "QueryFirstName", "First name");
    queryBirthDate_ = addInput(2, "QueryBirthDate", "Birth date");
    // Digits only, in the country's date format (the frame sets the mask with the country).
    queryExport_ = new QCheckBox("Export", panel);
    queryExport_->setObjectName("QueryExportCheck");
    queryExport_->hide();
    auto* search = new QPushButton("Search", panel);
    search->setObjectName("SearchButton");
    search->setDefault(true);
    search->setAutoDefault(true);
    auto* newSearch = new QPushButton("New search", panel);
    newSearch->setObjectName("NewSearchButton");
    grid->addWidget(search, 1, 4);
    grid->addWidget(newSearch, 1, 5);
    grid->setColumnStretch(3, 1);
    for (QLineEdit* edit : {queryLastName_, queryFirstName_, queryBirthDate_})
        connect(edit, &QLineEdit::returnPressed, this, [this] { gui::Guarded([this] { RunSearch(); }); });
    connect(search, &QPushButton::clicked, this, [this] { gui::Guarded([this] { RunSearch(); }); });
    connect(newSearch, &QPushButton::clicked, this, [this] {
        ClearSearch();
        queryLastName_->setFocus();
    });

    queryGrid_ = new TNlDBGrid(sheet);
    queryGrid_->setObjectName("QueryGrid");
    queryGrid_->setAccessibleName("Search results");
    queryGrid_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    queryGrid_->KeyFields = "Patient ID";
    queryGrid_->SetDataSet(query_.get(), {TGridColumn::Of("Last name", "Last name", 216).FollowingWidth(),
                                          TGridColumn::Of("First name", "First name", 220).FollowingWidth(),
                                          TGridColumn::Of("Birth date", "Birth date", 90)});
    queryGrid_->horizontalHeader()->hide();  // the inputs above are its titles
    // Each input stands over its column, as wide as the column: they are its titles.
    auto align = [this, grid] {
        const int left = queryGrid_->frameWidth() + queryGrid_->verticalHeader()->width();
        grid->setContentsMargins(left, grid->contentsMargins().top(), grid->contentsMargins().right(),
                                 grid->contentsMargins().bottom());
        grid->setHorizontalSpacing(1);
        int column = 0;
        for (QLineEdit* edit : {queryLastName_, queryFirstName_, queryBirthDate_}) {
            edit->setFixedWidth(std::max(queryGrid_->columnWidth(column) - 1, 20));
            ++column;
        }
    };
    connect(queryGrid_->horizontalHeader(), &QHeaderView::sectionResized, this, align);
    connect(queryGrid_->verticalHeader(), &QHeaderView::geometriesChanged, this, align);
    align();
    query_->AfterScroll = [this](TDataSet&) { gui::Guarded([this] { LocateSearchPatient(); }); };
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    layout->addWidget(queryGrid_, 1);
}

TPageSubject TArchivePage::Subject() const {
    return TabIndex() == 1 ? TPageSubject::Disabled : TPageSubject::Patient;
}

int TArchivePage::TabIndex() const { return gridPageControl_->currentIndex() == 1 ? 1 : 0; }

void TArchivePage::SetTabIndex(int index) { gridPageControl_->setCurrentIndex(index); }

void TArchivePage::RunSearch() {
    query_->Close();
    TPatientSearchInput input;
    input.LastName = S(queryLastName_->text().trimmed());
    input.FirstName = S(queryFirstName_->text().trimmed());
    for (const QChar c : queryBirthDate_->text())
        if (c.isDigit()) input.BirthDigits += static_cast<char>(c.toLatin1());
    input.ExportOnly = queryExport_->isChecked();
    const TPatientSearchStatement statement = BuildPatientSearch(input, country_.BirthDateFormat());
    if (statement.Sql.empty()) return;  // no condition: the results stay empty
    query_->SetSQL(statement.Sql);
    for (const auto& [name, value] : statement.Params) query_->ParamByName(name).SetValue(value);
    query_->Open();
    LocateSearchPatient();
}

void TArchivePage::ClearSearch() {
    queryLastName_->clear();
    queryFirstName_->clear();
    queryBirthDate_->clear();
    queryExport_->setChecked(false);
}

void TArchivePage::LocateSearchPatient() {
    if (!query_->Active() || query_->IsEmpty()) return;
    journal_.Patient().Locate("Patient id", query_->FieldByName("Patient ID").Value());
}

void TArchivePage::SetDateMask(const std::string& digitMask, int width) {
    queryBirthDate_->setInputMask(Q(ConvertEditMask("!" + digitMask + ";0;_").QtMask));
    queryGrid_->setColumnWidth(2, width);
}

void TArchivePage::Redraw() {
    if (patientGrid_->model()) patientGrid_->viewport()->update();
}

void TArchivePage::SortByFirstColumn() { patientGrid_->SetSortColumn(0); }

void TArchivePage::CollectExport(TPatientExportSources& sources) {
    if (query_->Active()) {
        // Reading the results must not make each of them the current patient on the way (the
        // export would then write the search's patient instead of the one chosen in the list).
        auto afterScroll = std::move(query_->AfterScroll);
        query_->AfterScroll = nullptr;
        TScopeExit reattach([&] { query_->AfterScroll = std::move(afterScroll); });
        TKeepPosition keep(*query_);
        TControlsDisabled off(*query_);
        for (query_->First(); !query_->Eof(); query_->Next())
            sources.QueryPatients.push_back(static_cast<int>(query_->FieldByName("Patient ID").AsInteger()));
    }
    for (const TVariants& key : queryGrid_->SelectedKeys())
        if (!key.empty() && !key[0].IsNull()) sources.SelectedPatients.push_back(static_cast<int>(key[0].AsInteger()));
}

void TArchivePage::Describe(QJsonObject& state) const { state["search"] = patientGrid_->SearchText(); }

}  // namespace velto::ui
