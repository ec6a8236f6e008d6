// The options panel: what it shows for stored options, and what the user's
// picks write into the model.
#include "OptionsPanel.h"

#include "ConvertModel.h"
#include "FilePanels.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "SizeLimitPicker.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QInputDialog>
#include <QLabel>
#include <QRadioButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Stands in for the folder and file panels and answers at once, inside the call. With a folder
// set, the callback runs before chooseFolder returns; with none set it is never called, which is
// how a cancelled panel looks to the model. File requests are ignored, since the options panel
// tests need none.
class FakePanels : public FilePanels {
public:
    std::optional<QUrl> folder;
    // Counts every request, cancelled ones included, so a test can tell that a pick really asked
    // for a folder.
    int folderPanels = 0;
    void chooseFiles(std::function<void(const QList<QUrl>&)>) override {}
    void chooseFolder(const QString&, std::function<void(const QUrl&)> chosen) override {
        ++folderPanels;
        if (folder)
            chosen(*folder);
    }
};

// Picks an entry the way a keyboard user does, so the combo box reports it
// as the user's choice.
void pick(QComboBox* combo, int index) {
    combo->setFocus();
    // Home brings the box to entry 0, so that index presses of Down land on the wanted entry
    // wherever the box stood. Each entry passed on the way is reported as a choice too: picking 2
    // from entry 0 reports 1, then 2. Use click() where those passing choices would spoil the
    // result.
    QTest::keyClick(combo, Qt::Key_Home);
    for (int i = 0; i < index; ++i)
        QTest::keyClick(combo, Qt::Key_Down);
}

// Picks an entry the way a mouse user does: one pick, whatever lies between.
void click(QComboBox* combo, int index) {
    // QComboBox emits activated only for choices made by the user, not for setCurrentIndex, so the
    // signal has to be sent by hand after the index is set.
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

// Texts in display order, so comparing the lists checks the order and the number of entries as
// well as the wording.
QStringList entries(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << combo->itemText(i);
    return out;
}

}  // namespace

// Drives a real panel on a real model over a store in memory, with only the folder panel faked.
// Tests act either on the widgets or on the model and then check the other side, and the store as
// well where saving matters. Slots ending in _data supply the rows for the slot of the same name.
class TestOptionsPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<MemorySettingsStore> store_;
    // The model works on *store_ and the panel on *model_. Members are destroyed in reverse order
    // of declaration, so keeping store, model, panel in this order lets each one go before what it
    // refers to.
    std::unique_ptr<ConvertModel> model_;
    std::unique_ptr<OptionsPanel> panel_;
    FakePanels panels_;

    // A panel on a store holding the given values.
    void make(const QVariantMap& stored = {}) {
        // Taken down from the top: assigning store_ below destroys the old store, and by then no
        // old model or panel may still refer to it.
        panel_.reset();
        model_.reset();
        store_ = std::make_unique<MemorySettingsStore>();
        // The values go in before the model exists, so it meets them as settings left by an
        // earlier run, not as changes made while it is running.
        for (auto it = stored.cbegin(); it != stored.cend(); ++it)
            store_->setValue(it.key(), it.value());
        model_ = std::make_unique<ConvertModel>(*store_);
        // Clears the folder and the count left by the previous panel. The object is assigned in
        // place, so its address stays valid for the model.
        panels_ = FakePanels();
        model_->setPanels(&panels_);
        panel_ = std::make_unique<OptionsPanel>(*model_);
        panel_->resize(270, 600);
        // isVisible() is true only when the whole chain of parents is shown, so without this every
        // visibility check would see false. A failing QVERIFY here returns from make() only; the
        // calling test carries on.
        panel_->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel_.get()));
    }

    // Searches the whole panel by object name. A missing child ends the run through qFatal, so
    // callers may use the result without a null check. For a name that occurs in several sections,
    // such as sizeLimitPicker, search inside the section instead.
    template <typename T>
    T* find(const QString& name) const {
        T* child = panel_->findChild<T*>(name);
        if (!child)
            qFatal("no child %s", qPrintable(name));
        return child;
    }

private Q_SLOTS:
    // Runs once, before the first test. Whatever goes through the shared store during the run
    // stays in memory; it is separate from store_, which is made anew for each test.
    void initTestCase() { SettingsStore::setShared(std::make_unique<MemorySettingsStore>()); }

    // Runs before every test and every data row. Setting the language again matters because
    // headers() switches to English, while the other tests expect Vietnamese texts. A test that
    // needs stored values calls make() again and replaces this panel.
    void init() {
        Lang::shared().setChoice(AppLanguage::vi);
        make();
    }

    // The store is empty here, so these are the defaults: JPG at 85%, original size, metadata
    // stripped, output beside the source file, and image mode.
    void freshSettings() {
        QCOMPARE(find<QComboBox>(QStringLiteral("formatPicker"))->currentText(),
                 QStringLiteral("JPG"));
        QCOMPARE(
            entries(find<QComboBox>(QStringLiteral("formatPicker"))),
            (QStringList{QStringLiteral("JPG"), QStringLiteral("PNG"), QStringLiteral("HEIC")}));
        QCOMPARE(find<QLabel>(QStringLiteral("qualityLabel"))->text(),
                 QStringLiteral("Chất lượng: 85%"));
        QCOMPARE(find<QComboBox>(QStringLiteral("sizePicker"))->currentText(),
                 QStringLiteral("Giữ nguyên"));
        QVERIFY(find<QCheckBox>(QStringLiteral("stripMetadata"))->isChecked());
        auto* output = find<QComboBox>(QStringLiteral("outputPicker"));
        QCOMPARE(output->currentIndex(), 0);
        QCOMPARE(entries(output),
                 (QStringList{QStringLiteral("Cạnh file gốc"), QStringLiteral("Chọn thư mục…")}));
        QVERIFY(find<QWidget>(QStringLiteral("imageOptions"))->isVisible());
        QVERIFY(!find<QWidget>(QStringLiteral("pdfOptions"))->isVisible());
        QVERIFY(!find<QWidget>(QStringLiteral("videoOptions"))->isVisible());
    }

    // The number is used both as the entry in the combo box and as the index into
    // allCases<ImageFormat>(), so the two orders must agree.
    void qualityOnlyForLossyFormats_data() {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("shown");
        QTest::newRow("JPG") << 0 << true;
        QTest::newRow("PNG") << 1 << false;
        QTest::newRow("HEIC") << 2 << true;
    }

    void qualityOnlyForLossyFormats() {
        QFETCH(int, format);
        QFETCH(bool, shown);
        // Differs from the default of 85%, so a format change that reset the quality would be
        // noticed. The HEIC row passes through PNG on its way, which also shows that the value
        // survives while its controls are hidden.
        model_->setImageQuality(0.6);
        pick(find<QComboBox>(QStringLiteral("formatPicker")), format);
        QCOMPARE(model_->imageFormat(), allCases<ImageFormat>()[format]);
        QCOMPARE(find<QWidget>(QStringLiteral("qualityGroup"))->isVisible(), shown);
        QCOMPARE(model_->imageQuality(), 0.6);
        if (shown) {
            QCOMPARE(find<QLabel>(QStringLiteral("qualityLabel"))->text(),
                     QStringLiteral("Chất lượng: 60%"));
        }
    }

    // The label shows the stored number as it is, not clamped to the slider's range, and drops the
    // fraction: 0.999 gives 99.9, shown as 99. Not-a-number becomes 0, and 1e300 stops at the
    // largest 64-bit integer. Both need handling before the conversion, since casting such a
    // double to an integer is undefined in C++.
    void storedQuality_data() {
        QTest::addColumn<double>("quality");
        QTest::addColumn<QString>("label");
        QTest::newRow("0.7") << 0.7 << "Chất lượng: 70%";
        QTest::newRow("0.85") << 0.85 << "Chất lượng: 85%";
        QTest::newRow("0.999 truncates") << 0.999 << "Chất lượng: 99%";
        QTest::newRow("out of range") << 3.0 << "Chất lượng: 300%";
        QTest::newRow("not a number") << std::nan("") << "Chất lượng: 0%";
        QTest::newRow("huge") << 1e300 << "Chất lượng: 9223372036854775807%";
    }

    void storedQuality() {
        QFETCH(double, quality);
        QFETCH(QString, label);
        make({{QStringLiteral("imageQuality"), quality}});
        QCOMPARE(find<QLabel>(QStringLiteral("qualityLabel"))->text(), label);
        // Showing a value never writes it back.
        const double kept = store_->value(QStringLiteral("imageQuality")).toDouble();
        // NaN is not equal to itself, so that row needs the isnan test to count as unchanged.
        QVERIFY(kept == quality || (std::isnan(kept) && std::isnan(quality)));
    }

    // From 0.3 to 1.0 in steps of 0.05, written as the slider moves.
    void sliderRangeAndSteps() {
        make({{QStringLiteral("imageQuality"), 0.7}});
        auto* slider = find<QSlider>(QStringLiteral("qualitySlider"));
        // triggerAction moves the slider as a user's key press would. One single step is 0.05, so
        // 0.7 becomes 0.75.
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(model_->imageQuality(), 0.75);
        QCOMPARE(find<QLabel>(QStringLiteral("qualityLabel"))->text(),
                 QStringLiteral("Chất lượng: 75%"));
        slider->triggerAction(QAbstractSlider::SliderToMinimum);
        QCOMPARE(model_->imageQuality(), 0.3);
        // A step beyond either end leaves the value where it is: 0.3 here, and 1.0 after the
        // maximum below.
        slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QCOMPARE(model_->imageQuality(), 0.3);
        slider->triggerAction(QAbstractSlider::SliderToMaximum);
        QCOMPARE(model_->imageQuality(), 1.0);
        slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(model_->imageQuality(), 1.0);
        QCOMPARE(store_->value(QStringLiteral("imageQuality")).toDouble(), 1.0);
    }

    // The selected column is the combo box index, where -1 means no entry is selected. A stored
    // 1000 matches no entry and is neither rounded to a neighbour nor given an entry of its own,
    // unlike a typed size limit.
    void sizePicker_data() {
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<int>("selected");
        QTest::newRow("no limit") << qint64(0) << 0;
        QTest::newRow("4K") << qint64(3840) << 1;
        QTest::newRow("Zalo") << qint64(1600) << 3;
        QTest::newRow("800") << qint64(800) << 5;
        QTest::newRow("no entry") << qint64(1000) << -1;
        QTest::newRow("negative") << qint64(-5) << -1;
    }

    void sizePicker() {
        QFETCH(qint64, stored);
        QFETCH(int, selected);
        make({{QStringLiteral("imageMaxPixel"), stored}});
        auto* size = find<QComboBox>(QStringLiteral("sizePicker"));
        QCOMPARE(
            entries(size),
            (QStringList{QStringLiteral("Giữ nguyên"), QStringLiteral("Cạnh dài 3840 px (4K)"),
                         QStringLiteral("Cạnh dài 2048 px"),
                         QStringLiteral("Cạnh dài 1600 px (gửi Zalo)"),
                         QStringLiteral("Cạnh dài 1280 px"), QStringLiteral("Cạnh dài 800 px")}));
        QCOMPARE(size->currentIndex(), selected);
        // Showing a value that has no entry must not replace it in the store.
        QCOMPARE(store_->value(QStringLiteral("imageMaxPixel")).toLongLong(), stored);

        // Also works from -1: Home selects entry 0, and two presses of Down reach 2048. The
        // entries passed are choices too, so the last one has to be what remains in the model and
        // the store.
        pick(size, 2);
        QCOMPARE(model_->imageMaxPixel(), 2048);
        QCOMPARE(store_->value(QStringLiteral("imageMaxPixel")).toLongLong(), 2048);
    }

    // Each mode's limit: its entries, the entry of what is stored (a limit
    // typed earlier gets one of its own, in size order), and a pick written
    // to the store under the mode's key.
    void sizeLimitPicker_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("key");
        QTest::addColumn<qint64>("stored");
        QTest::addColumn<QList<qint64>>("shown");
        QTest::addColumn<int>("selected");
        // These lists leave out the closing "Khác…", which the test adds itself. 0 means no limit
        // and comes first. Units are decimal, so 1 MB is 1'000'000 bytes.
        const QList<qint64> images{0, 100'000, 200'000, 500'000, 1'000'000, 2'000'000, 5'000'000};
        const QList<qint64> pdfs{0, 1'000'000, 2'000'000, 5'000'000, 10'000'000, 20'000'000};
        const QList<qint64> videos{0, 10'000'000, 25'000'000, 50'000'000, 100'000'000, 500'000'000};
        QTest::newRow("image, none") << Mode::image << "imageOptions"
                                     << "imageMaxBytes" << qint64(0) << images << 0;
        QTest::newRow("image, 1 MB") << Mode::image << "imageOptions"
                                     << "imageMaxBytes" << qint64(1'000'000) << images << 4;
        // 300'000 falls between 200'000 and 500'000, so it gets index 3 and the larger sizes move
        // down by one.
        QTest::newRow("image, typed 300 kB")
            << Mode::image << "imageOptions"
            << "imageMaxBytes" << qint64(300'000)
            << QList<qint64>{0, 100'000, 200'000, 300'000, 500'000, 1'000'000, 2'000'000, 5'000'000}
            << 3;
        // A negative limit counts as none: entry 0 is selected and no entry is added.
        QTest::newRow("image, negative") << Mode::image << "imageOptions"
                                         << "imageMaxBytes" << qint64(-7) << images << 0;
        QTest::newRow("pdf, 5 MB") << Mode::pdf << "pdfOptions"
                                   << "pdfMaxBytes" << qint64(5'000'000) << pdfs << 3;
        // Larger than every fixed size, so it comes last before "Khác…", at index 6.
        QTest::newRow("video, typed 1 GB")
            << Mode::video << "videoOptions"
            << "videoMaxBytes" << qint64(1'000'000'000)
            << QList<qint64>{0,           10'000'000,  25'000'000,   50'000'000,
                             100'000'000, 500'000'000, 1'000'000'000}
            << 6;
    }

    void sizeLimitPicker() {
        QFETCH(Mode, mode);
        QFETCH(QString, section);
        QFETCH(QString, key);
        QFETCH(qint64, stored);
        QFETCH(QList<qint64>, shown);
        QFETCH(int, selected);
        make({{key, stored}});
        // The picker belongs to its mode's section, which is hidden in other modes, so the mode
        // must be set before visibility is checked.
        model_->setMode(mode);
        // Each mode's section has a picker with this same object name, so the search starts at the
        // section.
        auto* limit =
            find<QWidget>(section)->findChild<QComboBox*>(QStringLiteral("sizeLimitPicker"));
        QVERIFY(limit && limit->isVisible());
        QStringList expected;
        for (qint64 bytes : shown)
            expected << (bytes == 0 ? QStringLiteral("Không giới hạn") : formatBytes(bytes));
        expected << QStringLiteral("Khác…");
        QCOMPARE(entries(limit), expected);
        QCOMPARE(limit->currentIndex(), selected);
        QCOMPARE(limit->accessibleName(), QStringLiteral("Giới hạn dung lượng"));

        // Home passes through "no limit" before Down reaches entry 1. In every row the typed size
        // sorts after entry 1, so shown[1] is right whether or not the typed entry is still listed
        // by then.
        pick(limit, 1);
        QCOMPARE(model_->maxBytes(mode), shown[1]);
        QCOMPARE(store_->value(key).toLongLong(), shown[1]);
        // The store held only this mode's key, so a limit other than 0 in another mode would mean
        // the pick was written to the wrong place.
        for (Mode other : allCases<Mode>()) {
            if (other != mode)
                QCOMPARE(model_->maxBytes(other), 0);
        }
        pick(limit, 0);
        QCOMPARE(model_->maxBytes(mode), 0);
        QCOMPARE(store_->value(key).toLongLong(), 0);
    }

    // "Khác…" asks for megabytes: an answer becomes the limit and an entry
    // of its own; a question closed without one changes nothing.
    void sizeLimitOther() {
        make({{QStringLiteral("imageMaxBytes"), 200'000}});
        auto* section = find<QWidget>(QStringLiteral("imageOptions"));
        auto* limit = section->findChild<QComboBox*>(QStringLiteral("sizeLimitPicker"));
        auto* picker = section->findChild<SizeLimitPicker*>();
        QVERIFY(picker);
        // "Khác…" is always the last entry; its index shifts when a typed size is added.
        const int other = limit->count() - 1;

        // pick() would not do here: stepping down the list would choose every size on the way and
        // overwrite the 200'000 this test expects to keep.
        click(limit, other);
        // The question opens without blocking, so the test goes on while it is up. QPointer turns
        // null if the dialog is deleted, so the variable never dangles between the two rounds.
        QPointer<QInputDialog> question = picker->question();
        QVERIFY(question && question->isVisible());
        // The box already shows the limit in force again, not "Khác…", while the question is still
        // open.
        QCOMPARE(limit->currentText(), formatBytes(200'000));
        question->reject();
        QCOMPARE(model_->maxBytes(Mode::image), 200'000);
        QCOMPARE(limit->currentText(), formatBytes(200'000));

        click(limit, other);
        question = picker->question();
        QVERIFY(question);
        // Megabytes are decimal: 0.75 × 1'000'000 gives 750'000 bytes. No fixed size matches, so
        // the answer adds an entry.
        question->setDoubleValue(0.75);
        question->accept();
        QCOMPARE(model_->maxBytes(Mode::image), 750'000);
        QCOMPARE(store_->value(QStringLiteral("imageMaxBytes")).toLongLong(), 750'000);
        QCOMPARE(limit->currentText(), formatBytes(750'000));
        QCOMPARE(limit->count(), 9);  // none, six sizes, the typed one, "Khác…"
    }

    // Zero, negative numbers and not-a-number all end up as 0, which means no limit.
    void sizeLimitFromMegabytes_data() {
        QTest::addColumn<double>("megabytes");
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("1.5") << 1.5 << qint64(1'500'000);
        QTest::newRow("0.01") << 0.01 << qint64(10'000);
        QTest::newRow("zero") << 0.0 << qint64(0);
        QTest::newRow("negative") << -2.0 << qint64(0);
        QTest::newRow("not a number") << std::nan("") << qint64(0);
    }

    void sizeLimitFromMegabytes() {
        QFETCH(double, megabytes);
        QFETCH(qint64, bytes);
        QCOMPARE(SizeLimitPicker::bytesFromMegabytes(megabytes), bytes);
    }

    // A split writes a file per page: no limit is offered for it.
    void noLimitForSplit() {
        // PDF mode has to come first: in a hidden section the picker would be invisible whatever
        // the action, and the split check would prove nothing.
        model_->setMode(Mode::pdf);
        auto* limit = find<QWidget>(QStringLiteral("pdfOptions"))
                          ->findChild<QComboBox*>(QStringLiteral("sizeLimitPicker"));
        QVERIFY(limit->isVisible());
        // The action is set on the model, not through a radio button, so the panel must follow the
        // model's changes.
        model_->setPdfAction(PDFAction::split);
        QVERIFY(!limit->isVisible());
        model_->setPdfAction(PDFAction::compress);
        QVERIFY(limit->isVisible());
    }

    void metadataToggle() {
        auto* strip = find<QCheckBox>(QStringLiteral("stripMetadata"));
        // The box starts checked, so one click turns stripping off.
        strip->click();
        QCOMPARE(model_->stripMetadata(), false);
        QCOMPARE(store_->value(QStringLiteral("stripMetadata")), QVariant(false));
        // Its text toggles it too.
        QTest::mouseClick(find<QLabel>(QStringLiteral("stripMetadataLabel")), Qt::LeftButton);
        QCOMPARE(model_->stripMetadata(), true);
        QVERIFY(strip->isChecked());
    }

    void outputFolder() {
        QTemporaryDir dir;
        // The panel answers with a folder that really exists. Its name matters, because the picker
        // shows the last part of the path.
        QDir(dir.path()).mkdir(QStringLiteral("Exports"));
        const QString exports = dir.filePath(QStringLiteral("Exports"));
        auto* output = find<QComboBox>(QStringLiteral("outputPicker"));

        // Cancelling the panel leaves "Cạnh file gốc" selected.
        pick(output, 1);
        QCOMPARE(panels_.folderPanels, 1);
        // The key press itself had moved the box to entry 1, so the panel has to put it back when
        // no folder arrives.
        QCOMPARE(output->currentIndex(), 0);
        QCOMPARE(model_->outputFolderPath(), QString());

        panels_.folder = QUrl::fromLocalFile(exports);
        pick(output, 1);
        QCOMPARE(panels_.folderPanels, 2);
        QCOMPARE(model_->outputFolderPath(), exports);
        QCOMPARE(output->currentIndex(), 1);
        QCOMPARE(output->itemText(1), QStringLiteral("Exports"));

        // Going back to entry 0 clears the path; an empty path means output beside the source
        // file. Entry 1 then loses the folder's name and offers the choice again.
        pick(output, 0);
        QCOMPARE(model_->outputFolderPath(), QString());
        QCOMPARE(output->currentIndex(), 0);
        QCOMPARE(output->itemText(1), QStringLiteral("Chọn thư mục…"));
    }

    void pdfActions() {
        model_->setMode(Mode::pdf);
        QVERIFY(find<QWidget>(QStringLiteral("pdfOptions"))->isVisible());
        QVERIFY(!find<QWidget>(QStringLiteral("imageOptions"))->isVisible());
        auto* section = find<QWidget>(QStringLiteral("pdfOptions"));
        // findChildren follows the order of the children, so the indexes below are merge, split,
        // compress.
        const QList<QRadioButton*> radios = section->findChildren<QRadioButton*>();
        QCOMPARE(radios.size(), 3);
        QCOMPARE(radios[0]->text(), QStringLiteral("Gộp thành 1 file"));
        QVERIFY(radios[0]->isChecked());
        auto* caption = section->findChild<QLabel*>(QStringLiteral("caption"));
        QVERIFY(caption->text().startsWith(QStringLiteral("Gộp các file theo thứ tự")));

        radios[2]->click();
        QCOMPARE(model_->pdfAction(), PDFAction::compress);
        QCOMPARE(caption->text(),
                 QStringLiteral("Giảm chất lượng ảnh trong PDF để file nhẹ hơn. Hợp "
                                "với PDF scan, PDF nhiều ảnh."));
        radios[1]->click();
        // The action is stored as this Vietnamese text, not as a number, so changing the text
        // changes the format of the saved setting.
        QCOMPARE(store_->value(QStringLiteral("pdfAction")),
                 QVariant(QStringLiteral("Tách từng trang")));
        QCOMPARE(caption->text(),
                 QStringLiteral("Mỗi trang thành một file PDF, lưu trong thư mục mới."));
    }

    void videoQualities() {
        model_->setMode(Mode::video);
        auto* section = find<QWidget>(QStringLiteral("videoOptions"));
        QVERIFY(section->isVisible());
        const QList<QRadioButton*> radios = section->findChildren<QRadioButton*>();
        QCOMPARE(radios.size(), 4);
        QVERIFY(radios[1]->isChecked());  // 1080p by default
        // The last of the four buttons is the smallest size, 540p. As with the PDF action, the
        // stored value is a Vietnamese text.
        radios[3]->click();
        QCOMPARE(model_->videoQuality(), VideoQuality::p540);
        QCOMPARE(store_->value(QStringLiteral("videoQuality")),
                 QVariant(QStringLiteral("Nén tối đa (540p)")));
    }

    // "PDF" and "Video" are never translated; "Ảnh" and "Lưu vào" are.
    void headers_data() {
        QTest::addColumn<AppLanguage>("language");
        QTest::newRow("vi") << AppLanguage::vi;
        QTest::newRow("en") << AppLanguage::en;
    }

    void headers() {
        QFETCH(AppLanguage, language);
        // The panel was already built in Vietnamese by init(), so the English row checks that
        // existing widgets change their texts when the language does.
        Lang::shared().setChoice(language);
        QCOMPARE(find<QGroupBox>(QStringLiteral("pdfOptions"))->title(), QStringLiteral("PDF"));
        QCOMPARE(find<QGroupBox>(QStringLiteral("videoOptions"))->title(), QStringLiteral("Video"));
        QCOMPARE(find<QGroupBox>(QStringLiteral("imageOptions"))->title(),
                 language == AppLanguage::vi ? QStringLiteral("Ảnh") : QStringLiteral("Image"));
        QCOMPARE(find<QGroupBox>(QStringLiteral("outputOptions"))->title(), L("Lưu vào"));
        QCOMPARE(
            find<QWidget>(QStringLiteral("pdfOptions"))->findChildren<QRadioButton*>()[1]->text(),
            title(PDFAction::split));
        // Entry 3 is the 1600 px one. L() takes the Vietnamese text as its key and gives the text
        // for the current language.
        QCOMPARE(find<QComboBox>(QStringLiteral("sizePicker"))->itemText(3),
                 L("Cạnh dài %d px (gửi Zalo)", 1600));
        auto* limit = find<QWidget>(QStringLiteral("imageOptions"))
                          ->findChild<QComboBox*>(QStringLiteral("sizeLimitPicker"));
        // Written out for both languages: comparing with L() would only show that the panel uses
        // the same lookup, not that the English text is there.
        QCOMPARE(limit->itemText(0), language == AppLanguage::vi ? QStringLiteral("Không giới hạn")
                                                                 : QStringLiteral("No limit"));
        QCOMPARE(limit->accessibleName(), language == AppLanguage::vi
                                              ? QStringLiteral("Giới hạn dung lượng")
                                              : QStringLiteral("Size limit"));
    }
};

// Supplies main() with the QApplication that widgets need. The class with Q_OBJECT is declared in
// this .cpp file, so the moc output is included after it, where the full class is known.
QTEST_MAIN(TestOptionsPanel)
#include "TestOptionsPanel.moc"
