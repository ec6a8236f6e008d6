// The bar at the top of the window: the mode picker in the middle and the
// language button at the right edge.
#pragma once

#include <QWidget>

class ConvertModel;
class LanguageButton;
class QButtonGroup;

// A segmented control with one checkable segment per mode, named "Chế độ".
// Arrow keys move between segments and select them, like a radio group.
class ModePicker : public QWidget {
    Q_OBJECT

public:
    explicit ModePicker(ConvertModel& model, QWidget* parent = nullptr);

    // As wide as allowed, 360, so the segments share the room evenly.
    QSize sizeHint() const override;

private:
    void sync();
    void retranslate();

    ConvertModel& model_;
    QButtonGroup* group_;
};

class ModeBar : public QWidget {
    Q_OBJECT

public:
    explicit ModeBar(ConvertModel& model, QWidget* parent = nullptr);

private:
    ModePicker* picker_;
    LanguageButton* language_;
};
