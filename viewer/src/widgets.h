#pragma once
// Pieces every window and dialog of the viewer builds the same way.
class QPushButton;
class QTableView;
class QVBoxLayout;
class QWidget;

namespace traceview {

// The OK button (the default one) and the Cancel button, named by their ids.
QPushButton* MakeOkButton(QWidget* parent);
QPushButton* MakeCancelButton(QWidget* parent);
// OK above Cancel in a column, with room below them when `stretch`.
QVBoxLayout* OkCancelColumn(QPushButton* ok, QPushButton* cancel, bool stretch);

// A list whose rows are one text line high each: no row headings, no
// wrapping, and no row ever measured.
void UseOneLineRows(QTableView* view);

}  // namespace traceview
