/*
 * Builds a dialog that turns typed text or rows of controls into a filter. The order of m_rows is
 * the order of the criteria; Renumber derives each row's index, label, position and logic choices
 * from it. The row buttons call back into the dialog, which inserts or erases a row and then has
 * Grow fit the layout. OK goes through accept to Validate, which reads either the text or the rows
 * and writes the caller's holder only on success, so a validation message or Cancel leaves the
 * caller's filter as it was.
 */
#include "filterform.h"
#include "widgets.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <stdexcept>

#include "prompts.h"
#include "traceview/ids.h"
#include "tracetext/filter_messages.h"

namespace traceview {
namespace {

// Widths of a row's controls, left to right, from x = 8 one pixel apart.
constexpr int kWidths[10] = {12, 70, 45, 75, 77, 80, 45, 40, 40, 40};
constexpr int kHeights[10] = {24, 22, 22, 22, 22, 21, 22, 24, 24, 24};

}  // namespace

CRowClearButton::CRowClearButton(CCriteriaRow* row, QWidget* parent) : QPushButton("Clear", parent), m_row(row) {
    connect(this, &QPushButton::clicked, this, [this] { m_row->Reset(); });
}
CRowInsertButton::CRowInsertButton(CCriteriaRow* row, QWidget* parent) : QPushButton("Insert", parent), m_row(row) {
    connect(this, &QPushButton::clicked, this, [this] { m_row->dialog()->InsertElement(m_row->Index()); });
}
CRowDeleteButton::CRowDeleteButton(CCriteriaRow* row, QWidget* parent) : QPushButton("Delete", parent), m_row(row) {
    // DeleteElement destroys m_row while this click is still being handled, so nothing may touch
    // the row after the call.
    connect(this, &QPushButton::clicked, this, [this] {
        // The last remaining row stays.
        if (m_row->dialog()->RowCount() > 1) m_row->dialog()->DeleteElement(m_row->Index());
    });
}

// The controls are children of the dialog, since the row is no widget itself; it keeps plain
// pointers to them until its destructor. m_index must be set before FillLogic and Place, which
// both read it.
CCriteriaRow::CCriteriaRow(int index, bool eventAllowed, CFilterForm* dialog)
    : m_index(index), m_eventAllowed(eventAllowed), m_dialog(dialog) {
    label = new QLabel(dialog);
    logic = new QComboBox(dialog);
    open = new QComboBox(dialog);
    field = new QComboBox(dialog);
    operation = new QComboBox(dialog);
    value = new QLineEdit(dialog);
    close = new QComboBox(dialog);
    clearButton = new CRowClearButton(this, dialog);
    insertButton = new CRowInsertButton(this, dialog);
    deleteButton = new CRowDeleteButton(this, dialog);
    label->setObjectName(ObjectName(0xFFFF));
    // The item position equals the number of brackets: SetCriterion uses the count as the index,
    // and GetCriterion gets it back as the text length.
    open->addItems({"", "(", "((", "(((", "(((("});
    close->addItems({"", ")", "))", ")))", "))))"});
    // SetCriterion selects by field code minus 1, so the items must keep the order of the codes,
    // counted from 1. The same holds for the operations.
    field->addItems({"APPID", "DN", "CLID", "MESSAGE"});
    if (eventAllowed) field->addItem("EVENT");
    operation->addItems({"EQUAL", "BEGINS", "HAS", "IN"});
    FillLogic();
    label->setText(QString::number(m_index + 1));
    Place();
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(logic), static_cast<QWidget*>(open),
                       static_cast<QWidget*>(field), static_cast<QWidget*>(operation), static_cast<QWidget*>(value),
                       static_cast<QWidget*>(close), static_cast<QWidget*>(clearButton),
                       static_cast<QWidget*>(insertButton), static_cast<QWidget*>(deleteButton)}) {
        w->setFont(dialog->font());
        // Qt does not show a child that is added to an already visible dialog, so rows added later
        // need this.
        w->show();
    }
    Reset();
}

CCriteriaRow::~CCriteriaRow() {
    // A row may go from inside one of its own buttons' click: the controls
    // are hidden now and deleted once the click has returned.
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(logic), static_cast<QWidget*>(open),
                       static_cast<QWidget*>(field), static_cast<QWidget*>(operation), static_cast<QWidget*>(value),
                       static_cast<QWidget*>(close), static_cast<QWidget*>(clearButton),
                       static_cast<QWidget*>(insertButton), static_cast<QWidget*>(deleteButton)}) {
        w->hide();
        // Without a parent the controls are no longer among the dialog's children, so the Grow
        // that follows a deletion passes them by.
        w->setParent(nullptr);
        w->deleteLater();
    }
}

// The first row has no criterion before it to join, so it offers negation only. In both lists an
// odd position means NOT, and in the longer one positions 2 and 3 mean OR; SetCriterion counts on
// this.
void CCriteriaRow::FillLogic() {
    logic->clear();
    if (m_index == 0)
        logic->addItems({"", "NOT"});
    else
        logic->addItems({"AND", "AND NOT", "OR", "OR NOT"});
}

// Each control starts one pixel after the previous one ends: the label at 8, logic at 8 + 12 + 1 =
// 21, the open brackets at 21 + 70 + 1 = 92. The dialog's column headings carry these x values as
// literals, so a changed width means changing them too.
void CCriteriaRow::Place() {
    QWidget* controls[10] = {label, logic, open, field, operation, value, close, clearButton, insertButton, deleteButton};
    int x = 8;
    const int y = CFilterForm::kRowTop + CFilterForm::kRowHeight * m_index;
    for (int i = 0; i < 10; ++i) {
        controls[i]->setGeometry(x, y, kWidths[i], kHeights[i]);
        x += kWidths[i] + 1;
    }
}

void CCriteriaRow::SetIndex(int index) {
    if (index == m_index) return;
    const int selected = logic->currentIndex();
    m_index = index;
    label->setText(QString::number(index + 1));
    Place();
    FillLogic();
    // The position is kept: "NOT" (1) of a first row becomes "AND NOT"; a
    // row that becomes the first with "OR" or "OR NOT" shows nothing.
    logic->setCurrentIndex(selected < logic->count() ? selected : -1);
}

void CCriteriaRow::Reset() {
    logic->setCurrentIndex(0);
    open->setCurrentIndex(0);
    field->setCurrentIndex(0);
    operation->setCurrentIndex(0);
    close->setCurrentIndex(0);
    value->clear();
}

void CCriteriaRow::Enable(bool on) {
    for (QWidget* w : {static_cast<QWidget*>(logic), static_cast<QWidget*>(open), static_cast<QWidget*>(field),
                       static_cast<QWidget*>(operation), static_cast<QWidget*>(value), static_cast<QWidget*>(close),
                       static_cast<QWidget*>(clearButton), static_cast<QWidget*>(insertButton),
                       static_cast<QWidget*>(deleteButton)})
        w->setEnabled(on);
}

filter::narrow::CCriterion CCriteriaRow::GetCriterion() const {
    filter::narrow::CCriterion c;
    const QString logicText = logic->currentText();
    c.negate = logicText.contains("NOT") ? 1 : 0;
    // Matching by substring works for both lists: "NOT" contains neither "OR" nor "AND", so a
    // first row gets kOpNone, as does a row whose logic shows nothing. "OR NOT" gives negate 1 and
    // kOpOr.
    c.connector = logicText.contains("OR") ? filter::kOpOr : logicText.contains("AND") ? filter::kOpAnd : filter::kOpNone;
    c.openBrackets = static_cast<int32_t>(open->currentText().size());
    // The field and operation codes of the lists' texts, as the lexer reads them.
    const std::string fieldText = field->currentText().toStdString();
    switch (filter::narrow::NextToken(fieldText, 0).token) {
        case filter::kTokenAppId: c.field = filter::kFieldAppId; break;
        case filter::kTokenDn: c.field = filter::kFieldDn; break;
        case filter::kTokenClid: c.field = filter::kFieldClid; break;
        case filter::kTokenMessage: c.field = filter::kFieldMessage; break;
        case filter::kTokenEvent: c.field = filter::kFieldEvent; break;
        default: c.field = 0;
    }
    const std::string opText = operation->currentText().toStdString();
    switch (filter::narrow::NextToken(opText, 0).token) {
        case filter::kTokenEqual: c.relation = filter::kRelEqual; break;
        case filter::kTokenBegins: c.relation = filter::kRelBegins; break;
        case filter::kTokenHas: c.relation = filter::kRelHas; break;
        case filter::kTokenIn: c.relation = filter::kRelIn; break;
        default: c.relation = filter::kOpNone;
    }
    c.value = value->text().toStdString();
    c.closeBrackets = static_cast<int32_t>(close->currentText().size());
    return c;
}

void CCriteriaRow::SetCriterion(const filter::narrow::CCriterion& c) {
    // The negation gives position 0 or 1, and OR adds 2: a negated OR criterion in a later row
    // gives 1 + 2 = 3, "OR NOT". The first row drops the connector, as its list has only two
    // items.
    logic->setCurrentIndex((c.negate ? 1 : 0) + (c.connector == filter::kOpOr && m_index != 0 ? 2 : 0));
    open->setCurrentIndex(c.openBrackets);
    field->setCurrentIndex(c.field - 1);
    operation->setCurrentIndex(c.relation - 1);
    value->setText(QString::fromStdString(c.value));
    close->setCurrentIndex(c.closeBrackets);
}

// ---------------------------------------------------------------------------

CFilterForm::CFilterForm(tracereader::FilterPtr* holder, bool eventAllowed, QWidget* parent)
    : QDialog(parent), m_eventAllowed(eventAllowed), m_holder(holder) {
    setObjectName(ObjectName(IDD_FILTER_WIZARD));
    setWindowTitle(kFilterWizardCaption);
    m_group = new QGroupBox("Select filter creation type", this);
    m_group->setObjectName(ObjectName(IDC_SETUP_GROUP));
    m_group->setGeometry(4, 4, 692, 148);
    m_manual = new QRadioButton("Manual filter setup", this);
    m_manual->setObjectName(ObjectName(IDC_MANUAL_SETUP));
    m_manual->setGeometry(12, 20, 220, 20);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(ObjectName(IDC_MANUAL_TEXT));
    m_text->setGeometry(12, 42, 676, 36);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_wizard = new QRadioButton("Wizard", this);
    m_wizard->setObjectName(ObjectName(IDC_WIZARD_SETUP));
    m_wizard->setGeometry(12, 80, 220, 20);
    const std::pair<const char*, int> headings[] = {{"Logic", 21}, {"(", 92},     {"Field", 138},
                                                    {"Operation", 214}, {"Value", 292}, {")", 373}};
    for (const auto& [text, x] : headings) {
        auto* l = new QLabel(text, this);
        l->setObjectName(ObjectName(0xFFFF));
        l->setGeometry(x, 100, 70, 18);
    }
    m_add = new QPushButton("AddCriteria", this);
    m_add->setObjectName(ObjectName(IDC_ADD_CRITERIA));
    m_add->setGeometry(560, 120, 100, 24);
    m_ok = MakeOkButton(this);
    m_ok->setGeometry(520, 162, 80, 26);
    m_cancel = MakeCancelButton(this);
    m_cancel->setGeometry(608, 162, 80, 26);
    resize(700, 196);
    setMinimumSize(700, 196);

    connect(m_manual, &QRadioButton::clicked, this, &CFilterForm::OnManualSetup);
    connect(m_wizard, &QRadioButton::clicked, this, &CFilterForm::OnWizardSetup);
    connect(m_add, &QPushButton::clicked, this, &CFilterForm::AddCriteria);
    connect(m_ok, &QPushButton::clicked, this, &CFilterForm::accept);
    connect(m_cancel, &QPushButton::clicked, this, &CFilterForm::reject);

    // What the caller's filter is decides the setup shown.
    m_text->setPlainText(m_manualText);
    const tracereader::FilterPtr& f = *m_holder;
    if (!f || f->IsManual()) {
        m_rows.push_back(std::make_unique<CCriteriaRow>(0, m_eventAllowed, this));
        OnManualSetup();
        if (f) m_text->setPlainText(QString::fromStdString(f->GetText()));
    } else {
        // The cast relies on a filter that isn't manual being a CWizardFilter.
        const filter::narrow::Criteria criteria = static_cast<const filter::narrow::CWizardFilter&>(*f).GetCriteria();
        if (criteria.empty()) return;  // neither setup until the user picks one
        // Grow comes before the rows are made. With three criteria it adds 48, and the group's
        // bottom edge goes from 152 to 200; a third row made earlier, at y = 168, would count as
        // lying below the group and be moved as well.
        Grow(kRowHeight * (static_cast<int>(criteria.size()) - 1));
        for (std::size_t i = 0; i < criteria.size(); ++i) {
            m_rows.push_back(std::make_unique<CCriteriaRow>(static_cast<int>(i), m_eventAllowed, this));
            m_rows.back()->SetCriterion(criteria[i]);
        }
        OnWizardSetup();
    }
}

// The rows are members, so they go before QWidget's destructor deletes the remaining children;
// ~CCriteriaRow thus still finds its controls alive.
CFilterForm::~CFilterForm() = default;

CCriteriaRow* CFilterForm::RowAt(int index) {
    for (auto& row : m_rows)
        if (row->Index() == index) return row.get();
    return nullptr;
}

// Goes back to a single row, reset and disabled, so criteria entered before are lost. Deleting
// from the end through DeleteElement also shrinks the dialog by one row height each time.
void CFilterForm::OnManualSetup() {
    m_manual->setChecked(true);
    m_wizard->setChecked(false);
    m_text->setEnabled(true);
    m_add->setEnabled(false);
    while (m_rows.size() > 1) DeleteElement(static_cast<int>(m_rows.size()) - 1);
    if (m_rows.empty()) m_rows.push_back(std::make_unique<CCriteriaRow>(0, m_eventAllowed, this));
    m_rows.front()->Reset();
    m_rows.front()->Enable(false);
}

void CFilterForm::OnWizardSetup() {
    m_manual->setChecked(false);
    m_wizard->setChecked(true);
    m_text->setEnabled(false);
    m_text->clear();
    m_add->setEnabled(true);
    if (m_rows.empty()) m_rows.push_back(std::make_unique<CCriteriaRow>(0, m_eventAllowed, this));
    // Enabling the first row is enough: OnManualSetup, which disables it, leaves no others, and
    // new rows start enabled.
    m_rows.front()->Enable(true);
}

// With n rows before it, the new row stands at y = 120 + 24 * n, still above the group's bottom
// edge at 128 + 24 * n, so Grow moves only what lies under the group.
void CFilterForm::AddCriteria() {
    m_rows.push_back(std::make_unique<CCriteriaRow>(static_cast<int>(m_rows.size()), m_eventAllowed, this));
    Grow(kRowHeight);
}

void CFilterForm::Renumber() {
    int i = 0;
    for (auto& row : m_rows) row->SetIndex(i++);
}

void CFilterForm::InsertElement(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_rows.size())
        throw std::logic_error("Wrong parameter passed to CFilterForm::InsertElement");
    auto at = std::next(m_rows.begin(), index);
    // The new row is made where the one it displaces stands; renumbering
    // moves the rows after it down.
    m_rows.insert(at, std::make_unique<CCriteriaRow>(index, m_eventAllowed, this));
    // Until this runs, the new row and the one it displaced have the same index, so RowAt is
    // ambiguous in between. With three rows and an insertion at 1, the old rows 1 and 2 become 2
    // and 3.
    Renumber();
    Grow(kRowHeight);
}

void CFilterForm::DeleteElement(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= m_rows.size())
        throw std::logic_error("Wrong parameter passed to CFilterForm::DeleteElement");
    m_rows.erase(std::next(m_rows.begin(), index));
    Renumber();
    Grow(-kRowHeight);
}

void CFilterForm::Grow(int d) {
    if (d == 0) return;
    const QRect group = m_group->geometry();
    // One more than QRect::bottom(), which is y + height - 1; at the start this is 4 + 148 = 152.
    const int groupBottom = group.y() + group.height();
    for (QObject* o : children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == m_group || w == m_add || w->isWindow()) continue;
        if (w->y() >= groupBottom && w->x() <= group.right()) w->move(w->x(), w->y() + d);
    }
    // The button lies inside the group, so the loop's test would not move it; shifting it by d
    // keeps it beside the last row.
    m_add->move(m_add->x(), m_add->y() + d);
    m_group->resize(group.width(), group.height() + d);
    const QSize size(width(), height() + d);
    // The minimum goes first: when shrinking, resize would otherwise be held at the old minimum
    // height.
    setMinimumSize(size);
    resize(size);
    update();
}

int CFilterForm::Validate() {
    m_manualText = m_text->toPlainText();
    if (m_manual->isChecked()) {
        const std::string text = m_manualText.toStdString();
        if (text.empty()) {
            m_holder->reset();
            return 1;
        }
        std::string message;
        tracereader::FilterPtr f = tracetext::CompileFilter(text, m_eventAllowed, message);
        if (!f) {
            Prompts().Show(this, QMessageBox::Warning, kValidationCaption, QString::fromStdString(message));
            return 0;
        }
        *m_holder = f;
        return 1;
    }
    // Declared outside the try so that the CUnknownSymbol handler can pass the text on with the
    // error; it is still empty if BuildText itself throws.
    std::string built;
    try {
        int balance = 0;
        filter::narrow::Criteria criteria;
        for (auto& row : m_rows) {
            const filter::narrow::CCriterion c = row->GetCriterion();
            balance += c.openBrackets - c.closeBrackets;
            // Caught at the row where it happens: one closing bracket in the first row gives -1
            // and is reported with index 0. Brackets left open show only at the end and are put
            // down to the last row: "((" and then ")" leaves 1.
            if (balance < 0) throw filter::CBracketsMismatch{row->Index()};
            criteria.push_back(c);
        }
        if (balance != 0) throw filter::CBracketsMismatch{m_rows.empty() ? 0 : m_rows.back()->Index()};
        built = filter::narrow::CWizardFilter::BuildText(criteria);
        *m_holder = boost::make_shared<filter::narrow::CWizardFilter>(criteria);
        return 1;
    } catch (const filter::CBracketsMismatch& e) {
        Prompts().Show(this, QMessageBox::Warning, kValidationCaption,
                       QString::fromStdString(tracetext::FilterErrorText(e, tracetext::FilterSetup::Wizard)));
    } catch (const filter::CUnexpectedIdentifier& e) {
        Prompts().Show(this, QMessageBox::Warning, kValidationCaption,
                       QString::fromStdString(tracetext::FilterErrorText(e)));
    } catch (const filter::CUnknownSymbol& e) {
        Prompts().Show(this, QMessageBox::Warning, kValidationCaption,
                       QString::fromStdString(tracetext::FilterErrorText(e, built)));
    }
    return 0;
}

void CFilterForm::accept() {
    if (Validate() == 1) QDialog::accept();
}

}  // namespace traceview
