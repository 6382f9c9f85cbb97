#pragma once
// The list of a log window: a table model over the rows of its document.
// Rows are appended and trimmed in batches, one per refresh; cells are
// formatted when the view asks for them, nothing is kept per row.
#include <QAbstractTableModel>
#include <cstdint>

#include "tracetext/gamnames.h"
#include "tracetext/timefmt.h"
#include "viewlogdoc.h"

namespace traceview {

// Column set of a new window: every column but the two heap columns (the
// bits above 0x100 mean nothing and go when the user chooses fields).
constexpr uint32_t kDefaultColumnSet = 0xFE7;

class CLogTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    CLogTableModel(CViewlogDoc& doc, const tracetext::CGamNameTable& names, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Shows another line, from its oldest record.
    void SetLine(uint32_t line);
    // Takes the records written since the last refresh and shows them.
    CViewlogDoc::Plan Refresh();
    // Rebuilds the rows from the document's records (filter changed).
    void ResetView();
    // Forgets every row (the buffer was cleared).
    void ClearBuffer();

    void SetColumnSet(uint32_t set);
    uint32_t ColumnSet() const { return m_columnSet; }
    // The column table's index of a list column.
    int TableColumn(int section) const { return m_columns[section]; }
    void SetConvertTime(bool on);
    bool ConvertTime() const { return m_convertTime; }

    // A cell's text, as the list shows it.
    QString CellText(int row, int tableColumn) const;

private:
    CViewlogDoc& m_doc;
    const tracetext::CGamNameTable& m_names;
    uint32_t m_columnSet = kDefaultColumnSet;
    int m_columns[9];
    int m_columnCount = 0;
    bool m_convertTime = true;
    mutable tracetext::TimeTexts m_time;
};

}  // namespace traceview
