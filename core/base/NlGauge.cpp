// The nested progress gauge: levels, text, overall progress and its display.
#include "core/base/NlGauge.h"

#include "core/base/Formats.h"

#include <utility>

namespace velto {

TNlGauge::TNlGauge(const std::string& caption, TDisplay display, void* data)
    : caption_(caption), display_(std::move(display)), data_(data) {
    if (!display_) {
        window_ = Prompt().CreateGaugeWindow(caption_);
        if (window_) window_->Update("", 0);
    }
}

TNlGauge::~TNlGauge() = default;

void TNlGauge::BeginLevel(const std::string& title, int count) {
    auto level = std::make_unique<TNlGaugeLevel>();
    level->Outer = levels_.empty() ? nullptr : levels_.back().get();
    level->Title = title;
    level->Count = count;
    levels_.push_back(std::move(level));
    Update();
}

void TNlGauge::EndLevel() {
    if (!levels_.empty()) levels_.pop_back();
}

void TNlGauge::Step(int n, const std::string& text) {
    if (levels_.empty()) return;
    TNlGaugeLevel& level = *levels_.back();
    level.Position = n - 1;
    level.StepText = text;
    Update();
}

void TNlGauge::Show() {
    if (window_) window_->Show();
}

void TNlGauge::Hide() {
    if (window_) window_->Hide();
}

bool TNlGauge::Stopped() const { return window_ && window_->Stopped(); }

std::string TNlGauge::GaugeText() const {
    std::string text;
    auto add = [&text](const std::string& piece) {
        if (piece.empty()) return;
        if (!text.empty()) text += '\n';
        text += piece;
    };
    for (const auto& level : levels_) {
        add(level->Title);
        add(level->StepText);
    }
    return text;
}

double TNlGauge::Progress() const {
    double progress = 0;
    double width = 1;  // the share of the whole that the level being looked at stands for
    for (const auto& level : levels_) {
        // A level without steps has nothing left to do; it also must not divide by zero.
        const double part = level->Count == 0 ? 1.0 : static_cast<double>(level->Position) / level->Count;
        progress += width * part;
        width *= level->Count == 0 ? 1.0 : 1.0 / level->Count;
    }
    return progress;
}

int TNlGauge::GaugePercent() const {
    if (levels_.empty()) return 0;
    // An empty outer level already counts as complete, so the inner levels of its one step, or
    // a step number beyond the count, would push past the end; the bar's range is 0 to 100.
    const int64_t percent = RoundToEven(Progress() * 100);
    return static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent);
}

void TNlGauge::Update() {
    if (display_) {
        display_(*this, data_);
        return;
    }
    if (window_) window_->Update(GaugeText(), GaugePercent());
}

}  // namespace velto
