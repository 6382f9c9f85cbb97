/*
 * Presents the rows of a CViewlogDoc to Qt views, making each cell's text on request. Sections of
 * the list go through m_columns to indexes of the column table, so hidden columns need no change
 * in the document. The document itself knows nothing of Qt: each method here that changes its rows
 * wraps the change in the matching begin and end calls. Refresh does so in two steps, first
 * removing old rows, then adding new ones.
 */
#include "logmodel.h"

#include "tracecore.h"
#include "tracetext/record_format.h"

namespace traceview {

CLogTableModel::CLogTableModel(CViewlogDoc& doc, const tracetext::CGamNameTable& names, QObject* parent)
    : QAbstractTableModel(parent), m_doc(doc), m_names(names) {
    // Fills m_columns and m_columnCount, which are otherwise without a usable mapping.
    SetColumnSet(kDefaultColumnSet);
}

int CLogTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children in a flat table.
    return parent.isValid() ? 0 : static_cast<int>(m_doc.RowCount());
}

int CLogTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : m_columnCount; }

QVariant CLogTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section >= m_columnCount)
        return {};
    return QString::fromLatin1(kKxsleRecordColumns[m_columns[section]].name);
}

QVariant CLogTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() || index.column() >= m_columnCount)
        return {};
    return CellText(index.row(), m_columns[index.column()]);
}

QString CLogTableModel::CellText(int rowIndex, int tableColumn) const {
    const ShownRow& row = m_doc.Row(static_cast<std::size_t>(rowIndex));
    const Kxsle_TraceLogRecord& r = m_doc.RowRecord(static_cast<std::size_t>(rowIndex));
    char text[64];
    switch (tableColumn) {
        case 0: {
            // Both calls return the end of what they wrote, and the length is taken from that
            // pointer, not from a terminator.
            char* end = m_convertTime ? m_time.Local(text, r.timeStamp.time, r.timeStamp.millitm)
                                      : tracetext::TimeTexts::Raw(text, r.timeStamp.time, r.timeStamp.millitm);
            return QString::fromLatin1(text, static_cast<int>(end - text));
        }
        case 1: return QString::number(row.timeDelta);
        case 2: {
            // An id missing from the name table is shown as its number.
            if (const std::string* name = m_names.FindGamName(r.gamId)) return QString::fromStdString(*name);
            return QString::number(r.gamId);
        }
        case 3: return QString::number(r.heapSize);
        case 4: return QString::number(row.heapDelta);
        case 5: return QString::number(r.appId);
        case 6: {
            const auto v = tracetext::FieldView(r.calledDn);
            return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
        }
        case 7: {
            const auto v = tracetext::FieldView(r.callingDn);
            return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
        }
        case 8: {
            const auto v = tracetext::FieldView(r.message);
            return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size()));
        }
    }
    return {};
}

CViewlogDoc::Plan CLogTableModel::Refresh() {
    // A copy is needed, as the publish calls below clear the document's own plan.
    const CViewlogDoc::Plan plan = m_doc.Fetch();
    if (plan.dropRows) {
        // Qt wants the range, last row included, before the rows go: dropping 3 means rows 0 to 2.
        beginRemoveRows({}, 0, static_cast<int>(plan.dropRows) - 1);
        m_doc.PublishDrop();
        endRemoveRows();
    } else {
        m_doc.PublishDrop();  // kept records may go without a row
    }
    if (plan.newRows) {
        // Counted after the drop, since the new rows follow those that remain. With 10 rows, 3
        // dropped and 2 new, the range is 7 to 8.
        const int first = static_cast<int>(m_doc.RowCount());
        beginInsertRows({}, first, first + static_cast<int>(plan.newRows) - 1);
        m_doc.PublishAppend();
        endInsertRows();
    } else {
        // Still needed without new rows: records the filter rejects are stored too, and a later
        // ResetView may show them.
        m_doc.PublishAppend();
    }
    return plan;
}

void CLogTableModel::SetLine(uint32_t line) {
    beginResetModel();
    m_doc.SetLine(line);
    endResetModel();
}

void CLogTableModel::ResetView() {
    beginResetModel();
    m_doc.RebuildRows();
    endResetModel();
}

void CLogTableModel::ClearBuffer() {
    beginResetModel();
    m_doc.ClearBuffer();
    endResetModel();
}

void CLogTableModel::SetColumnSet(uint32_t set) {
    beginResetModel();
    m_columnSet = set;
    m_columnCount = 0;
    // Columns keep the table's order whatever the set; bits that belong to none of the nine
    // entries have no effect.
    for (int i = 0; i < 9; ++i)
        if (set & kKxsleRecordColumns[i].bit) m_columns[m_columnCount++] = i;
    endResetModel();
}

void CLogTableModel::SetConvertTime(bool on) {
    m_convertTime = on;
    // The cells hold no text of their own, so the view only has to ask again. An empty table has
    // no corner cells to name, hence the check.
    if (m_columnCount && rowCount())
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, m_columnCount - 1), {Qt::DisplayRole});
}

}  // namespace traceview
