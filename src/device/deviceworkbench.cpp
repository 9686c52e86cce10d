#include "device/deviceworkbench.h"

#include "app/configkeys.h"
#include "device/devicerecord.h"
#include "device/loginerrortext.h"
#include "device/runlog.h"
#include "device/stationmac.h"

#include <QCoreApplication>

DeviceWorkbench::DeviceWorkbench(TabKind kind, QObject *parent)
    : QObject(parent), m_table(std::make_unique<DeviceTable>(kind)),
      m_search(std::make_unique<CSearchDeviceThread>()), m_runner(std::make_unique<LoginRunner>()),
      m_loginBatch(DeviceBatch::create(*m_table)), m_batch(DeviceBatch::create(*m_table)),
      m_stationMac(&StationMac::lookUp)
{
    m_search->setSearchTime(5000);
    m_table->setRunLog(RunLog::forTab(kind));
}

DeviceWorkbench::~DeviceWorkbench()
{
    cancel();
}

void DeviceWorkbench::cancel()
{
    m_batch->cancel();
    m_loginBatch->cancel();
    m_runner->abandonAll();
}

bool DeviceWorkbench::startSearch()
{
    // Answers of a search still being delivered would land in the fresh table.
    if (m_searching || m_search->isRunning())
        return false;
    m_table->clear();
    m_searching = true;
    m_search->start(QThread::InheritPriority);
    return true;
}

int DeviceWorkbench::addSearchAnswer(const SDK_CONFIG_NET_COMMON_V2 &answer)
{
    const std::optional<RowFill> fill = fillFromSearch(variant(), answer, m_table->rowCount());
    return fill ? m_table->appendRow(*fill) : -1;
}

int DeviceWorkbench::addLoggedIn(const DEV_INFO &record, DeviceSession session,
                                 const std::optional<DeviceStore::Credentials> &typed)
{
    if (m_table->rowCount() >= MaxRows)
        return -1;
    const RowFill fill = fillFromLogin(variant(), record, m_table->rowCount(),
                                       QCoreApplication::translate("DeviceTable", "Login Success"));
    const int row = m_table->appendRow(fill, std::move(session));
    // What the record's fields cannot hold stays with the row for its re-login.
    if (typed)
        m_table->store().setCredentials(m_table->generation(), row, *typed);
    if (variant().checkable)
        m_table->setChecked(row, false);
    return row;
}

bool DeviceWorkbench::reLogin(int row, const DEV_INFO &credentials,
                              const std::optional<DeviceStore::Credentials> &typed)
{
    // A second re-login would race the first for the row's handle; a run holds the rows' records.
    if (!reLoginAllowed())
        return false;
    const quint64 generation = m_table->generation();
    DEV_INFO rec;
    const bool listed = m_table->updateDevice(generation, row, [&](DEV_INFO &r) {
        DeviceRecord::setFixedText(r.szUserName, DeviceRecord::fixedText(credentials.szUserName));
        DeviceRecord::setFixedText(r.szPsw, DeviceRecord::fixedText(credentials.szPsw));
        rec = r;
    });
    if (!listed || (typed && !m_table->store().setCredentials(generation, row, *typed)))
        return false;
    // The job owns the old session and ends it before logging in again.
    auto oldSession = std::make_shared<DeviceSession>(m_table->takeSession(generation, row));

    BatchPlan plan;
    plan.rows = {row};
    plan.options.marksRun = false;
    plan.options.byHand = true; // the operator's pick settles an address conflict for this row
    plan.job = [this, rec, typed, oldSession](BatchContext &ctx) {
        oldSession->reset();
        LoginRunner::Result r;
        r.record = rec;
        r.record.lLoginID = 0;
        if (typed) {
            r.user = typed->user;
            r.password = typed->password;
        }
        LoginRunner::login(r);
        const bool ok = r.session.loggedIn();
        const bool stored =
            ctx.rows().updateDevice(ctx.row(), [&](DEV_INFO &d) { d.NetDevInfo = r.record.NetDevInfo; });
        // Whatever comes back (a session stored meanwhile, or this one when the row went with a
        // new search) ends here.
        ctx.rows().giveSession(ctx.row(), std::move(r.session));
        if (stored) {
            if (ok) {
                const H264_DVR_DEVICEINFO &info = r.record.NetDevInfo;
                ctx.status(StatusOutcome::Success,
                           QCoreApplication::translate("DeviceTable", "Login Success"));
                ctx.value(Field::Version,
                          QString::fromLocal8Bit(DeviceRecord::fixedText(info.sSoftWareVersion).c_str()));
                ctx.value(Field::BuildDate,
                          DeviceRecord::buildDateText(info.BuildYear, info.BuildMonth, info.BuildDay));
            } else {
                ctx.status(StatusOutcome::Failure, loginErrorText(r.error));
            }
        }
        const int row = ctx.row();
        const bool reported = stored && ok;
        QMetaObject::invokeMethod(
            this, [this, row, reported] { emit reLoginFinished(row, reported); }, Qt::QueuedConnection);
    };
    return m_loginBatch->start(std::move(plan));
}

IpChange::Sdk DeviceWorkbench::ipSdk() const
{
    IpChange::Sdk sdk = IpChange::defaultSdk();
    if (m_stationMac)
        sdk.stationMac = m_stationMac;
    return sdk;
}

IpChange::RunSetup DeviceWorkbench::addressChange(quint64 generation, bool always) const
{
    return IpChange::runSetup(m_table->store(), generation, always || ConfigKeys::isOn(Key::ModifyIP),
                              ConfigKeys::startIndex(), ipSdk());
}

int DeviceWorkbench::modifyIP(quint64 generation, int row, int nType) const
{
    return IpChange::modifyIP(m_table->store(), generation, row, nType, ConfigKeys::startIndex(),
                              QByteArray(), ipSdk());
}
