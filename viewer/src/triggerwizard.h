#pragma once
// The trigger wizard: the filter wizard with a trigger's action, scope,
// records-after share and save folder. It edits the trigger it is given.
#include "filterform.h"
#include "tracecore.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSlider;

namespace traceview {

class CTriggerWizard : public CFilterForm {
    Q_OBJECT
public:
    CTriggerWizard(Kxsle_Trigger* trigger, QWidget* parent = nullptr);

    QCheckBox* global;
    QRadioButton* start;
    QRadioButton* stop;
    QRadioButton* save;
    QLabel* pathLabel;
    QLineEdit* path;
    QPushButton* browse;
    QSlider* percent;
    QLineEdit* percentNumber;

    void OnBrowse();

public Q_SLOTS:
    void accept() override;

private:
    void EnablePath(bool on);
    Kxsle_Trigger* m_trigger;
};

}  // namespace traceview
