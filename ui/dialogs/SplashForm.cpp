// The splash window.
#include "ui/dialogs/SplashForm.h"

#include "core/base/FileVersion.h"
#include "core/base/Platform.h"
#include "gui/GuiTexts.h"
#include "gui/ModalDialogs.h"

#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace velto::ui {

using gui::Q;
using gui::Tr;

namespace {

// A title with its shadow copy: the same text drawn slightly offset behind it.
QLabel* ShadowedLabel(const QString& text, const QString& name, int pointSize, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    auto* shadow = new QGraphicsDropShadowEffect(label);
    shadow->setOffset(2, 2);
    shadow->setBlurRadius(0);
    shadow->setColor(QColor(0, 0, 0, 110));
    label->setGraphicsEffect(shadow);
    return label;
}

class TMakerLink : public QLabel {
public:
    TMakerLink(const QString& text, QWidget* parent) : QLabel(text, parent) { setCursor(Qt::PointingHandCursor); }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) QDesktopServices::openUrl(QUrl(TVTSplashForm::MakerAddress()));
        QLabel::mouseReleaseEvent(event);
    }
};

}  // namespace

QLabel* NewMakerLink(const QString& text, QWidget* parent) { return new TMakerLink(text, parent); }

QString TVTSplashForm::MakerAddress() { return "https://velto.invalid/"; }

TVTSplashForm::TVTSplashForm(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName("VTSplashForm");
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xF4, 0xF7, 0xFB));
    setPalette(palette);

    auto* logo = new QLabel(this);
    logo->setObjectName("ProductLogo");
    logo->setAlignment(Qt::AlignCenter);
    const QPixmap picture(Q(InstallationDataPath("logo.png")));
    if (!picture.isNull()) logo->setPixmap(picture.scaledToHeight(72, Qt::SmoothTransformation));

    // The program's name under its logo: the one the work window's title gives.
    auto* name = ShadowedLabel("Velto", "ProductNameLabel", 20, this);
    auto* title = ShadowedLabel(Tr("Evidence Based Prevention of Cardiovascular Disease"), "TitleLabel", 14, this);
    auto* including = new QLabel(Tr("Including Meridan"), this);
    including->setObjectName("IncludingLabel");
    including->setAlignment(Qt::AlignCenter);
    auto* version = ShadowedLabel(Tr("Version") + " " + Q(ProgramFileVersion().ShortVersion()), "VersionLabel", 12, this);
    auto* thanks = new QLabel(Tr("With thanks to the general practitioners who tested the program, and to the "
                                 "authors of the published risk models it computes."),
                              this);
    thanks->setObjectName("AcknowledgementLabel");
    thanks->setWordWrap(true);
    thanks->setAlignment(Qt::AlignCenter);
    QLabel* maker = NewMakerLink("Norlin", this);
    maker->setObjectName("MakerLogo");
    maker->setAlignment(Qt::AlignCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(10);
    for (QWidget* w : std::initializer_list<QWidget*>{logo, name, title, including, version, thanks, maker}) layout->addWidget(w);
    setFixedWidth(560);
    adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    // Closes itself after four seconds, and at once when a dialog is about to ask the user.
    QTimer::singleShot(4000, this, &QWidget::close);
    QPointer<TVTSplashForm> self(this);
    modalHook_ = gui::AddModalHook([self](QDialog&) {
        if (self) self->close();
    });
}

TVTSplashForm::~TVTSplashForm() { gui::RemoveModalHook(modalHook_); }

}  // namespace velto::ui
