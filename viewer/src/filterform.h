#pragma once
// The filter wizard: a filter typed as an expression (manual setup) or put
// together from rows of criteria (wizard setup). It edits a filter that
// belongs to its caller and changes it only when the input validates.
#include <QDialog>
#include <QPushButton>
#include <list>
#include <memory>

#include "tracereader/select.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace traceview {

class CFilterForm;
class CCriteriaRow;

class CRowClearButton : public QPushButton {
public:
    CRowClearButton(CCriteriaRow* row, QWidget* parent);
private:
    CCriteriaRow* m_row;
};
class CRowInsertButton : public QPushButton {
public:
    CRowInsertButton(CCriteriaRow* row, QWidget* parent);
private:
    CCriteriaRow* m_row;
};
class CRowDeleteButton : public QPushButton {
public:
    CRowDeleteButton(CCriteriaRow* row, QWidget* parent);
private:
    CCriteriaRow* m_row;
};

// One row of criteria; its controls are children of the dialog.
class CCriteriaRow {
public:
    CCriteriaRow(int index, bool eventAllowed, CFilterForm* dialog);
    ~CCriteriaRow();
    CCriteriaRow(const CCriteriaRow&) = delete;
    CCriteriaRow& operator=(const CCriteriaRow&) = delete;

    int Index() const { return m_index; }
    void SetIndex(int index);
    void Reset();
    void Enable(bool on);
    filter::narrow::CCriterion GetCriterion() const;
    void SetCriterion(const filter::narrow::CCriterion& c);

    // The row's controls, left to right: label, logic, open brackets,
    // field, operation, value, close brackets, Clear, Insert, Delete.
    QLabel* label;
    QComboBox* logic;
    QComboBox* open;
    QComboBox* field;
    QComboBox* operation;
    QLineEdit* value;
    QComboBox* close;
    CRowClearButton* clearButton;
    CRowInsertButton* insertButton;
    CRowDeleteButton* deleteButton;
    CFilterForm* dialog() const { return m_dialog; }

private:
    void FillLogic();
    void Place();
    int m_index;
    bool m_eventAllowed;
    CFilterForm* m_dialog;
};

class CFilterForm : public QDialog {
    Q_OBJECT
public:
    // `holder` is the caller's filter; `eventAllowed` offers and accepts the
    // field EVENT (triggers) or not (log windows).
    CFilterForm(tracereader::FilterPtr* holder, bool eventAllowed, QWidget* parent = nullptr);
    ~CFilterForm() override;

    // 1 when the input is a valid filter, now in the holder (or the holder
    // emptied); 0 after a validation message.
    virtual int Validate();

    // A new reset row before the row at `index`; the row at `index` goes.
    // An index outside the rows throws std::logic_error.
    void InsertElement(int index);
    void DeleteElement(int index);
    void AddCriteria();
    void OnManualSetup();
    void OnWizardSetup();

    const std::list<std::unique_ptr<CCriteriaRow>>& Rows() const { return m_rows; }
    std::size_t RowCount() const { return m_rows.size(); }
    CCriteriaRow* RowAt(int index);

    // Makes the dialog taller by d pixels (shorter when negative), moving
    // what lies below the setup group.
    void Grow(int d);

    static constexpr int kRowTop = 120;
    static constexpr int kRowHeight = 24;

public Q_SLOTS:
    void accept() override;

protected:
    bool m_eventAllowed;
    tracereader::FilterPtr* m_holder;
    QString m_manualText;
    std::list<std::unique_ptr<CCriteriaRow>> m_rows;
    QGroupBox* m_group;
    QRadioButton* m_manual;
    QPlainTextEdit* m_text;
    QRadioButton* m_wizard;
    QPushButton* m_add;
    QPushButton* m_ok;
    QPushButton* m_cancel;

private:
    void Renumber();
};

}  // namespace traceview
