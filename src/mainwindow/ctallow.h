#pragma once

#include <QWidget>

#include <memory>

namespace Ui
{
class CTallowClass;
}
class CDialogTitle;
class DeviceTab;
class FactoryRecords;
class QAction;
class QTabWidget;
class SetOEMID;
class UpgradeLogoWidget;
class UpgradeWidget;

/// The single top-level window: frameless, its own title bar, and the three work tabs (logo,
/// firmware upgrade, OEMID). Quitting goes only through the title bar's close button and a question.
/// The tab shown at start is built with the window, each other tab when it is first shown.
class CTallow : public QWidget
{
    Q_OBJECT
public:
    explicit CTallow(QWidget *parent = nullptr, Qt::WindowFlags flags = {});
    ~CTallow() override;

    CDialogTitle *titleBar() const { return m_titleBar; }
    QTabWidget *tabWidget() const;
    /// The work tab at index (0 logo, 1 firmware, 2 OEMID), built now if it has not been shown yet;
    /// null outside 0..2. Each page of tabWidget() holds its tab.
    DeviceTab *tab(int index);
    QString applicationDir() const { return m_appDir; }
    /// "About Tallow" (F1, and the title bar's context menu): the version and where files live.
    QAction *aboutAction() const { return m_about; }

public slots:
    void onClose();
    void showAbout();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    bool confirmQuit();
    void centreOnScreen();

    Ui::CTallowClass *ui;
    QString m_appDir;
    CDialogTitle *m_titleBar = nullptr;
    QAction *m_about = nullptr;
    /// The one factory-record tree of the process, handed to every tab.
    std::shared_ptr<FactoryRecords> m_records;
    UpgradeLogoWidget *m_logoTab = nullptr;
    UpgradeWidget *m_upgradeTab = nullptr;
    SetOEMID *m_oemidTab = nullptr;
    bool m_quitConfirmed = false;
};
