#pragma once

#include "device/devicetableactions.h"
#include "device/deviceworkbench.h"
#include "netsdk/netsdk.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

class QAbstractButton;
class QTableView;
class QWidget;

/// The widget side of a tab's DeviceWorkbench: binds the tab's table view and its Search and Select
/// buttons to the workbench, shows the Add and re-login dialogs and hands their results to it. The
/// behaviour lives in the workbench, once for the window and tallowctl.
class DeviceTabController : public QObject
{
    Q_OBJECT
public:
    /// Opens the tab's workbench (SDK scope, table, search, batches).
    DeviceTabController(TabKind kind, QWidget *tab);
    /// cancel(); the workbench then waits for its work as it goes.
    ~DeviceTabController() override;
    /// Asks everything the tab runs to stop, without waiting: the runs of the batch, a re-login, a
    /// reset or reboot, the Add dialog's logins. A tab calls it first as it goes, so that its own
    /// members and then this controller only wait for work that is already ending.
    void cancel();

    DeviceWorkbench &workbench() const { return *m_bench; }
    DeviceTable *table() const { return m_bench->table(); }
    /// The tab's device-batch engine: its runs (upgrade, OEMID batch, logo make and burn, reset and
    /// reboot) go through it, one at a time.
    DeviceBatch *batch() const { return m_bench->batch(); }
    /// Shows the table's model in `view` with the tab's widths and view settings.
    static void attachView(const DeviceTable &table, QTableView *view);
    /// Makes Tab visit `widgets` in this order: the order they are read in on the tab.
    static void setTabOrder(std::initializer_list<QWidget *> widgets);
    CSearchDeviceThread *searchThread() const { return m_bench->searchThread(); }
    const TableVariant &variant() const { return m_bench->variant(); }

    /// The table's context menu and keys (history, select failed, export, reset and reboot); null
    /// until bindWidgets() gets a view.
    DeviceTableActions *tableActions() const { return m_actions.get(); }
    /// The widgets the shared behaviour drives; the select button may be null.
    void bindWidgets(QTableView *view, QAbstractButton *searchButton, QAbstractButton *selectButton);

    /// Clears the table (logging devices out) and starts a search; false while one is still under way.
    bool startSearch();
    /// Appends a row for a search answer; the row, or -1 when the tab does not list the device.
    int fillDeviceTable(const SDK_CONFIG_NET_COMMON_V2 &answer);
    void stopSearch();
    bool searching() const { return m_bench->searching(); }

    void selectDevice();
    void reverse();
    bool selectAll() const { return m_selectAll; }

    /// Runs the login dialog for a device typed in by hand; on success appends its row (status
    /// "Login Success"), selects it and returns the row (the record in `added`); else -1.
    /// Nothing happens when the table already holds 256 rows.
    int addByHand(DEV_INFO *added = nullptr);
    /// Asks for new credentials for a listed device and logs it in again in the background (see
    /// DeviceWorkbench::reLogin). Refused (false), with a message saying why, while another re-login
    /// is under way or a run of the tab is going on; what was typed is offered again.
    bool reLogin(int row);
    /// Why a re-login may not start now (another one or a run of the tab is under way); empty when
    /// it may.
    QString reLoginRefusal() const;
    bool reLoginBusy() const { return m_bench->reLoginBusy(); }

    /// [UpgradeInfo] ModifyIP and StartIndex as Config.ini holds them now; a run reads them as it
    /// starts (DeviceWorkbench::addressChange()).
    bool modifyIpOn() const;
    int startIndex() const;
    /// Why a run may not change addresses now, as the message for the operator; empty when it may.
    QString addressChangeProblem() const { return m_bench->addressChangeProblem(); }
    /// The IP change of the row (see IpChange::modifyIP); any thread.
    int modifyIP(int nIndex, int nType);
    /// The same for a row of the rows of `generation`: nothing when a new search replaced them.
    int modifyIP(quint64 generation, int nIndex, int nType);
    /// How the IP change finds this computer's MAC (set once, before any change).
    void setStationMacLookup(std::function<QString()> lookup);

    static constexpr int MaxRows = DeviceWorkbench::MaxRows;

signals:
    /// A re-login has ended (ok = logged in); for the tab and for tests.
    void reLoginFinished(int row, bool ok);

private:
    QWidget *m_tab;
    std::unique_ptr<DeviceWorkbench> m_bench;
    std::unique_ptr<DeviceTableActions> m_actions; ///< made when a view is bound
    QPointer<QTableView> m_view;
    QPointer<QAbstractButton> m_searchButton;
    QPointer<QAbstractButton> m_selectButton;
    bool m_selectAll = false;
};
