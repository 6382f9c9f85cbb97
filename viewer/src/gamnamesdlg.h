#pragma once
// GAM names: the names file at start and on "Save", and the dialogs that
// edit the table (137, 138) and tell that the file is missing (143).
#include <QDialog>
#include <QStringListModel>
#include <cstdint>
#include <string>

#include "tracetext/gamnames.h"

class QCheckBox;
class QLineEdit;
class QListView;
class QPushButton;

namespace traceview {

// <state dir>/data/gamnames.dat
std::string GamNamesPath();

// The largest names file read: a table of a million entries with
// six-character names is 11 MB.
constexpr qint64 kMaxNamesFile = 16ll << 20;

enum class NamesLoad { Loaded, Missing, Refused };
// Fills `table` from the names file, which holds the whole table. When the
// file is missing, or refused (unreadable, truncated, corrupt, oversized:
// `error` says why), the table holds the built-in names.
NamesLoad LoadGamNames(const std::string& path, tracetext::CGamNameTable& table, std::string& error);
// Writes the table's names file; the old file is replaced only by a
// complete new one. False with `error` when it could not be written.
bool SaveGamNames(const std::string& path, const tracetext::CGamNameTable& table, std::string& error);

// A list box line: "%d     %s".
QString GamNameLine(const tracetext::GamName& entry);

// Dialog 137 on a table; additions and removals act on it at once.
class CGamNamesDialog : public QDialog {
    Q_OBJECT
public:
    CGamNamesDialog(tracetext::CGamNameTable& table, std::string path, QWidget* parent = nullptr);
    void Refill();
    void OnAdd();
    void OnRemove();
    void OnSave();

    QListView* list;
    QStringListModel lines;
    QPushButton* closeButton;
    QPushButton* addButton;
    QPushButton* removeButton;
    QPushButton* saveButton;

private:
    void UpdateRemove();
    tracetext::CGamNameTable& m_table;
    std::string m_path;
};

// Dialog 138.
class CAddGamNameDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAddGamNameDialog(QWidget* parent = nullptr);
    uint32_t Id() const { return m_id; }
    std::string Name() const { return m_name; }
    void OnOK();

    QLineEdit* idEdit;
    QLineEdit* nameEdit;
    QPushButton* ok;
    QPushButton* cancel;

private:
    uint32_t m_id = 0;
    std::string m_name;
};

// Dialog 143.
class CNamesMissingDialog : public QDialog {
    Q_OBJECT
public:
    explicit CNamesMissingDialog(QWidget* parent = nullptr);
    QCheckBox* dontShow;
};

}  // namespace traceview
