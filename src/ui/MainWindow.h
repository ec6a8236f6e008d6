// The application's only window: the mode bar, the file area and the options
// panel, the menu bar, and the message alert.
//
// It holds the parts together and nothing else; each part reads
// ConvertModel itself. Other parts of the program add to it through two
// places: a slot above everything for a banner, and the Help menu, which
// stays hidden until it has an item.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QUrl>

class ConvertModel;
class FileArea;
class FilePanels;
class MessageAlert;
class ModeBar;
class OptionsPanel;
class QVBoxLayout;

class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // `panels`, when given, is installed into the model for "Thêm file…"
    // and the folder panel, and used for "Thêm thư mục…"; not owned.
    explicit MainWindow(ConvertModel& model, FilePanels* panels = nullptr,
                        QWidget* parent = nullptr);

    // Files handed to the program from outside: added as a drop would add
    // them, one addition per location.
    void addFromOutside(const QList<QUrl>& urls);

    // Puts a widget in the banner slot above the mode bar, replacing an
    // earlier one; the window owns it. A hidden banner takes no room.
    void setBanner(QWidget* banner);
    QMenu* helpMenu() const { return help_; }
    FileArea* fileArea() const { return fileArea_; }
    MessageAlert* alert() const { return alert_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void retranslate();
    void addFolder();

    ConvertModel& model_;
    FilePanels* panels_;
    QVBoxLayout* bannerSlot_;
    ModeBar* modeBar_;
    FileArea* fileArea_;
    OptionsPanel* options_;
    MessageAlert* alert_;

    QMenu* file_ = nullptr;
    QMenu* settings_ = nullptr;
    QMenu* help_ = nullptr;
    QAction* addFiles_ = nullptr;
    QAction* addFolder_ = nullptr;
    QAction* quit_ = nullptr;
};
