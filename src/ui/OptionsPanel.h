// The column at the right of the window: the options of the current mode and,
// below them, where the output goes. The window disables it as a whole while a
// batch runs.
#pragma once

#include <QScrollArea>

class ConvertModel;
class ImageOptionsSection;
class OutputOptionsSection;
class PDFOptionsSection;
class VideoOptionsSection;

class OptionsPanel : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kWidth = 270;

    explicit OptionsPanel(ConvertModel& model, QWidget* parent = nullptr);

private:
    void showModeSection();

    ConvertModel& model_;
    ImageOptionsSection* image_;
    PDFOptionsSection* pdf_;
    VideoOptionsSection* video_;
    OutputOptionsSection* output_;
};
