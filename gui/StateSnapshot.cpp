// The support snapshot: describing the windows, writing the file, and its triggers.
#include "gui/StateSnapshot.h"

#include "gui/ModalDialogs.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace velto::gui {

namespace {

QString CheckText(Qt::CheckState state) {
    switch (state) {
    case Qt::Checked: return "checked";
    case Qt::PartiallyChecked: return "grayed";
    case Qt::Unchecked: break;
    }
    return "unchecked";
}

// The page's caption when the widget is a page of a tab control.
bool PageCaption(const QWidget* widget, QString& caption) {
    const auto* stack = qobject_cast<const QStackedWidget*>(widget->parentWidget());
    if (!stack) return false;
    const auto* tabs = qobject_cast<const QTabWidget*>(stack->parentWidget());
    if (!tabs) return false;
    const int index = tabs->indexOf(const_cast<QWidget*>(widget));
    if (index < 0) return false;
    caption = tabs->tabText(index);
    return true;
}

QJsonValue GridRows(const QAbstractItemView* view) {
    QJsonArray rows;
    const QAbstractItemModel* model = view->model();
    if (!model) return rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QJsonArray cells;
        for (int c = 0; c < model->columnCount(); ++c) cells.append(model->index(r, c).data().toString());
        rows.append(cells);
    }
    return rows;
}

// Whether each row's first cell is ticked, for a view whose rows carry check boxes; null otherwise.
QJsonValue CheckedRows(const QAbstractItemView* view) {
    const QAbstractItemModel* model = view->model();
    if (!model || model->rowCount() == 0 || !model->index(0, 0).data(Qt::CheckStateRole).isValid()) return QJsonValue::Null;
    QJsonArray rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows.append(model->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked);
    return rows;
}

QJsonValue WidgetText(const QWidget* widget) {
    QString caption;
    if (PageCaption(widget, caption)) return caption;
    if (const auto* check = qobject_cast<const QCheckBox*>(widget)) return CheckText(check->checkState());
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(widget)) return spin->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget)) return plain->toPlainText();
    if (const auto* text = qobject_cast<const QTextEdit*>(widget)) return text->toPlainText();
    if (const auto* bar = qobject_cast<const QProgressBar*>(widget)) return QString::number(bar->value());
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    if (const auto* menu = qobject_cast<const QMenu*>(widget)) return menu->title();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) return GridRows(view);
    if (const auto* tabs = qobject_cast<const QTabWidget*>(widget))
        return tabs->currentIndex() < 0 ? QString() : tabs->tabText(tabs->currentIndex());
    if (widget->isWindow()) return widget->windowTitle();
    return QJsonValue::Null;
}

// A rectangle's x, y, width and height into entry. A widget's rectangle counts from its
// window's top-left corner (inside the frame), so a script clicks at x + width / 2 within it;
// a window's own rectangle is where it stands on the screen.
void AddRect(QJsonObject& entry, const QRect& rect) {
    entry["x"] = rect.x();
    entry["y"] = rect.y();
    entry["width"] = rect.width();
    entry["height"] = rect.height();
}

QRect RectInWindow(const QWidget* widget, const QRect& local) {
    if (widget->isWindow()) return local.translated(widget->geometry().topLeft());
    return QRect(widget->mapTo(widget->window(), local.topLeft()), local.size());
}

// Each tab of a tab control: its caption, whether it is shown, and its rectangle in the window.
QJsonArray TabRects(const QTabWidget* tabs) {
    QJsonArray out;
    const QTabBar* bar = tabs->tabBar();
    for (int i = 0; i < bar->count(); ++i) {
        QJsonObject tab;
        tab["text"] = bar->tabText(i);
        tab["visible"] = bar->isTabVisible(i);
        AddRect(tab, RectInWindow(bar, bar->tabRect(i)));
        out.append(tab);
    }
    return out;
}

void AddWidgets(const QWidget* widget, QJsonArray& out) {
    if (!widget->objectName().isEmpty() && !widget->objectName().startsWith("qt_")) {
        QJsonObject entry;
        entry["name"] = widget->objectName();
        entry["class"] = QString::fromLatin1(widget->metaObject()->className());
        entry["text"] = WidgetText(widget);
        entry["enabled"] = widget->isEnabled();
        entry["visible"] = widget->isVisible();
        AddRect(entry, RectInWindow(widget, widget->rect()));
        if (const auto* tabs = qobject_cast<const QTabWidget*>(widget)) entry["tabs"] = TabRects(tabs);
        // A grid's current row (-1 for none): the data grids' and the value grids' alike.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) entry["currentRow"] = view->currentIndex().row();
        else if (const QVariant row = widget->property("currentRow"); row.isValid()) entry["currentRow"] = row.toInt();
        // A list of check boxes (the old databases to import): which rows are ticked.
        if (const auto* view = qobject_cast<const QAbstractItemView*>(widget)) {
            if (const QJsonValue checked = CheckedRows(view); !checked.isNull()) entry["checked"] = checked;
        }
        // The boxes of a value grid share their names: their row and column tell them apart.
        if (const QVariant row = widget->property("valueRow"); row.isValid()) {
            entry["row"] = row.toInt();
            entry["column"] = widget->property("valueColumn").toInt();
        }
        out.append(entry);
    }
    // Child windows (menus, dialogs) are top-level widgets of their own and come in as such.
    for (const QObject* child : widget->children())
        if (const auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow()) AddWidgets(w, out);
}

QJsonValue DescribeDialog(QDialog* dialog) {
    if (!dialog) return QJsonValue::Null;
    QJsonObject d;
    d["title"] = dialog->windowTitle();
    QJsonArray buttons;
    QJsonValue checkbox = QJsonValue::Null;
    QString text;
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        text = box->text();
        for (QAbstractButton* button : box->buttons()) buttons.append(button->text());
        if (box->checkBox()) checkbox = box->checkBox()->text();
    } else {
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (!label->text().isEmpty() && (label->isVisible() || !dialog->isVisible())) {
                text = label->text();
                break;
            }
        for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(dialog)) continue;
            if (auto* check = qobject_cast<QCheckBox*>(button)) {
                if (checkbox.isNull()) checkbox = check->text();
            } else if (qobject_cast<QPushButton*>(button)) {
                buttons.append(button->text());
            }
        }
    }
    d["text"] = text;
    d["buttons"] = buttons;
    d["checkbox"] = checkbox;
    return d;
}

QWidget* MainWindow() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(top) && top->isVisible()) return top;
    return QApplication::activeWindow();
}

// SIGUSR1 reaches the event loop through a socket pair: a signal handler may only write().
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

QJsonObject DescribeState(const QString& program, QDialog* dialog) {
    QJsonObject state;
    state["program"] = program;
    QWidget* main = MainWindow();
    state["window"] = main ? main->windowTitle() : QString();
    QJsonValue page = QJsonValue::Null;
    if (main)
        if (auto* tabs = main->findChild<QTabWidget*>(); tabs && tabs->currentWidget())
            page = tabs->currentWidget()->objectName();
    state["page"] = page;
    QWidget* focus = QApplication::focusWidget();
    state["focus"] = focus ? QJsonValue(focus->objectName()) : QJsonValue::Null;
    state["dialog"] = DescribeDialog(dialog);
    QJsonArray widgets;
    for (const QWidget* top : QApplication::topLevelWidgets())
        if (!top->objectName().startsWith("qt_")) AddWidgets(top, widgets);
    state["widgets"] = widgets;
    return state;
}

bool WriteState(const QString& path, const QJsonObject& state) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // The description holds patient data: for the user alone, also where an earlier file (whose
    // mode the new one would take over) was readable by others.
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) return false;
    file.write(QJsonDocument(state).toJson(QJsonDocument::Indented));
    return file.commit();
}

namespace {

std::function<void(QDialog*)>& Writer() {
    static std::function<void(QDialog*)> writer;
    return writer;
}

}  // namespace

void WriteStateSnapshot() {
    if (Writer()) Writer()(CurrentModalDialog());
}

void InstallStateSnapshot(const QString& program, TStateExtension extension) {
    const QString path = qEnvironmentVariable("VELTO_STATE_FILE");
    if (path.isEmpty()) return;
    auto write = [program, path, extension](QDialog* dialog) {
        QJsonObject state = DescribeState(program, dialog);
        if (extension) extension(state);
        WriteState(path, state);
    };
    Writer() = write;
    // The dialog is described once it is on screen, from inside its own event loop.
    AddModalHook([write](QDialog& dialog) {
        QPointer<QDialog> guarded(&dialog);
        QTimer::singleShot(0, &dialog, [write, guarded] {
            if (guarded) write(guarded.data());
        });
    });
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [write] {
        char buffer[64];
        [[maybe_unused]] const ssize_t n = ::read(signalPipe[1], buffer, sizeof buffer);
        write(CurrentModalDialog());
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace velto::gui
