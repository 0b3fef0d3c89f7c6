// The work window's journal page: the examination's values, date and doctor, the diabetes box,
// the comments and the treatment, the prediction horizon, and what shows when there is no risk.
#include "ui/work/JournalPage.h"

#include "core/base/Exceptions.h"
#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "core/base/ScopeGuard.h"
#include "core/base/Translate.h"
#include "core/data/DataSetGuards.h"
#include "core/data/DataSetUtils.h"
#include "core/data/DataSource.h"
#include "gui/GuiTexts.h"
#include "gui/Guarded.h"
#include "model/central/MediatorDM.h"
#include "model/journal/RiskWarnings.h"
#include "ui/controls/DBMemo.h"
#include "model/risk/CalculationModule.h"
#include "model/country/CountryModule.h"
#include "model/journal/JournalModule.h"
#include "ui/controls/DBEdit.h"
#include "ui/controls/FieldLink.h"
#include "ui/controls/FocusLead.h"
#include "ui/controls/NlAdjustGrid.h"
#include "ui/controls/NlArranger.h"
#include "ui/controls/ValueGrid.h"
#include "ui/work/PatientPanel.h"
#include "ui/work/PredictionPanel.h"
#include "ui/work/RiskPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <utility>

namespace velto::ui {

using gui::Q;
using gui::S;

namespace {

// The patient's diabetes flag among the base values: 1 diabetic, 0 not.
constexpr int kDiabetesRisk = 7;

}  // namespace

TJournalPage::TJournalPage(IWorkFrame& frame, TCountryModule& country, TJournalModule& journal,
                           TCalculationModule& calculate, TPatientArchive& archive)
    : frame_(frame), country_(country), journal_(journal), calculate_(calculate), archive_(archive) {
    sheet_ = new QWidget;
    sheet_->setObjectName("JournalSheet");
    auto* layout = new QHBoxLayout(sheet_);
    auto* left = new QWidget(sheet_);
    left->setObjectName("JournalLeftPanel");
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    patient_ = std::make_unique<TPatientPanel>(frame_, journal_, country_, archive_, left);
    CreateJournalColumn(left);
    // A wider window widens the values too, not the charts alone.
    layout->addWidget(left, 2);
    auto* right = new QWidget(sheet_);
    right->setObjectName("JournalRightPanel");
    risk_ = std::make_unique<TRiskPanel>(frame_, country_, journal_, calculate_);
    prediction_ = std::make_unique<TPredictionPanel>(
        frame_, country_, journal_, calculate_, *risk_, right, [this](QWidget& page) {
            return risk_->CreateChartPages(
                &page, [this](QWidget& progress) { AddComments(progress); }, [this] { return CreateTreatmentSheet(); });
        });
    layout->addWidget(right, 3);
}

TJournalPage::~TJournalPage() {
    // The value grids, the grids and the diabetes box outlive the page while Qt takes the window
    // down (a box that loses the focus while it is hidden reports its text as chosen, a hidden box
    // passes its focus on): their hooks let go of it.
    for (TValueGrid* values : {baseValues_, examValues_})
        values->OnEnter = values->OnPick = values->OnExit = values->OnReturn = nullptr;
    for (TNlAdjustGrid* grid : {baseGrid_, examGrid_}) grid->OnChildKey = nullptr;
    diabetesCheck_->Lead = nullptr;
    comboTimer_->stop();
    gui::Guarded([this] { SaveDrugList(); });
}

bool TJournalPage::Leave() {
    // The patient panel's checks decide; when they fail the page stays where the patient is to be
    // corrected.
    bool left = false;
    gui::Guarded([this, &left] { left = patient_->Leave().has_value(); });
    // So do the value boxes: a text they refuse keeps the page, else the box would keep a value
    // not stored (and an examination box the keys typed on a page not shown).
    if (left) left = gui::Guarded([this] {
        PostLeftValue();
        PostIfEditing(journal_.Base());
    });
    return left;
}

void TJournalPage::NewPatient() {
    // A patient being entered is checked and saved first, as on leaving its boxes.
    if (!patient_->Leave()) return;
    frame_.ShowPage(*this);
    SetJournalVisible(true);
    patient_->FocusBirthDate();
    // The mode goes off now, before the record exists to tell the panel about it.
    patient_->WithoutRecordEvents([this] { SetTestPatientMode(false); });
    archive_.NewPatient();
    prediction_->CalculationImpossible();
}

void TJournalPage::PatientChanged() {
    ShowLatestExamination();
    patient_->UpdateAge();
    prediction_->UpdateNotUsedWarning();
}

void TJournalPage::PatientShown() {
    SetTestPatientMode(archive_.IsTestPatient());
    patient_->ShowAge();
    ShowDiabetes();
}

void TJournalPage::SetTestPatientMode(bool on) {
    patient_->SetTestPatientMode(on);
    risk_->ShowTestPatient(on);
}

void TJournalPage::SetDateWidth(int width) {
    dateEdit_->setMinimumWidth(width);
    dateEdit_->RefreshState();
}

void TJournalPage::StopDeferredPost() { comboTimer_->stop(); }

void TJournalPage::RetellErrors() {
    baseValues_->RetellErrors();
    examValues_->RetellErrors();
}

void TJournalPage::CreateJournalColumn(QWidget* parent) {
    QVBoxLayout* stack = static_cast<QVBoxLayout*>(parent->layout());
    const int panelHeight = ScaledPixels(22, &frame_.Window()) + 6;
    auto picks = [this](int riskId) { return country_.PickValues(riskId); };

    baseGrid_ = new TNlAdjustGrid(parent);
    baseGrid_->setObjectName("BaseGrid");
    baseGrid_->setAccessibleName("Baseline values");
    baseGrid_->SetColumnCount(2);
    baseGrid_->SetFixedHeight(panelHeight);
    baseGrid_->SetFixed(true);
    baseValues_ = new TValueGrid(*baseGrid_, journal_.Base(), {{"Examination", "DBBaseExamination"}}, picks);
    stack->addWidget(baseGrid_, 2);
    // The diabetes flag is no value of the grid: it chooses the model's variant tables. It
    // follows the grid's last row in the order of Tab, and leads on to the examination date.
    auto* diabetes = new TLeadingCheckBox(parent);
    diabetes->setObjectName("DiabetesCheck");
    diabetes->setProperty("noTranslate", true);  // the model's own name of the factor
    diabetes->Lead = [this](bool next) {
        if (next && journalVisible_) {
            dateEdit_->setFocus(Qt::TabFocusReason);
            return true;
        }
        QComboBox* last = baseValues_->Box(baseValues_->Rows() - 1, 0);
        if (next || !last) return false;
        last->setFocus(Qt::BacktabFocusReason);
        return true;
    };
    diabetesCheck_ = diabetes;
    stack->addWidget(diabetesCheck_);
    connect(diabetesCheck_, &QCheckBox::clicked, this,
            [this](bool on) { gui::Guarded([this, on] { SetPatientDiabetes(on); }); });

    // The examination bar: the navigator and which examination of how many this is.
    auto* bar = new QWidget(parent);
    bar->setObjectName("JournalBar");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    auto* navigator = new QWidget(bar);
    navigator->setObjectName("JournalNavigator");
    navigator->setToolTip("Navigate journals");
    auto* navLayout = new QHBoxLayout(navigator);
    navLayout->setContentsMargins(0, 0, 0, 0);
    navLayout->setSpacing(0);
    struct Move {
        const char* name;
        const char* hint;
        Qt::ArrowType arrow;
        void (TDataSet::*step)();
    };
    for (const Move& m : {Move{"JournalFirstButton", "First record", Qt::UpArrow, &TDataSet::First},
                          Move{"JournalPriorButton", "Prior record", Qt::LeftArrow, &TDataSet::Prior},
                          Move{"JournalNextButton", "Next record", Qt::RightArrow, &TDataSet::Next},
                          Move{"JournalLastButton", "Last record", Qt::DownArrow, &TDataSet::Last}}) {
        auto* button = new QToolButton(navigator);
        button->setObjectName(m.name);
        button->setArrowType(m.arrow);
        button->setToolTip(m.hint);
        button->setAccessibleName(m.hint);
        connect(button, &QToolButton::clicked, this, [this, step = m.step] {
            gui::Guarded([this, step] { (journal_.Journal().*step)(); });
        });
        navLayout->addWidget(button);
    }
    barLayout->addWidget(navigator);
    auto* number = new QLabel("Examination no.", bar);
    number->setObjectName("ExaminationNoLabel");
    barLayout->addWidget(number);
    recordIndicator_ = new QLabel(bar);
    recordIndicator_->setObjectName("RecordIndicatorLabel");
    recordIndicator_->setProperty("noTranslate", true);
    barLayout->addWidget(recordIndicator_);
    barLayout->addStretch(1);
    stack->addWidget(bar);

    // The examination: its date, its doctor and the headings of the value columns.
    journalPanel_ = new QWidget(parent);
    journalPanel_->setObjectName("JournalPanel");
    auto* panelLayout = new QGridLayout(journalPanel_);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    auto* dateLabel = new QLabel("Date", journalPanel_);
    dateLabel->setObjectName("DateLabel");
    dateEdit_ = new TDBEdit(journalPanel_);
    dateEdit_->setObjectName("DateEdit");
    dateEdit_->setAccessibleName("Date");
    dateLabel->setBuddy(dateEdit_);
    dateEdit_->SetField(&journal_.Journal(), "Date");
    dateEdit_->installEventFilter(new TBacktabLead(dateEdit_, [this] {
        if (diabetesCheck_->isVisibleTo(&frame_.Window()) && diabetesCheck_->isEnabled()) {
            diabetesCheck_->setFocus(Qt::BacktabFocusReason);
            return true;
        }
        const std::vector<QWidget*> controls = baseGrid_->Controls();
        if (controls.empty()) return false;
        controls.back()->setFocus(Qt::BacktabFocusReason);
        return true;
    }));
    auto* doctorLabel = new QLabel("Doctor", journalPanel_);
    doctorLabel->setObjectName("DoctorLabel");
    doctorLabel->setToolTip("More doctors can be added under \"Functions\" - \"Settings\"");
    doctorCombo_ = new QComboBox(journalPanel_);
    doctorCombo_->setObjectName("DoctorCombo");
    doctorCombo_->setAccessibleName("Doctor");
    doctorCombo_->setProperty("noTranslate", true);
    doctorCombo_->setEditable(true);
    doctorCombo_->setInsertPolicy(QComboBox::NoInsert);
    doctorCombo_->lineEdit()->setAccessibleName("Doctor");
    doctorLabel->setBuddy(doctorCombo_);
    auto* examHeading = new QLabel("Examination", journalPanel_);
    examHeading->setObjectName("ExaminationHeading");
    examHeading->setToolTip("Fill in todays measurements here");
    auto* treatHeading = new QLabel("Treatment goal", journalPanel_);
    treatHeading->setObjectName("TreatmentHeading");
    treatHeading->setToolTip("Treatmentgoal agreed with the patient. The risk is shown in the right bar.");
    panelLayout->addWidget(dateLabel, 0, 0);
    panelLayout->addWidget(dateEdit_, 0, 1);
    panelLayout->addWidget(doctorLabel, 0, 2);
    panelLayout->addWidget(doctorCombo_, 0, 3);
    // A doctor's name wants more room than a date: the two boxes share the row's width alike,
    // and the name box never shrinks below a name's usual length.
    doctorCombo_->setMinimumContentsLength(18);
    doctorCombo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    panelLayout->setColumnStretch(1, 1);
    panelLayout->setColumnStretch(3, 1);
    stack->addWidget(journalPanel_);

    examGrid_ = new TNlAdjustGrid(parent);
    examGrid_->setObjectName("ExamGrid");
    examGrid_->setAccessibleName("Examination values");
    examGrid_->SetFixedHeight(panelHeight);
    examGrid_->SetFixed(true);
    examValues_ = new TValueGrid(*examGrid_, journal_.Exam(),
                                 {{"Examination", "DBExamExamination"}, {"Treatment", "DBExamTreatment"}}, picks);
    stack->addWidget(examGrid_, 3);
    // The headings follow the grid's columns, not the date and doctor boxes above them.
    auto* headings = new TValueHeadings(*examValues_, *examGrid_, {examHeading, treatHeading}, journalPanel_);
    headings->setObjectName("ValueHeadings");
    panelLayout->addWidget(headings, 1, 0, 1, 4);
    footnote_ = new QWidget(parent);
    footnote_->setObjectName("TransferFootnote");
    auto* footLayout = new QHBoxLayout(footnote_);
    footLayout->setContentsMargins(0, 0, 0, 0);
    footLayout->setSpacing(0);
    int part = 0;
    for (const char* text : {"*", ")  ", "transferred value"}) {
        auto* label = new QLabel(text, footnote_);
        label->setObjectName(QString("TransferLabel%1").arg(++part));
        if (part < 3) label->setProperty("noTranslate", true);  // marks, not words
        footLayout->addWidget(label);
    }
    footLayout->addStretch(1);
    stack->addWidget(footnote_);
    journalPanel_->hide();
    examGrid_->hide();
    footnote_->hide();

    // Editing values: baseline and examination boxes let the goals follow, treatment boxes not.
    auto enter = [this](bool goals) { return [this, goals](QComboBox&, int, int) { journal_.ApplyGoals = goals; }; };
    baseValues_->OnEnter = enter(true);
    examValues_->OnEnter = [this](QComboBox&, int column, int) { journal_.ApplyGoals = column == 0; };
    baseValues_->OnPick = [this](QComboBox& box, int, int row) {
        PickValue(box, journal_.Base(), "Examination", baseValues_->RiskId(row));
        prediction_->UpdateNotUsedWarning();
    };
    examValues_->OnPick = [this](QComboBox& box, int column, int row) {
        PickValue(box, journal_.Exam(), column == 0 ? "Examination" : "Treatment", examValues_->RiskId(row));
    };
    examValues_->OnReturn = [this](QComboBox&, int, int) { PostAndEdit(journal_.Exam()); };
    // Leaving an examination box posts a moment later, once the focus has settled on the next
    // control, with the goals rule of the box that was left.
    comboTimer_ = new QTimer(&frame_.Window());
    comboTimer_->setObjectName("ComboTimer");
    comboTimer_->setSingleShot(true);
    comboTimer_->setInterval(10);
    examValues_->OnExit = [this](QComboBox&, int, int) {
        deferredGoals_ = journal_.ApplyGoals;
        comboTimer_->start();
    };
    connect(comboTimer_, &QTimer::timeout, this, [this] {
        gui::Guarded([this] {
            const bool now = journal_.ApplyGoals;
            TScopeExit back([this, now] { journal_.ApplyGoals = now; });
            journal_.ApplyGoals = deferredGoals_;
            PostAndEdit(journal_.Exam());
        });
    });

    // Tab leaves the value grids for the boxes around them where the rows end; within a grid it
    // walks its controls row by row (the grid's tab order), whatever controls a row holds.
    auto isControl = [](QWidget* control, QWidget& sender) {
        return control && (&sender == control || control->isAncestorOf(&sender));
    };
    examGrid_->OnChildKey = [this, isControl](QWidget& sender, int& key, Qt::KeyboardModifiers shift) {
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab) return;
        const bool back = key == Qt::Key_Backtab || (shift & Qt::ShiftModifier);
        const std::vector<QWidget*> controls = examGrid_->Controls();
        if (back && !controls.empty() && isControl(controls.front(), sender)) {
            doctorCombo_->setFocus(Qt::BacktabFocusReason);
            key = 0;
        }
    };
    baseGrid_->OnChildKey = [this, isControl](QWidget& sender, int& key, Qt::KeyboardModifiers shift) {
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab) return;
        const bool back = key == Qt::Key_Backtab || (shift & Qt::ShiftModifier);
        const std::vector<QWidget*> controls = baseGrid_->Controls();
        if (controls.empty()) return;
        if (back && isControl(controls.front(), sender)) {
            patient_->FocusLastName();
            key = 0;
        } else if (!back && isControl(controls.back(), sender) && diabetesCheck_->isVisibleTo(&frame_.Window()) &&
                   diabetesCheck_->isEnabled()) {
            diabetesCheck_->setFocus(Qt::TabFocusReason);
            key = 0;
        } else if (!back && isControl(controls.back(), sender) && journalVisible_) {
            dateEdit_->setFocus(Qt::TabFocusReason);
            key = 0;
        }
    };
    // Baseline changes may bring or take a factor the model does not use.
    baseValues_->OnReturn = [this](QComboBox&, int, int) {
        PostAndEdit(journal_.Base());
        prediction_->UpdateNotUsedWarning();
    };

    journalSource_ = std::make_unique<TDataSource>(&journal_.Journal());
    journalSource_->OnDataChange = [this](TDataSource&, TField* field) {
        if (!field) gui::Guarded([this] { JournalShown(); });
    };
    connect(dateEdit_, &TDBEdit::Exited, this, [this](QWidget*) { gui::Guarded([this] { DateEditExit(); }); });
    // The doctor box is the examination's "Doctor": a name typed stays pending until the box is
    // left or the examination is posted (moving to another one posts it), a name chosen from the
    // list is stored at once.
    doctorLink_ = std::make_unique<TFieldLink>(
        [this](bool) {
            if (!doctorLink_ || doctorLink_->Pending()) return;  // what is typed stays
            TField* field = doctorLink_->Field();
            const bool none = !field || (field->DataSet()->IsEmpty() && field->DataSet()->State() != TDataSetState::dsInsert);
            const QString name = none || field->IsNull() ? QString() : Q(field->AsString());
            if (doctorCombo_->currentText() != name) doctorCombo_->setEditText(name);
        },
        [this](TField& field) {
            const std::string name = Trim(S(doctorCombo_->currentText()));
            if (name.empty()) field.Clear();
            else field.SetAsString(name);
        });
    doctorLink_->SetField(&journal_.Journal(), "Doctor");
    if (const TField* doctor = doctorLink_->Field(); doctor && doctor->Size() > 0)
        doctorCombo_->lineEdit()->setMaxLength(doctor->Size());
    connect(doctorCombo_->lineEdit(), &QLineEdit::textEdited, this, [this] { gui::Guarded([this] { DoctorTyped(); }); });
    connect(doctorCombo_, &QComboBox::activated, this, [this] {
        gui::Guarded([this] {
            DoctorTyped();
            StoreDoctor();
        });
    });
    connect(doctorCombo_->lineEdit(), &QLineEdit::editingFinished, this, [this] { gui::Guarded([this] { StoreDoctor(); }); });
}

void TJournalPage::DoctorTyped() {
    if (doctorLink_->Loading()) return;
    TSVTable& journal = journal_.Journal();
    // Without an examination there is nothing the name could belong to.
    if (!journal.Active() || (journal.IsEmpty() && journal.State() != TDataSetState::dsInsert)) return;
    doctorLink_->Typed();
}

void TJournalPage::StoreDoctor() {
    if (!doctorLink_->Pending()) return;
    doctorLink_->UpdateRecord();
    PostIfEditing(journal_.Journal());
}

void TJournalPage::AddComments(QWidget& progress) {
    auto* progressLayout = static_cast<QVBoxLayout*>(progress.layout());
    auto* comments = new QLabel("Doctors comments", &progress);
    comments->setObjectName("DoctorsCommentsLabel");
    auto* memo = new TDBMemo(&progress);
    memo->setObjectName("MemoEdit");
    memo->setAccessibleName("Doctors comments");
    memo->setMaximumHeight(ScaledPixels(80, &frame_.Window()));
    memo->SetField(&journal_.Journal(), "Memo");
    comments->setBuddy(memo);
    progressLayout->addWidget(comments);
    progressLayout->addWidget(memo);
}

QWidget* TJournalPage::CreateTreatmentSheet() {
    auto* treatment = new QWidget;
    treatment->setObjectName("TreatmentSheet");
    auto* treatmentLayout = new QVBoxLayout(treatment);
    // The captions are the catalogue's own (its caption rows), in the catalogue's language.
    auto caption = [](TSVTable& table) {
        return table.Active() && !table.IsEmpty() ? Q(table.FieldByName("Name").AsString()) : QString();
    };
    auto* groupLabel = new QLabel(caption(journal_.GroupLable()), treatment);
    groupLabel->setObjectName("GroupLabel");
    groupLabel->setProperty("noTranslate", true);
    groupCombo_ = new QComboBox(treatment);
    groupCombo_->setObjectName("DBGroupComboBox");
    groupCombo_->setAccessibleName(groupLabel->text());
    groupCombo_->setProperty("noTranslate", true);
    groupLabel->setBuddy(groupCombo_);
    TSVTable& groups = journal_.Group();
    if (groups.Active()) {
        TKeepPosition keep(groups);
        for (groups.First(); !groups.Eof(); groups.Next())
            groupCombo_->addItem(Q(groups.FieldByName("Name").AsString()), QVariant::fromValue(groups.FieldByName("ID").AsInteger()));
    }
    groupCombo_->setMaxVisibleItems(std::max(1, groupCombo_->count()));
    auto* itemLabel = new QLabel(caption(journal_.ItemLable()), treatment);
    itemLabel->setObjectName("ItemLabel");
    itemLabel->setProperty("noTranslate", true);
    drugsList_ = new QListWidget(treatment);
    drugsList_->setObjectName("DrugsCheckListBox");
    drugsList_->setAccessibleName(itemLabel->text());
    drugsList_->setProperty("noTranslate", true);
    itemLabel->setBuddy(drugsList_);
    treatmentLayout->addWidget(groupLabel);
    treatmentLayout->addWidget(groupCombo_);
    treatmentLayout->addWidget(itemLabel);
    treatmentLayout->addWidget(drugsList_, 1);
    connect(groupCombo_, &QComboBox::activated, this, [this] { gui::Guarded([this] { LoadDrugList(); }); });
    connect(drugsList_, &QListWidget::itemChanged, this, [this] {
        if (loadingDrugs_) return;
        gui::Guarded([this] {
            SaveDrugList();
            LoadDrugList();
        });
    });
    return treatment;
}

void TJournalPage::LoadDrugList() {
    TScopeFlag quiet(loadingDrugs_);
    TSVTable& journal = journal_.Journal();
    drugJournal_ = journal.Active() && !journal.IsEmpty() ? journal.FieldByName("Journal id").Value() : Variant();
    drugLines_ = LoadDrugLines(journal_, groupCombo_->currentData().toLongLong());
    drugsList_->clear();
    for (const TDrugLine& line : drugLines_) {
        auto* item = new QListWidgetItem(Q(line.Text), drugsList_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(line.Checked ? Qt::Checked : Qt::Unchecked);
    }
}

void TJournalPage::SaveDrugList() {
    for (int i = 0; i < drugsList_->count() && i < static_cast<int>(drugLines_.size()); ++i)
        drugLines_[static_cast<size_t>(i)].Checked = drugsList_->item(i)->checkState() == Qt::Checked;
    SaveDrugLines(journal_, drugLines_);
}

void TJournalPage::RebuildValueGrids() {
    baseValues_->Rebuild();
    examValues_->Rebuild();
    ShowDiabetes();
}

void TJournalPage::ShowDiabetes() {
    // Its name, and whether the model shows the factor at all, are the country's.
    QString name;
    bool shown = false;
    TSVRiskTable& risks = country_.Risks();
    if (risks.Active()) {
        TKeepPosition keep(risks);
        if (risks.Locate("Risk id", Variant(kDiabetesRisk))) {
            name = Q(risks.FieldByName("Locale name").AsString());
            shown = risks.IsVisibleBaseRisk();
        }
    }
    const TSVTable& patient = journal_.Patient();
    const bool stored = patient.Active() && !patient.IsEmpty() && patient.State() != TDataSetState::dsInsert &&
                        !patient.FieldByName("Patient id").IsNull();
    diabetesCheck_->setText(name);
    diabetesCheck_->setAccessibleName(name);
    diabetesCheck_->setVisible(shown);
    diabetesCheck_->setEnabled(stored);
    diabetesCheck_->setChecked(stored && journal_.PatientDiabetic());
}

void TJournalPage::PostLeftValue() {
    if (!comboTimer_->isActive()) return;
    comboTimer_->stop();
    const bool now = journal_.ApplyGoals;
    TScopeExit back([this, now] { journal_.ApplyGoals = now; });
    journal_.ApplyGoals = deferredGoals_;
    PostAndEdit(journal_.Exam());
}

void TJournalPage::SetPatientDiabetes(bool diabetic) {
    const TScopeExit shown([this] { ShowDiabetes(); });
    // An examination value left for this box is stored first, with the goals rule of its box, as
    // the deferred post would store it: the model's change builds the grids anew.
    PostLeftValue();
    journal_.SetPatientDiabetes(diabetic);
    // The grid shows the base values again now that the flag is hidden once more.
    baseValues_->Rebuild();
    prediction_->UpdateNotUsedWarning();
}

void TJournalPage::ShowLatestExamination() {
    TSVTable& journal = journal_.Journal();
    if (journal.Active() && !journal.IsEmpty()) journal.Last();
}

void TJournalPage::PostAndEdit(TDataSet& dataSet) {
    TScopeFlag guard(posting_);
    if (dataSet.State() == TDataSetState::dsEdit || dataSet.State() == TDataSetState::dsInsert) {
        dataSet.Post();
        dataSet.Edit();
    }
}

void TJournalPage::PickValue(QComboBox& box, TDataSet& table, const std::string& fieldName, int riskId) {
    const std::string text = S(box.currentText());
    if (Trim(text).empty()) throw EAbort();
    TScopeFlag guard(posting_);
    if (table.State() == TDataSetState::dsBrowse) table.Edit();
    country_.SetValueText(text, riskId, table.FieldByName(fieldName));
    if (table.State() == TDataSetState::dsEdit || table.State() == TDataSetState::dsInsert) {
        table.Post();
        table.Edit();
    }
}

void TJournalPage::JournalShown() {
    TSVTable& journal = journal_.Journal();
    // A journal being inserted counts: hiding its panel for a moment would take the focus away.
    const bool any = journal.Active() && (!journal.IsEmpty() || journal.State() == TDataSetState::dsInsert);
    SetJournalVisible(any);
    recordIndicator_->setText(any ? Q(journal.FieldByName("RecordIndicator").AsString()) : QString());
    dateOnEntry_ = dateEdit_->text();
    // The list follows the examination shown, not every edit of it.
    const Variant shown = any ? journal.FieldByName("Journal id").Value() : Variant();
    if (!(shown == drugJournal_)) LoadDrugList();
}

void TJournalPage::SetJournalVisible(bool visible) {
    if (visible == journalVisible_) return;
    journalVisible_ = visible;
    journalPanel_->setVisible(visible);
    examGrid_->setVisible(visible);
    footnote_->setVisible(visible);
}

void TJournalPage::DateEditExit() {
    TSVTable& journal = journal_.Journal();
    if (journal.State() != TDataSetState::dsEdit || !dateEdit_->Modified()) return;
    dateEdit_->SetModified(false);
    if (Settings().ConfirmDateChange() != mrYes) {
        journal.Cancel();
        return;
    }
    // A two-digit year read more than fifty years ahead was meant a century earlier.
    TField& date = journal.FieldByName("Date");
    if (!date.IsNull() && date.AsDateTime() - Now() > 18262.5) {
        int year = 0, month = 0, day = 0;
        DecodeDate(date.AsDateTime(), year, month, day);
        TDateTime earlier = 0;
        if (TryEncodeDate(year - 100, month, day, earlier)) date.SetAsDateTime(earlier);
    }
    journal.Post();
    // The progress and the table of values show the examination's date: they follow it now.
    journal_.Changed(journal);
}

void TJournalPage::FillDoctors() {
    std::vector<std::string> doctors;
    country_.FillDoctors(doctors);
    const QString current = doctorCombo_->currentText();
    doctorCombo_->clear();
    for (const std::string& name : doctors) doctorCombo_->addItem(Q(name));
    doctorCombo_->setEditText(current);
}

void TJournalPage::NewExamination() {
    TSVTable& patient = journal_.Patient();
    const TField& id = patient.FieldByName("Patient id");
    if (patient.State() == TDataSetState::dsInsert || id.IsNull() || id.AsInteger() < 1) {
        Prompt().MessageDlg(TranslateText("Please fill out patient information before creating new examination!"),
                            TMsgDlgType::mtWarning, mbOK, mbOK);
        return;
    }
    // Changes to the patient are checked and stored before the examination belongs to it.
    if (patient.State() == TDataSetState::dsEdit && !patient_->Leave()) return;
    frame_.ShowPage(*this);
    SetJournalVisible(true);
    dateEdit_->setFocus();
    journal_.Journal().Insert();
}

void TJournalPage::DeleteExamination() {
    TSVTable& journal = journal_.Journal();
    if (!journal.Active() || journal.IsEmpty()) return;
    if (Settings().ConfirmJournalDelete(journal.FieldByName("Date").AsDateTime()) != mrYes) return;
    journal.Delete();
}

void TJournalPage::Describe(QJsonObject& state) {
    TSVTable& journal = journal_.Journal();
    const bool any = journal.Active() && !journal.IsEmpty();
    QJsonObject j;
    j["indicator"] = recordIndicator_->text();
    j["date"] = any ? dateEdit_->text() : QString();
    j["doctor"] = doctorCombo_->currentText();
    QJsonArray base, exam;
    for (int r = 0; r < baseValues_->Rows(); ++r)
        base.append(QJsonArray{baseValues_->Name(r), baseValues_->Box(r, 0)->currentText()});
    // The diabetes box among them, with the factor's own text of its state.
    if (diabetesCheck_->isVisibleTo(&frame_.Window()))
        base.append(QJsonArray{diabetesCheck_->text(), Q(country_.ValueText(7, diabetesCheck_->isChecked() ? 1 : 0))});
    if (any)
        for (int r = 0; r < examValues_->Rows(); ++r)
            exam.append(QJsonArray{examValues_->Name(r), examValues_->Box(r, 0)->currentText(),
                                   examValues_->Box(r, 1)->currentText()});
    j["base"] = base;
    j["exam"] = exam;
    state["journal"] = j;

    QJsonObject risk;
    prediction_->Describe(risk);
    state["risk"] = risk;
}

}  // namespace velto::ui
