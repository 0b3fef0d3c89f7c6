// The about box.
#include "ui/dialogs/AboutForm.h"

#include "core/base/FileVersion.h"
#include "core/base/Platform.h"
#include "gui/GuiTexts.h"
#include "ui/dialogs/SplashForm.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto::ui {

using gui::Q;
using gui::Tr;

namespace {

QLabel* Centred(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

TVTAboutForm::TVTAboutForm(QWidget* parent) : QDialog(parent), TBuildForm(static_cast<QWidget&>(*this)) {
    setObjectName("VTAboutForm");
    setWindowTitle("VELTO®");
    setProperty("untranslated", QStringList{"windowTitle"});  // the product's name
    creditLabel_ = Centred("", "CreditLabel", this);
    creditLabel_->setProperty("untranslated", QStringList{"text"});  // built of translated lines
    AddCredit(Tr("Developed by:"));
    AddCredit("Norlin");
    AddCredit(Tr("with general practitioners and cardiologists"));
    auto* title = Centred(Tr("Evidence Based Prevention of Cardiovascular Disease"), "ProductLabel", this);
    QFont bold = title->font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 2);
    title->setFont(bold);
    auto* version = Centred(Q(ProgramFileVersion().LongVersion()), "VersionLabel", this);
    version->setProperty("untranslated", QStringList{"text"});
    auto* rights1 = Centred(Tr("This program is protected by copyright law."), "RightsLabel1", this);
    auto* rights2 = Centred(Tr("All rights reserved."), "RightsLabel2", this);
    auto* meridan = Centred("incl. MERIDAN®", "MeridanLabel", this);
    meridan->setProperty("untranslated", QStringList{"text"});
    auto* picture = Centred("", "ProgramIcon", this);
    const QPixmap logo(Q(InstallationDataPath("logo.png")));
    if (!logo.isNull()) picture->setPixmap(logo.scaledToHeight(64, Qt::SmoothTransformation));
    else picture->setPixmap(QApplication::windowIcon().pixmap(64));
    QLabel* web = NewMakerLink(TVTSplashForm::MakerAddress(), this);
    web->setObjectName("WebLabel");
    web->setProperty("untranslated", QStringList{"text"});
    web->setAlignment(Qt::AlignCenter);
    auto* close = new QPushButton(Tr("Close"), this);
    close->setObjectName("CloseButton");
    close->setDefault(true);
    close->setAccessibleName(close->text());
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QVBoxLayout(this);
    for (QWidget* w : std::initializer_list<QWidget*>{creditLabel_, title, version, rights1, rights2, meridan, picture, web})
        layout->addWidget(w);
    layout->addWidget(close, 0, Qt::AlignHCenter);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    FormCreate();
}

void TVTAboutForm::AddCredit(const QString& line) {
    if (!credits_.isEmpty()) credits_ += "\n\r";
    credits_ += line;
    // The label shows lines; the carriage return of the stored block is not drawn.
    QString shown = credits_;
    creditLabel_->setText(shown.remove('\r'));
}

}  // namespace velto::ui
