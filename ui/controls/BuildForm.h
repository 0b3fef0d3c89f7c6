// What every window of the program shares, whatever Qt class it is: on creation its stored
// settings are loaded unless Shift is held, it is translated, and its own data sets of tag 0 are
// opened; on destruction its settings are saved unless Shift is held, those data sets are posted
// when still being edited and closed. A window derives from its Qt class and from TBuildForm, and
// calls FormCreate at the end of its constructor and FormDestroy first in its destructor.
#pragma once

#include <QString>

#include <vector>

class QWidget;

namespace velto {
class TDataSet;
class TCountryModule;
}  // namespace velto

namespace velto::ui {

class TBuildForm {
public:
    explicit TBuildForm(QWidget& window) : window_(window) {}
    virtual ~TBuildForm() = default;
    TBuildForm(const TBuildForm&) = delete;
    TBuildForm& operator=(const TBuildForm&) = delete;

    // Creation: LoadSettings (not while Shift is held), then the country module the window shows
    // (which translates it; without one it is translated as it is), then the tag-0 data sets
    // opened; errors of opening them are raised to whoever creates the window.
    void FormCreate(TCountryModule* country = nullptr);
    // Destruction: SaveSettings (not while Shift is held), then the tag-0 data sets posted when
    // still being edited and closed. Errors are shown, never raised: a window must close.
    void FormDestroy();

    virtual void LoadSettings() {}
    virtual void SaveSettings() {}
    // Shows every text of the window in the current language.
    virtual void Translate();

    // The country module the window shows (none at first); setting it translates the window.
    TCountryModule* MasterCountryData() const { return masterCountryData_; }
    void SetMasterCountryData(TCountryModule* country);

    // A data set the window owns; tag 0 ones live open exactly as long as the window.
    void AddDataSet(TDataSet& dataSet) { dataSets_.push_back(&dataSet); }

    // True while the Shift key is held (read from the keyboard now).
    static bool ShiftHeld();

private:
    QWidget& window_;
    TCountryModule* masterCountryData_ = nullptr;
    std::vector<TDataSet*> dataSets_;
};

}  // namespace velto::ui
