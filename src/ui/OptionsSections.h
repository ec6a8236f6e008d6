// The sections of the options panel: one per mode, and where output goes.
// Each reads ConvertModel on every change and writes user choices straight
// into it; none keeps a value of its own.
#pragma once

#include <QGroupBox>
#include <QStringList>

class ConvertModel;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;
class SizeLimitPicker;

// Image mode, header "Ảnh": format, quality (lossy formats only), long-edge
// limit, metadata, size limit.
class ImageOptionsSection : public QGroupBox {
    Q_OBJECT

public:
    explicit ImageOptionsSection(ConvertModel& model, QWidget* parent = nullptr);

    // The quality slider's value is the percentage its label shows, so a
    // screen reader reads 85, not a step number; it moves in steps of 5.
    static constexpr int kMinPercent = 30;
    static constexpr int kMaxPercent = 100;
    static constexpr int kPercentStep = 5;
    // The long-edge limits offered, 0 first (no limit).
    static QList<qint64> sizeChoices();
    static QString sizeTitle(qint64 pixels);
    static qint64 qualityPercent(double quality);
    static QString qualityLabel(double quality);
    // The size limits offered, in bytes.
    static QList<qint64> limitChoices();

private:
    void sync();
    void retranslate();

    ConvertModel& model_;
    QLabel* formatLabel_;
    QComboBox* format_;
    QWidget* qualityGroup_;
    QLabel* quality_;
    QSlider* slider_;
    QLabel* qualityHint_;
    QLabel* sizeLabel_;
    QComboBox* size_;
    QCheckBox* strip_;
    QLabel* stripLabel_;  // wraps, which a check box's own text cannot
    SizeLimitPicker* limit_;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// A section with a radio group and a caption under it: the base of the PDF
// and video sections, whose headers are fixed texts.
class RadioSection : public QGroupBox {
    Q_OBJECT

public:
    RadioSection(const QString& header, int choices, QWidget* parent);

protected:
    virtual QString groupName() const = 0;
    virtual QString choiceTitle(int choice) const = 0;
    virtual int current() const = 0;
    virtual void choose(int choice) = 0;
    virtual QString caption() const = 0;
    // Reads the model again; the subclasses call it on their signals.
    void sync();
    // Puts `widget` under the caption.
    void addBelow(QWidget* widget);

private:
    QLabel* name_;
    QWidget* radios_;
    QButtonGroup* group_;
    QLabel* caption_;
};

// PDF mode: the action, and the size limit of a merge or a compress.
class PDFOptionsSection : public RadioSection {
    Q_OBJECT

public:
    explicit PDFOptionsSection(ConvertModel& model, QWidget* parent = nullptr);
    static QString description(int action);
    // The size limits offered, in bytes.
    static QList<qint64> limitChoices();

protected:
    QString groupName() const override;
    QString choiceTitle(int choice) const override;
    int current() const override;
    void choose(int choice) override;
    QString caption() const override;

private:
    void showLimit();

    ConvertModel& model_;
    SizeLimitPicker* limit_;
};

// Video mode: the size preset and the size limit.
class VideoOptionsSection : public RadioSection {
    Q_OBJECT

public:
    explicit VideoOptionsSection(ConvertModel& model, QWidget* parent = nullptr);
    // The size limits offered, in bytes.
    static QList<qint64> limitChoices();

protected:
    QString groupName() const override;
    QString choiceTitle(int choice) const override;
    int current() const override;
    void choose(int choice) override;
    QString caption() const override;

private:
    ConvertModel& model_;
    SizeLimitPicker* limit_;
};

// "Lưu vào": next to each source, or one chosen folder.
class OutputOptionsSection : public QGroupBox {
    Q_OBJECT

public:
    explicit OutputOptionsSection(ConvertModel& model, QWidget* parent = nullptr);

private:
    void sync();
    void picked(int index);

    ConvertModel& model_;
    QComboBox* place_;
    QLabel* note_;
};
