/*
 * Loads and saves a table of numeric ids with short names, and lets the user edit it in a dialog.
 * Loading puts the built-in names into the caller's table first and replaces them only by a table
 * that parsed completely. The list dialog works on the caller's table by reference and mirrors it
 * in a string list; a removal takes the selected row number as the position in the table. The add
 * dialog checks and hands back an id and a name, and the list dialog stores them. Edits change the
 * table in memory, and the dialog writes the file when Save is pressed.
 */
#include "gamnamesdlg.h"
#include "widgets.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "platform/settings.h"
#include "prompts.h"
#include "traceview/ids.h"

namespace traceview {

std::string GamNamesPath() { return platform::StatePath("data/gamnames.dat"); }

NamesLoad LoadGamNames(const std::string& path, tracetext::CGamNameTable& table, std::string& error) {
    // Comes first, so that each early return below leaves a filled table behind.
    table.FillBuiltIn();
    QFile file(QString::fromStdString(path));
    if (!file.exists()) return NamesLoad::Missing;
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString().toStdString();
        return NamesLoad::Refused;
    }
    // Never more than the limit, whatever the file claims to be.
    const QByteArray bytes = file.read(kMaxNamesFile + 1);
    // read() hands over what it got before a failure, so the error state tells a broken read from
    // the end of the file.
    if (file.error() != QFileDevice::NoError) {
        error = file.errorString().toStdString();
        return NamesLoad::Refused;
    }
    // The read asked for one byte more than the limit: a file of exactly 16777216 bytes passes
    // here, while 16777217 bytes coming back mean it is too large.
    if (bytes.size() > kMaxNamesFile) {
        error = "the file is larger than " + std::to_string(kMaxNamesFile) + " bytes";
        return NamesLoad::Refused;
    }
    // Parsed into a table of its own, so that a file failing halfway does not disturb the built-in
    // names already in `table`.
    tracetext::CGamNameTable loaded;
    if (!tracetext::CGamNameTable::Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                         loaded, error))
        return NamesLoad::Refused;
    table = std::move(loaded);
    return NamesLoad::Loaded;
}

bool SaveGamNames(const std::string& path, const tracetext::CGamNameTable& table, std::string& error) {
    const QString qpath = QString::fromStdString(path);
    // The part before the last slash: "/s/data/gamnames.dat" gives "/s/data". A file directly
    // under the root gives an empty string, and no directory is made.
    const std::string dir = path.substr(0, path.rfind('/'));
    if (!dir.empty() && !platform::MakeDirs(dir)) {
        error = "cannot create " + dir;
        return false;
    }
    // QSaveFile writes to a temporary file and puts it in the place of the target in commit().
    QSaveFile out(qpath);
    if (!out.open(QIODevice::WriteOnly)) {
        error = out.errorString().toStdString();
        return false;
    }
    // Needs the open handle, and runs before any content is written.
    platform::ApplyAccess(out.handle());
    const std::string bytes = table.Serialize();
    // A short write counts as a failure, so commit() is not reached with part of the table.
    bool ok = out.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    if (ok) ok = out.commit();
    if (!ok) {
        // The reason is taken first, then the temporary file is given up; the target keeps its old
        // content.
        error = out.errorString().toStdString();
        out.cancelWriting();
    }
    return ok;
}

// The id is shown as a signed number: 7 stays "7", but 4294967295 appears as "-1".
QString GamNameLine(const tracetext::GamName& entry) {
    return QString("%1     %2").arg(static_cast<int32_t>(entry.id)).arg(QString::fromStdString(entry.name));
}

// ---------------------------------------------------------------------------

CGamNamesDialog::CGamNamesDialog(tracetext::CGamNameTable& table, std::string path, QWidget* parent)
    : QDialog(parent), m_table(table), m_path(std::move(path)) {
    // m_table is a reference, so the table must outlive the dialog.
    setObjectName(ObjectName(IDD_GAM_NAMES));
    setWindowTitle(kGamNamesCaption);
    auto* grid = new QGridLayout(this);
    auto* headings = new QHBoxLayout;
    auto* idHeading = new QLabel("GAM ID", this);
    idHeading->setMinimumWidth(60);
    headings->addWidget(idHeading);
    headings->addWidget(new QLabel("GAM Name", this), 1);
    grid->addLayout(headings, 0, 0);
    list = new QListView(this);
    list->setObjectName(ObjectName(IDC_GAM_LIST));
    list->setModel(&lines);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setUniformItemSizes(true);
    grid->addWidget(list, 1, 0);
    auto* buttons = new QVBoxLayout;
    closeButton = new QPushButton("&Close", this);
    closeButton->setObjectName(ObjectName(IDOK));
    addButton = new QPushButton("&Add...", this);
    addButton->setObjectName(ObjectName(IDC_GAM_ADD));
    removeButton = new QPushButton("&Remove...", this);
    removeButton->setObjectName(ObjectName(IDC_GAM_REMOVE));
    saveButton = new QPushButton("&Save", this);
    saveButton->setObjectName(ObjectName(IDC_GAM_SAVE));
    for (QPushButton* b : {closeButton, addButton, removeButton, saveButton}) {
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
        // one of them.
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    grid->addLayout(buttons, 1, 1);
    resize(360, 320);

    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(addButton, &QPushButton::clicked, this, &CGamNamesDialog::OnAdd);
    connect(removeButton, &QPushButton::clicked, this, &CGamNamesDialog::OnRemove);
    connect(saveButton, &QPushButton::clicked, this, &CGamNamesDialog::OnSave);
    // setModel() above created this selection model. Another setModel() call would replace it and
    // lose this connection.
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &CGamNamesDialog::UpdateRemove);
    Refill();
}

// Rebuilds all lines from the table. Resetting the string list clears the selection without a
// selectionChanged signal, so Remove has to be disabled here directly.
void CGamNamesDialog::Refill() {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(m_table.size()));
    for (const tracetext::GamName& e : m_table.Entries()) texts << GamNameLine(e);
    lines.setStringList(texts);
    removeButton->setEnabled(false);
}

void CGamNamesDialog::UpdateRemove() { removeButton->setEnabled(list->selectionModel()->hasSelection()); }

// Appends one line instead of refilling, which keeps the current selection. With three lines
// shown, `at` is 3, the row of the new line.
void CGamNamesDialog::OnAdd() {
    CAddGamNameDialog add(this);
    if (Prompts().Exec(add) != QDialog::Accepted) return;
    m_table.Add(add.Id(), add.Name());
    const int at = lines.rowCount();
    lines.insertRows(at, 1);
    lines.setData(lines.index(at), GamNameLine(m_table.Entries().back()));
}

// The list allows a single selection, so the first selected row is the one to remove. The refill
// afterwards renumbers the rows.
void CGamNamesDialog::OnRemove() {
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    if (!selected.isEmpty()) m_table.RemoveAt(static_cast<std::size_t>(selected.front().row()));
    Refill();
}

void CGamNamesDialog::OnSave() {
    std::string error;
    // A file that could not be written is said, never passed over: the
    // names would be gone at the next start.
    if (!SaveGamNames(m_path, m_table, error))
        Prompts().Show(this, QMessageBox::Critical, kAppTitle,
                       QString(kGamSaveFailed) + "\n" + QString::fromStdString(error));
}

// ---------------------------------------------------------------------------

CAddGamNameDialog::CAddGamNameDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(ObjectName(IDD_ADD_GAM_NAME));
    setWindowTitle(kAddGamNameCaption);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("GAM &ID:", this), 0, 0);
    idEdit = new QLineEdit(this);
    idEdit->setObjectName(ObjectName(IDC_GAM_ID));
    grid->addWidget(idEdit, 0, 1);
    grid->addWidget(new QLabel("GAM &Name", this), 1, 0);
    nameEdit = new QLineEdit(this);
    nameEdit->setObjectName(ObjectName(IDC_GAM_NAME));
    grid->addWidget(nameEdit, 1, 1);
    ok = MakeOkButton(this);
    cancel = MakeCancelButton(this);
    grid->addLayout(OkCancelColumn(ok, cancel, false), 0, 2, 2, 1);
    // Looks only for text in both fields; what the text says is checked in OnOK.
    auto update = [this] { ok->setEnabled(!idEdit->text().isEmpty() && !nameEdit->text().isEmpty()); };
    connect(idEdit, &QLineEdit::textChanged, this, update);
    connect(nameEdit, &QLineEdit::textChanged, this, update);
    connect(ok, &QPushButton::clicked, this, &CAddGamNameDialog::OnOK);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Run once by hand, because the empty fields have sent no textChanged yet and OK must start
    // disabled.
    update();
}

// A failed check shows its message, puts the focus in the field concerned and keeps the dialog
// open. m_id and m_name are set once both checks have passed.
void CAddGamNameDialog::OnOK() {
    bool number = false;
    // Read as 64 bits, so that 4294967296 arrives whole and fails the range check instead of
    // wrapping to 0. Text that is not a number clears `number`.
    const qulonglong id = idEdit->text().trimmed().toULongLong(&number);
    if (!number || id > 4294967295ull) {
        Prompts().Show(this, QMessageBox::Warning, kAppTitle, "Please enter an integer between 0 and 4294967295.");
        idEdit->setFocus();
        return;
    }
    const QString name = nameEdit->text();
    // The name is not trimmed, so blanks count towards the six. size() counts UTF-16 units.
    if (name.isEmpty() || name.size() > 6) {
        Prompts().Show(this, QMessageBox::Warning, kAppTitle, "Please enter no more than 6 characters.");
        nameEdit->setFocus();
        return;
    }
    m_id = static_cast<uint32_t>(id);
    m_name = name.toStdString();
    accept();
}

// ---------------------------------------------------------------------------

CNamesMissingDialog::CNamesMissingDialog(QWidget* parent) : QDialog(parent) {
    // Nothing is stored here: the caller reads the state of dontShow once the dialog is closed.
    setObjectName(ObjectName(IDD_NAMES_MISSING));
    setWindowTitle(kNamesMissingCaption);
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(kNamesMissingText, this);
    text->setWordWrap(true);
    layout->addWidget(text);
    dontShow = new QCheckBox("Don't show this message again", this);
    dontShow->setObjectName(ObjectName(IDC_DONT_SHOW_AGAIN));
    layout->addWidget(dontShow);
    auto* ok = MakeOkButton(this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    setMinimumWidth(400);
}

}  // namespace traceview
