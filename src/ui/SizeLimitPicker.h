// "Giới hạn dung lượng": the largest size an output of a mode may have, as a
// label above a picker. The entries are "Không giới hạn", the mode's usual
// limits, a limit the user typed earlier when it is none of those, and
// "Khác…", which asks for a number of megabytes.
//
// Like the other sections it keeps no value of its own: it shows what
// `read` returns whenever sync() is called (the section calls it on the
// model's signal) and hands every pick to `write`. The question of "Khác…"
// is a window-modal dialog opened without a nested event loop; closing it
// without an answer changes nothing.
#pragma once

#include <QInputDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QComboBox;
class QLabel;

class SizeLimitPicker : public QWidget {
    Q_OBJECT

public:
    // `choices` are the mode's usual limits in bytes, smallest first.
    SizeLimitPicker(QList<qint64> choices, std::function<qint64()> read,
                    std::function<void(qint64)> write, QWidget* parent = nullptr);

    // Shows the limit `read` returns (0: none).
    void sync();

    QComboBox* picker() const { return picker_; }
    // The open question of "Khác…", if any.
    QInputDialog* question() const { return question_; }

    // The bytes of a number of megabytes typed into the question (decimal
    // megabytes, as the sizes are shown); 0 for no positive number.
    static qint64 bytesFromMegabytes(double megabytes);

private:
    void retranslate();
    void picked(int index);
    void askForLimit();

    QList<qint64> choices_;
    std::function<qint64()> read_;
    std::function<void(qint64)> write_;
    QLabel* label_;
    QComboBox* picker_;
    QPointer<QInputDialog> question_;
};
