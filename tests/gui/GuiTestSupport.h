// Support of the widget tests: one application object for the whole test program (offscreen),
// and answering a modal dialog from inside its own event loop.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velto::test {

// Creates the application object on first use.
void EnsureApplication();

// Runs answer with the modal widget as soon as one is open (checked from the event loop), once.
// The test fails when no modal widget opens within a few seconds.
void WhenModal(std::function<void(QWidget& dialog)> answer);

// The visible child with that object name, or null.
QWidget* FindVisible(QWidget& parent, const QString& name);

}  // namespace velto::test
