// What the work window's frame and its pages know of each other. A page (the archive, the journal,
// the debug page) tells the frame what the New and Delete buttons do on it and whether it may be
// left; the frame offers the pages and their panels the few calls that reach across pages. No
// page knows another: what one page's change means for another goes through the frame.
#pragma once

class QWidget;

namespace velto::ui {

// What the New and Delete tool buttons (and the File menu's New and Delete) do on a page.
enum class TPageSubject {
    None,         // nothing: the buttons are disabled, the menus stay open
    Patient,      // new patient, delete patient
    Examination,  // new examination, delete examination
    Disabled      // nothing, and the New and Delete menus are disabled too
};

class TWorkPage {
public:
    virtual ~TWorkPage() = default;

    // The sheet the frame shows as the page.
    virtual QWidget& Sheet() = 0;
    // What New and Delete do while the page is shown (it may depend on the page's own tabs).
    virtual TPageSubject Subject() const = 0;
    // Another page is about to be shown: false keeps this one (the reason has been told and the
    // control to correct has the focus).
    virtual bool Leave() { return true; }
};

// The frame as its pages and panels see it.
class IWorkFrame {
public:
    virtual ~IWorkFrame() = default;

    // The window: the parent of dialogs and timers, the root of the focus chain.
    virtual QWidget& Window() = 0;
    // Shows every text of the window in the current language.
    virtual void TranslateWindow() = 0;
    // The focus moves on as Tab moves it.
    virtual void FocusNext() = 0;
    // The page becomes the one shown, and the tool buttons follow it.
    virtual void ShowPage(TWorkPage& page) = 0;
    // The New and Delete tool buttons and menus follow the page shown.
    virtual void UpdateActions() = 0;
    // After the patient moved: the latest examination, the age, the warnings, and whether the
    // patient may be deleted.
    virtual void PatientChanged() = 0;
    // The current patient's record anew: test-patient mode, age and diabetes box.
    virtual void PatientShown() = 0;
    // Whether the current examination may be printed.
    virtual void SetPrintable(bool printable) = 0;
};

// The designed size at 96 pixels per inch in this screen's logical pixels. Qt already scales
// logical pixels by the device pixel ratio, so only the logical dots per inch above 96 count.
int ScaledPixels(int designed, const QWidget* widget = nullptr);

}  // namespace velto::ui
