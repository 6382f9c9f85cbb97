/*
 * Extends the filter form into a dialog that edits one trigger in place: its filter, action,
 * scope, save folder and buffer percentage. The constructor enlarges the form, adds the controls
 * and fills them from the trigger. accept() checks the entries and writes them back to the same
 * object, which must therefore outlive the dialog.
 */
#include "triggerwizard.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSlider>

#include "prompts.h"
#include "traceview/dialog_ids.h"
#include "traceview/ids.h"

namespace traceview {

CTriggerWizard::CTriggerWizard(Kxsle_Trigger* trigger, QWidget* parent)
    : CFilterForm(&trigger->narrowCondition, true, parent), m_trigger(trigger) {
    // The base shows the trigger's filter; the window grows for the
    // trigger's own controls, placed around the setup group.
    const QRect g = m_group->geometry();
    // The added controls are placed relative to the setup group's edges, so they follow if the
    // base form moves or resizes that group.
    const int L = g.left(), T = g.top(), R = g.right(), B = g.bottom();
    const QSize size(width() + kWizardGrowWidth, height() + kWizardGrowHeight);
    setMinimumSize(size);
    resize(size);
    // OK and Cancel go below the trigger type.
    for (QPushButton* b : {m_ok, m_cancel}) b->move(b->x() + kWizardGrowWidth, b->y() + kWizardGrowHeight);

    // Takes edges instead of a size: 150, B + 20, 250, B + 40 gives a control 100 wide and 20
    // high.
    auto place = [](QWidget* w, int l, int t, int r, int b) { w->setGeometry(l, t, r - l, b - t); };
    auto* type = new QGroupBox(kTriggerTypeGroup, this);
    place(type, L, B, R, B + 120);
    // The group box is a sibling of the buttons inside it, not their parent, so it must lie behind
    // them to leave them visible and clickable.
    type->lower();
    global = new QCheckBox(kGlobalTrigger, this);
    place(global, 150, B + 20, 250, B + 40);
    start = new QRadioButton(kStartTrigger, this);
    start->setObjectName(ObjectName(IDC_START_STOP_TRIGGER));
    place(start, 8, B + 20, 150, B + 40);
    stop = new QRadioButton(kStopTrigger, this);
    stop->setObjectName(ObjectName(IDC_START_STOP_TRIGGER));
    place(stop, 8, B + 40, 150, B + 60);
    save = new QRadioButton(kSaveTrigger, this);
    save->setObjectName(ObjectName(IDC_SAVE_TRIGGER));
    place(save, 8, B + 60, 150, B + 80);
    // The radio buttons are a group of their own, apart from the setup's.
    auto* actions = new QButtonGroup(this);
    for (QRadioButton* r : {start, stop, save}) actions->addButton(r);
    pathLabel = new QLabel(kPathLabel, this);
    place(pathLabel, 150, B + 50, 500, B + 70);
    path = new QLineEdit(QString::fromStdString(trigger->saveOnPath), this);
    place(path, 150, B + 70, 500, B + 90);
    browse = new QPushButton(kBrowseText, this);
    browse->setObjectName(ObjectName(IDC_BROWSE_PATH));
    place(browse, 501, B + 70, 530, B + 90);
    auto* explanation = new QLabel(kPercentExplanation, this);
    explanation->setWordWrap(true);
    place(explanation, R + 5, T + 100, R + 235, T + 200);
    percent = new QSlider(Qt::Horizontal, this);
    percent->setObjectName(ObjectName(IDC_PERCENT_SLIDER));
    // The range comes before the value, because a slider's default maximum of 99 would cut 100
    // down to 99.
    percent->setRange(0, 100);
    percent->setTickPosition(QSlider::NoTicks);
    percent->setValue(trigger->bufferPercent);
    place(percent, R + 5, T + 200, R + 185, T + 230);
    auto* scale = new QLabel(kPercentScale, this);
    scale->setAlignment(Qt::AlignHCenter);
    place(scale, R + 1, T + 230, R + 210, T + 250);
    percentNumber = new QLineEdit(QString::number(trigger->bufferPercent), this);
    percentNumber->setObjectName(ObjectName(IDC_PERCENT_NUMBER));
    percentNumber->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), percentNumber));
    place(percentNumber, R + 185, T + 200, R + 210, T + 220);
    auto* sign = new QLabel("%", this);
    place(sign, R + 211, T + 203, R + 230, T + 220);
    for (QWidget* w : std::initializer_list<QWidget*>{type, global, start, stop, save, pathLabel, path, browse,
                                                      explanation, scale, percentNumber, sign}) {
        w->setFont(font());
        w->show();
    }
    percent->show();

    // The trigger's action and scope.
    QRadioButton* action = trigger->option == 0 ? start : trigger->option == 2 ? save : stop;
    action->setChecked(true);
    global->setChecked(trigger->isGlobal != 0);
    // setChecked() does not emit clicked, so the path controls need this direct call to match the
    // initial action.
    EnablePath(save->isChecked());
    setWindowTitle(kTriggerWizardCaption);

    connect(start, &QRadioButton::clicked, this, [this] { EnablePath(false); });
    connect(stop, &QRadioButton::clicked, this, [this] { EnablePath(false); });
    connect(save, &QRadioButton::clicked, this, [this] { EnablePath(true); });
    connect(browse, &QPushButton::clicked, this, &CTriggerWizard::OnBrowse);
    // The number field follows the slider, whose own value is what accept() stores.
    connect(percent, &QSlider::valueChanged, this, [this](int v) { percentNumber->setText(QString::number(v)); });
}

void CTriggerWizard::EnablePath(bool on) {
    pathLabel->setEnabled(on);
    path->setEnabled(on);
    browse->setEnabled(on);
}

// An empty result means no folder was chosen, and the path already entered stays.
void CTriggerWizard::OnBrowse() {
    const QString folder = Prompts().ChooseFolder(this, kBrowseTitle);
    if (!folder.isEmpty()) path->setText(folder);
}

// The filter is checked before the trigger's own entries, and a failed check returns without
// closing the dialog. A trigger needs a filter, and a save trigger also needs a path.
void CTriggerWizard::accept() {
    if (Validate() != 1) return;
    if (!m_trigger->narrowCondition) {
        Prompts().Show(this, QMessageBox::Warning, kValidationCaption, kNoFilterText);
        return;
    }
    m_trigger->option = start->isChecked() ? 0 : stop->isChecked() ? 1 : 2;
    if (m_trigger->option == 2) {
        if (path->text().isEmpty()) {
            Prompts().Show(this, QMessageBox::Warning, kValidationCaption, kNoPathText);
            return;
        }
        m_trigger->saveOnPath = path->text().toStdString();
    } else {
        // Start and stop triggers keep no path, so text left in the disabled field is not stored.
        m_trigger->saveOnPath.clear();
    }
    m_trigger->bufferPercent = percent->value();
    m_trigger->isGlobal = global->isChecked() ? 1 : 0;
    QDialog::accept();
}

}  // namespace traceview
