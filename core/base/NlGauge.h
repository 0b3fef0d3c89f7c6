// The progress gauge of long operations that run in nested steps (exchange runs, multi-row grid
// operations, the record clipboard). It computes the overall progress across all open levels and
// shows it in the prompt's gauge window, or hands itself to a display callback of the caller's.
// Qt-free: headless runs use it through the installed prompt like the program does.
#pragma once

#include "core/base/Prompt.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velto {

class TNlGauge;

// One open level: a number of steps, of which position are complete.
struct TNlGaugeLevel {
    TNlGaugeLevel* Outer = nullptr;  // the level this one subdivides
    std::string Title;
    std::string StepText;  // text of the current step, empty at first
    int Position = 0;      // the current step number minus 1
    int Count = 0;         // steps of this level; 0 counts as complete
};

class TNlGauge {
public:
    // Called with the gauge after every change that updates.
    using TDisplay = std::function<void(TNlGauge& gauge, void* data)>;

    // Without a display callback the gauge creates its window through the installed prompt (the
    // caption as window caption, the bar at 0) and shows its text and percentage there; with one,
    // it creates no window and calls display instead.
    explicit TNlGauge(const std::string& caption, TDisplay display = nullptr, void* data = nullptr);
    // Closes the window, if any; levels still open need nothing more.
    ~TNlGauge();
    TNlGauge(const TNlGauge&) = delete;
    TNlGauge& operator=(const TNlGauge&) = delete;

    const std::string& Caption() const { return caption_; }
    // Opens a level of count steps inside the current one, then updates.
    void BeginLevel(const std::string& title, int count);
    // Closes the current level (nothing when none is open); does not update.
    void EndLevel();
    // Makes n the current level's step (position n - 1) with text, then updates; nothing when no
    // level is open.
    void Step(int n, const std::string& text = "");

    void Show();
    void Hide();
    // True when the window exists and its Stop button was pressed.
    bool Stopped() const;

    // The titles and step texts from the outermost level inwards, the non-empty ones on lines of
    // their own; empty without levels.
    std::string GaugeText() const;
    // The overall progress in per cent, rounded half to even and kept within 0 to 100; 0 without
    // levels.
    int GaugePercent() const;
    // The overall progress from 0 to 1 (see GaugePercent).
    double Progress() const;

    // Calls the display callback, or shows the text and percentage in the window.
    void Update();

private:
    std::string caption_;
    TDisplay display_;
    void* data_;
    std::unique_ptr<IGaugeWindow> window_;
    std::vector<std::unique_ptr<TNlGaugeLevel>> levels_;  // outermost first; the last is current
};

}  // namespace velto
