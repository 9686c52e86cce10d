// Every face that changes addresses (the firmware and logo tabs, tallowctl upgrade, logo burn, oemid
// and ip) with ModifyIP on, against one SDK device and one ONVIF camera whose password the 12-byte
// record field cannot hold: every device moves, and every login (the camera's inside the change and
// the run's own afterwards) takes the run's password whole.

#include "configini.h"
#include "devsimfleet.h"
#include "logotestutil.h"
#include "testzip.h"

#include "app/cmessagebox.h"
#include "app/configkeys.h"
#include "device/devicetabcontroller.h"
#include "device/devicetable.h"
#include "device/statusoutcome.h"
#include "logo/logorun.h"
#include "logo/upgradelogowidget.h"
#include "netsdk/netsdk.h"
#include "upgrade/upgraderun.h"
#include "upgrade/upgradewidget.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace
{

const QString kHardware = QStringLiteral("HI3516EV300-IPC");
const QString kSdkDevice = QStringLiteral("127.0.190.10"), kCamera = QStringLiteral("127.0.190.11");
const QString kSdkMac = QStringLiteral("00:12:34:90:00:10"), kCameraMac = QStringLiteral("00:12:34:90:00:11");
// StartIndex 40: rows 0 and 1 move to .40 and .41.
const QString kSdkMoved = QStringLiteral("127.0.190.40"), kCameraMoved = QStringLiteral("127.0.190.41");
constexpr int kPort = 36700, kSearchPort = 36701, kOnvifPort = 36702, kDiscoveryPort = 36703;

QJsonObject device(const QString &ip, const QString &mac, const QString &password, bool onvif)
{
    QJsonObject d{
        {QStringLiteral("ip"), ip},
        {QStringLiteral("mac"), mac},
        {QStringLiteral("serial"), QStringLiteral("wbserial%1").arg(ip.section(QLatin1Char('.'), 3))},
        {QStringLiteral("hardware"), kHardware},
        {QStringLiteral("password"), password},
        {QStringLiteral("gateway"), QStringLiteral("127.0.190.1")},
        {QStringLiteral("upgradeMs"), 200},
        {QStringLiteral("deviceType"), 4}};
    if (onvif) {
        d.insert(QStringLiteral("protocol"), QStringLiteral("onvif"));
        d.insert(QStringLiteral("rebootMs"), 300);
    }
    return d;
}

} // namespace

class AddressChangeE2E : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyFaceMovesWithTheWholePassword_data();
    void everyFaceMovesWithTheWholePassword();

private:
    bool startFleet(const QString &password);
    /// Runs the face; the final text and outcome ("success", "failure", "unsupported") of each
    /// device by its old address.
    bool runTab(const QString &face, const QString &password, QMap<QString, QPair<QString, QString>> *out);
    bool runCtl(const QString &face, const QString &password, QMap<QString, QPair<QString, QString>> *out);
    QString makePackage();
    QString makeBoot();

    QByteArray m_ctlErr;    ///< what tallowctl said on stderr, for a failure's message
    QTemporaryDir m_appDir; ///< a copy of tallowctl with its own Config.ini, run log and records
    QString m_ctl;
    std::unique_ptr<QTemporaryDir> m_tmp;
    std::unique_ptr<DevsimFleet> m_fleet;
};

void AddressChangeE2E::initTestCase()
{
    QVERIFY(m_appDir.isValid());
    m_ctl = m_appDir.filePath(QStringLiteral("tallowctl"));
    QVERIFY(QFile::copy(QStringLiteral(TALLOWCTL), m_ctl));
    QVERIFY(QFile::setPermissions(m_ctl, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The simulated cameras answer discovery on ports of this test's own.
    qputenv("TALLOW_NETSDK_ONVIF_PORT", QByteArray::number(kDiscoveryPort));
}

void AddressChangeE2E::init()
{
    m_ctlErr.clear();
    m_tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(m_tmp->isValid());
    QVERIFY(useConfigIni(m_tmp->filePath(QStringLiteral("Config.ini")),
                         "[UpgradeInfo]\r\nModifyIP=1\r\nStartIndex=40\r\nStartSpacingMs=0\r\nVerify=0\r\n"));
    CMessageBox::resetTestHooks();
    CMessageBox::setAnswerProvider([](CMessageBox &) { return 0; });
}

void AddressChangeE2E::cleanup()
{
    m_fleet.reset();
    ConfigKeys::setConfigPath(QString());
    CMessageBox::resetTestHooks();
}

bool AddressChangeE2E::startFleet(const QString &password)
{
    m_fleet = std::make_unique<DevsimFleet>();
    const QJsonArray devices{device(kSdkDevice, kSdkMac, password, false),
                             device(kCamera, kCameraMac, password, true)};
    if (!m_fleet->start(devices, kPort, kSearchPort, -1,
                        {QStringLiteral("--onvif-port"), QString::number(kOnvifPort),
                         QStringLiteral("--discovery-port"), QString::number(kDiscoveryPort)})) {
        qWarning("%s", qPrintable(m_fleet->error()));
        return false;
    }
    H264_DVR_SetSearchPort(quint16(kSearchPort));
    return true;
}

QString AddressChangeE2E::makePackage()
{
    const QString path = m_tmp->filePath(QStringLiteral("firmware.bin"));
    return testzip::writePackage(path.toStdString(), kHardware.toStdString(), 16 * 1024) ? path : QString();
}

QString AddressChangeE2E::makeBoot()
{
    const QString boot = m_tmp->filePath(QStringLiteral("boot.jpg"));
    return logotest::writeFile(boot, logotest::makeJpeg(800, 600)) ? boot : QString();
}

namespace
{

QString outcomeName(StatusOutcome o)
{
    switch (o) {
    case StatusOutcome::Success:
        return QStringLiteral("success");
    case StatusOutcome::Failure:
        return QStringLiteral("failure");
    case StatusOutcome::Unsupported:
        return QStringLiteral("unsupported");
    case StatusOutcome::Halted:
        return QStringLiteral("halted");
    case StatusOutcome::Neutral:
        break;
    }
    return QStringLiteral("neutral");
}

bool ended(StatusOutcome o)
{
    return o == StatusOutcome::Success || o == StatusOutcome::Failure || o == StatusOutcome::Unsupported;
}

/// Searches, ticks every row and waits for both devices to be listed.
bool searchAll(DeviceTabController *core, QPushButton *searchButton)
{
    searchButton->click();
    return QTest::qWaitFor([core] { return !core->searching(); }, 20000) && core->table()->rowCount() == 2;
}

} // namespace

bool AddressChangeE2E::runTab(const QString &face, const QString &password,
                              QMap<QString, QPair<QString, QString>> *out)
{
    // The tab goes as the window would drop it: through QWidget, waiting for its run and logging out.
    std::unique_ptr<QWidget> owner;
    DeviceTab *tab = nullptr;
    const bool firmware = face == QLatin1String("firmware tab");
    if (firmware) {
        auto *widget = new UpgradeWidget;
        widget->setDataDirectory(m_tmp->path());
        owner.reset(widget);
        tab = widget;
    } else {
        auto *widget = new UpgradeLogoWidget;
        widget->setDataDirectory(m_tmp->path());
        owner.reset(widget);
        tab = widget;
    }
    tab->show();
    DeviceTabController *core = tab->tabController();
    DeviceTable *table = core->table();
    if (!searchAll(core, tab->findChild<QPushButton *>(QStringLiteral("SearchButton"))))
        return false;
    // The addresses as found, before the run moves them.
    QStringList found;
    for (int r = 0; r < 2; ++r) {
        table->setChecked(r, true);
        found << table->model()->index(r, 1).data().toString();
    }
    tab->findChild<QLineEdit *>(QStringLiteral("lineEditPassword"))->setText(password);
    bool done = false;
    if (firmware) {
        auto *widget = static_cast<UpgradeWidget *>(tab);
        tab->findChild<QLineEdit *>(QStringLiteral("lineEditFileName"))->setText(makePackage());
        tab->findChild<QPushButton *>(QStringLiteral("upgradeBtn"))->click();
        done = QTest::qWaitFor(
            [widget, table] {
                return !widget->inspecting() && !widget->upgradeRun()->isActive() &&
                       ended(table->statusOutcome(0)) && ended(table->statusOutcome(1));
            },
            120000);
    } else {
        auto *widget = static_cast<UpgradeLogoWidget *>(tab);
        tab->findChild<QLineEdit *>(QStringLiteral("lineEditBoot"))->setText(makeBoot());
        tab->findChild<QPushButton *>(QStringLiteral("btnModify"))->click();
        done = QTest::qWaitFor(
            [widget] {
                const auto run = widget->currentRun();
                return run && !widget->running() && run->done() == run->total();
            },
            120000);
    }
    table->flushPending();
    const int status = table->variant().statusColumn;
    for (int r = 0; r < 2; ++r)
        out->insert(found.value(r), {table->model()->index(r, status).data().toString().trimmed(),
                                     outcomeName(table->statusOutcome(r))});
    return done;
}

bool AddressChangeE2E::runCtl(const QString &face, const QString &password,
                              QMap<QString, QPair<QString, QString>> *out)
{
    QStringList args;
    if (face == QLatin1String("tallowctl upgrade"))
        args << QStringLiteral("upgrade") << QStringLiteral("-p") << makePackage()
             << QStringLiteral("--verify") << QStringLiteral("0") << QStringLiteral("--spacing-ms")
             << QStringLiteral("0");
    else if (face == QLatin1String("tallowctl logo burn"))
        args << QStringLiteral("logo") << QStringLiteral("burn") << QStringLiteral("--logo-boot")
             << makeBoot() << QStringLiteral("--spacing-ms") << QStringLiteral("0");
    else if (face == QLatin1String("tallowctl oemid"))
        args << QStringLiteral("oemid") << QStringLiteral("--sync-time");
    else
        args << QStringLiteral("ip");
    if (face != QLatin1String("tallowctl ip"))
        args << QStringLiteral("--modify-ip") << QStringLiteral("1");
    args << QStringLiteral("--start-index") << QStringLiteral("40") << QStringLiteral("--json")
         << QStringLiteral("--search-time") << QStringLiteral("2000");
    // The password as a file of its UTF-8 bytes, without a line end.
    const QString passwordFile = m_tmp->filePath(QStringLiteral("password"));
    // Readable by its owner alone: tallowctl refuses a password file others may read.
    if (!logotest::writeFile(passwordFile, password.toUtf8()) ||
        !QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    args << QStringLiteral("--password-file") << passwordFile;

    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("TALLOW_NETSDK_SEARCH_PORT"), QString::number(kSearchPort));
    e.insert(QStringLiteral("TALLOW_NETSDK_SEARCH_SCOPE"), QStringLiteral("loopback"));
    e.insert(QStringLiteral("TALLOW_NETSDK_ONVIF_PORT"), QString::number(kDiscoveryPort));
    e.remove(QStringLiteral("TALLOW_PASSWORD"));
    p.setProcessEnvironment(e);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(m_ctl, args);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished(5000);
        return false;
    }
    QJsonObject summary;
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("summary"))
            summary = o;
    }
    m_ctlErr = p.readAllStandardError();
    if (summary.isEmpty()) {
        qWarning("no summary; stderr: %s", m_ctlErr.constData());
        return false;
    }
    // The summary names a moved device by its new address.
    const QMap<QString, QString> movedFrom{{kSdkMoved, kSdkDevice}, {kCameraMoved, kCamera}};
    for (const QJsonValue &v : summary.value(QStringLiteral("devices")).toArray()) {
        const QJsonObject d = v.toObject();
        const QString ip = d.value(QStringLiteral("ip")).toString();
        out->insert(movedFrom.value(ip, ip), {d.value(QStringLiteral("text")).toString().trimmed(),
                                              d.value(QStringLiteral("outcome")).toString()});
    }
    return true;
}

void AddressChangeE2E::everyFaceMovesWithTheWholePassword_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("password");
    // What each face ends with on the SDK device and on the camera.
    QTest::addColumn<QString>("sdkText");
    QTest::addColumn<QString>("cameraText");
    const QString upgraded = QStringLiteral("Upgrade Success");
    const QString notOverOnvif = QStringLiteral("Not supported over ONVIF");
    struct Face {
        const char *name;
        QString sdkText, cameraText; ///< empty: any text of a success
    } faces[] = {
        {"firmware tab", upgraded, upgraded},
        {"logo tab", upgraded, notOverOnvif},
        {"tallowctl upgrade", upgraded, upgraded},
        {"tallowctl logo burn", upgraded, notOverOnvif},
        {"tallowctl oemid", {}, {}},
        {"tallowctl ip", QStringLiteral("Address changed to %1").arg(kSdkMoved),
         QStringLiteral("Address changed to %1").arg(kCameraMoved)},
    };
    // Four Chinese characters are 12 UTF-8 bytes: the record's 12-byte field cannot hold them with
    // their end; 15 ASCII characters cannot fit either.
    const QList<QPair<const char *, QString>> passwords{{"密码密码", QStringLiteral("密码密码")},
                                                        {"15 ASCII", QStringLiteral("abcdefghijklmno")}};
    for (const Face &f : faces)
        for (const auto &[label, password] : passwords)
            QTest::addRow("%s, %s", f.name, label)
                << QString::fromLatin1(f.name) << password << f.sdkText << f.cameraText;
}

void AddressChangeE2E::everyFaceMovesWithTheWholePassword()
{
    QFETCH(QString, face);
    QFETCH(QString, password);
    QFETCH(QString, sdkText);
    QFETCH(QString, cameraText);
    QVERIFY(startFleet(password));

    QMap<QString, QPair<QString, QString>> results;
    const bool ran = face.startsWith(QLatin1String("tallowctl")) ? runCtl(face, password, &results)
                                                                 : runTab(face, password, &results);
    QVERIFY(ran);

    // Both devices moved: the camera's move is SOAP calls its login with the whole password allows.
    QCOMPARE(m_fleet->state(kSdkMac).value(QStringLiteral("ip")).toString(), kSdkMoved);
    QCOMPARE(m_fleet->state(kCameraMac).value(QStringLiteral("ip")).toString(), kCameraMoved);
    // The run's own logins afterwards took it whole too: no device ends with a login error.
    const QPair<QString, QString> sdk = results.value(kSdkDevice), camera = results.value(kCamera);
    QVERIFY2(sdk.second == QLatin1String("success"), qPrintable(sdk.first + QLatin1Char('\n') + m_ctlErr));
    QVERIFY2(camera.second != QLatin1String("failure") && !camera.second.isEmpty(),
             qPrintable(camera.first + QLatin1Char('\n') + m_ctlErr));
    if (!sdkText.isEmpty())
        QCOMPARE(sdk.first, sdkText);
    if (!cameraText.isEmpty())
        QCOMPARE(camera.first, cameraText);
    // Every face but the address change alone logs the devices in afterwards.
    if (face != QLatin1String("tallowctl ip"))
        QVERIFY(m_fleet->count(kSdkMac, "login") > 0);
    QVERIFY(m_fleet->count(kCameraMac, "onvifRequest") > 0);
}

QTEST_MAIN(AddressChangeE2E)
#include "tst_addresschangee2e.moc"
