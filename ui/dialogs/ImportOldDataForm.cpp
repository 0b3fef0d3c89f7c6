// The legacy data import dialog over the Qt-free import.
#include "ui/dialogs/ImportOldDataForm.h"

#include "core/base/Formats.h"
#include "core/base/Prompt.h"
#include "core/base/Translate.h"
#include "core/settings/NlSettings.h"
#include "gui/GuiTexts.h"
#include "gui/ModalDialogs.h"
#include "model/central/MediatorDM.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::ui {

using gui::Q;
using gui::Tr;

namespace {

constexpr int kSourceRole = Qt::UserRole + 1;

// The machine's settings could not take the choice.
constexpr const char* SLegacyNotRemembered = "The choice could not be remembered: the file %s cannot be written.";

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "\r\n" + line;
    return text;
}

}  // namespace

TImportOldDataForm::TImportOldDataForm(const std::vector<TLegacySource>& sources, TNlSettings& settings,
                                       QWidget* parent)
    : QDialog(parent), TBuildForm(static_cast<QWidget&>(*this)), sources_(sources), settings_(settings) {
    setObjectName("ImportOldDataForm");
    setWindowTitle(SLegacyCaption);
    label_ = new QLabel(SLegacyLabel, this);
    label_->setObjectName("ImportLabel");
    list_ = new QListWidget(this);
    list_->setObjectName("ImportList");
    list_->setAccessibleName(SLegacyLabel);
    label_->setBuddy(list_);
    // The names of the older programs are shown as they are, black on white.
    list_->setProperty("noTranslate", true);
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    list_->setPalette(palette);
    for (size_t i = 0; i < sources_.size(); ++i) {
        auto* item = new QListWidgetItem(Q(sources_[i].ShownAs), list_);
        // The list toggles an item on any click, so Qt's own click on the box must not toggle too.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Checked);
        item->setData(kSourceRole, static_cast<int>(i));
        item->setForeground(Qt::black);
        item->setBackground(Qt::white);
    }
    if (list_->count() > 0) list_->setCurrentRow(0);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { Toggle(item); });
    list_->installEventFilter(this);

    import_ = new QPushButton(SLegacyImportButton, this);
    import_->setObjectName("ImportButton");
    import_->setDefault(true);
    never_ = new QPushButton(SLegacyNeverButton, this);
    never_->setObjectName("DontBotherButton");
    later_ = new QPushButton(SLegacyLaterButton, this);
    later_->setObjectName("RemindLaterButton");
    connect(import_, &QPushButton::clicked, this, [this] { Import(); });
    connect(never_, &QPushButton::clicked, this, [this] { Decide(false); });
    connect(later_, &QPushButton::clicked, this, [this] { Decide(true); });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(import_);
    buttons->addWidget(never_);
    buttons->addWidget(later_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label_);
    layout->addWidget(list_);
    layout->addLayout(buttons);
    FormCreate();
}

TImportOldDataForm::~TImportOldDataForm() { FormDestroy(); }

std::vector<TLegacySource> TImportOldDataForm::Checked() const {
    std::vector<TLegacySource> checked;
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        if (item->checkState() == Qt::Checked)
            checked.push_back(sources_[static_cast<size_t>(item->data(kSourceRole).toInt())]);
    }
    return checked;
}

void TImportOldDataForm::Toggle(QListWidgetItem* item) {
    if (item) item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

bool TImportOldDataForm::eventFilter(QObject* watched, QEvent* event) {
    // The space bar toggles the current item, as a click does.
    if (watched == list_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space) {
        Toggle(list_->currentItem());
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TImportOldDataForm::StoreReadOldData(bool value) {
    SetReadOldData(settings_, value);
    if (ReadOldData(settings_) == value) return true;
    Prompt().MessageDlg(Format(TranslateText(SLegacyNotRemembered), TNlSettings::HiveFileName(false)),
                        TMsgDlgType::mtError, mbOK, mbOK);
    return false;
}

void TImportOldDataForm::Decide(bool offerAgain) {
    StoreReadOldData(offerAgain);
    accept();
}

void TImportOldDataForm::Import() {
    importRan_ = true;
    TLegacyImport run;
    try {
        run.Execute(Checked());
    } catch (const EAbort&) {
        Prompt().ShowMessage(TranslateText(SLegacyStopped) + Lines(run.Report()));
        return;
    } catch (const ELegacyImportError& e) {
        Prompt().MessageDlg(e.Message() + Lines(run.Report()), TMsgDlgType::mtError, mbOK, mbOK);
        return;
    }
    StoreReadOldData(false);
    if (run.Incomplete())
        Prompt().MessageDlg(TranslateText(SLegacyPartly) + Lines(run.Report()), TMsgDlgType::mtWarning,
                            mbOK, mbOK);
    else
        Prompt().ShowMessage(TranslateText(SLegacyImported) + Lines(run.Report()));
    accept();
}

bool OfferOldData(QWidget* parent) {
    TNlSettings& settings = Settings();
    if (!ReadOldData(settings)) return false;
    const std::vector<TLegacySource> sources = ProbeLegacyData();
    if (sources.empty()) return false;
    TImportOldDataForm form(sources, settings, parent);
    gui::ExecModal(form);
    return form.ImportRan();
}

}  // namespace velto::ui
