#pragma once

#include "device/csearchdevicethread.h"
#include "device/devicebatch.h"
#include "device/devicesession.h"
#include "device/devicetable.h"
#include "device/ipchange.h"
#include "device/loginrunner.h"
#include "device/sdkscope.h"
#include "device/tablevariant.h"
#include "netsdk/netsdk.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

/// Where a run of a tab area is set up, once for the window and for tallowctl: the SDK scope, the
/// table with its run log and history, the search, the login batch, the run batch and the
/// address-change step, and the Config.ini values a run starts with. No widgets: a tab binds its
/// widgets to it (DeviceTabController), a tallowctl command creates one (CtlCommand::workbench()).
///
/// Threads: every call on the thread that made it (the GUI thread in the window), except the
/// address-change step, which runs on the batch's threads.
class DeviceWorkbench : public QObject
{
    Q_OBJECT
public:
    /// Opens the SDK (connect time-out 2000 ms, one try) and the table with the area's run log.
    explicit DeviceWorkbench(TabKind kind, QObject *parent = nullptr);
    /// cancel(), then waits for the search, the runs and the logins as they go, logs out every listed
    /// device and closes the SDK.
    ~DeviceWorkbench() override;
    /// Asks everything to stop without waiting: the runs of the batch, a re-login, the hand logins.
    void cancel();

    DeviceTable *table() const { return m_table.get(); }
    const TableVariant &variant() const { return m_table->variant(); }
    /// The area's device-batch engine: its runs go through it, one at a time.
    DeviceBatch *batch() const { return m_batch.get(); }
    CSearchDeviceThread *searchThread() const { return m_search.get(); }
    /// Logins of the Add dialog, which may outlive it.
    LoginRunner *loginRunner() const { return m_runner.get(); }

    /// Clears the table (logging devices out) and starts a search; false while one is still under way.
    bool startSearch();
    /// Appends a row for a search answer; the row, or -1 when the area does not list the device.
    int addSearchAnswer(const SDK_CONFIG_NET_COMMON_V2 &answer);
    /// The search has delivered its last answer.
    void searchEnded() { m_searching = false; }
    bool searching() const { return m_searching; }

    /// Appends a device logged in by hand (status "Login Success") and returns its row; -1 when the
    /// table already holds MaxRows rows.
    /// `typed` is what was typed in the dialog, kept beside the record for the row's re-login.
    int addLoggedIn(const DEV_INFO &record, DeviceSession session,
                    const std::optional<DeviceStore::Credentials> &typed = std::nullopt);
    /// Whether a re-login may start now: none under way and no run going on.
    bool reLoginAllowed() const { return !m_loginBatch->isActive() && !m_batch->isActive(); }
    bool reLoginBusy() const { return m_loginBatch->isActive(); }
    /// Logs the row in again with the user and password of `credentials`, in the background; the row
    /// shows "Login Success" with version and build date, or the login error text. False when it did
    /// not start (see reLoginAllowed(), or the row is gone).
    /// `typed`, when given, is what the operator typed: it is kept with the row and the login uses it
    /// in full, whatever the record's fields can hold.
    bool reLogin(int row, const DEV_INFO &credentials,
                 const std::optional<DeviceStore::Credentials> &typed = std::nullopt);

    /// The address change of a run starting now over the rows of `generation`: ModifyIP and
    /// StartIndex as Config.ini holds them at this moment, the step bound to this table. `always`:
    /// on whatever ModifyIP says (a command that is nothing but the change).
    IpChange::RunSetup addressChange(quint64 generation, bool always = false) const;
    /// The same for the rows shown now.
    IpChange::RunSetup addressChange(bool always = false) const
    {
        return addressChange(m_table->generation(), always);
    }
    /// Why a run may not change addresses now (the change on with a StartIndex outside 1..254), as
    /// the message for the operator; empty when it may.
    QString addressChangeProblem(bool always = false) const { return addressChange(always).problem(); }
    /// One address change of the row of the rows of `generation` (see IpChange::modifyIP), with the
    /// StartIndex Config.ini holds now and no run password; any thread.
    int modifyIP(quint64 generation, int row, int nType) const;
    /// How the address change finds this computer's MAC (set before any change).
    void setStationMacLookup(std::function<QString()> lookup) { m_stationMac = std::move(lookup); }

    static constexpr int MaxRows = 256;

signals:
    /// A re-login has ended (ok = logged in).
    void reLoginFinished(int row, bool ok);

private:
    IpChange::Sdk ipSdk() const;

    // Declared in the order they may end, the last first: each waits for its own threads as it
    // goes, the runs before the rows they work on, the rows (logging out) before the SDK closes.
    SdkScope m_sdk;
    std::unique_ptr<DeviceTable> m_table;
    std::unique_ptr<CSearchDeviceThread> m_search; ///< cannot be cut short: bounded by the search time
    std::unique_ptr<LoginRunner> m_runner;
    DeviceBatch::Ptr m_loginBatch;
    DeviceBatch::Ptr m_batch;
    bool m_searching = false;
    std::function<QString()> m_stationMac;
};
