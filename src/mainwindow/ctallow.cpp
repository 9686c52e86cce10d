#include "mainwindow/ctallow.h"

#include "app/apppaths.h"
#include "app/cdialogtitle.h"
#include "app/cmessagebox.h"
#include "app/configkeys.h"
#include "logo/upgradelogowidget.h"
#include "mainwindow/buildstamp.h"
#include "netsdk/netsdk.h"
#include "oemid/factoryrecords.h"
#include "oemid/setoemid.h"
#include "ui_ctallow.h"
#include "upgrade/upgradewidget.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

CTallow::CTallow(QWidget *parent, Qt::WindowFlags flags) : QWidget(parent, flags), ui(new Ui::CTallowClass)
{
    setWindowFlags(Qt::FramelessWindowHint);
    ui->setupUi(this);
    m_appDir = AppPaths::current().shippedDataDir();

    H264_DVR_Init(nullptr, 0);
    H264_DVR_SetConnectTime(3000, 1);

    m_titleBar = new CDialogTitle(this);
    ui->layoutTitle->addWidget(m_titleBar);
    m_titleBar->setMinButtonHidden(false);
    m_titleBar->setTextColor(Qt::black);
    m_titleBar->setButtons(m_appDir + QStringLiteral("/Skin/buttons/"),
                           CTitleBar::CloseButton | CTitleBar::MaxButton | CTitleBar::MinButton);
    m_titleBar->setFixedHeight(35);

    const BuildStamp &stamp = BuildStamp::current();
    qDebug() << stamp.date.toString(QStringLiteral("yyyy.MM.dd")) << stamp.time;
    qDebug() << QStringLiteral("%1 %2").arg(stamp.date.toString(), stamp.time.toString());

    const QString version = ConfigKeys::stringValue(Key::Version);
    const QString title = windowTitleText(tr("DVR/NVR Tallow"), stamp, version);
    m_titleBar->setTitle(title);
    qDebug() << title;

    const int currentIndex = ConfigKeys::intValue(Key::CurrentIndex);

    ui->titleFrame->setObjectName(QStringLiteral("DlgTitle"));
    ui->mainFrame->setObjectName(QStringLiteral("DlgTitle"));
    setStyleSheet(QStringLiteral("#DlgTitle{border:1px solid rgb(40,40,40);}"));

    connect(m_titleBar, &CDialogTitle::closed, this, &CTallow::onClose);

    m_about = new QAction(tr("About Tallow"), this);
    m_about->setShortcut(QKeySequence::HelpContents);
    connect(m_about, &QAction::triggered, this, &CTallow::showAbout);
    addAction(m_about);
    m_titleBar->addAction(m_about);
    m_titleBar->setContextMenuPolicy(Qt::ActionsContextMenu);

    // One factory-records service for the whole window, handed to each tab as it is built.
    m_records = std::make_shared<FactoryRecords>(
        FactoryRecords::Params{AppPaths::current().userDataDir(), {}, {}, {}});
    // The tabs are built where they will live, in a page of the tab widget's stack: a tab moved there
    // once built has its whole widget tree restyled (the application has a style sheet). Only the
    // tab shown at start is built now; the others, a third of the start-up, when first shown.
    QWidget *stack = ui->tabWidget->findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    for (const QString &label : {tr("UpgradeLogo"), tr("Upgrade"), tr("set oemid")}) {
        auto *page = new QWidget(stack ? stack : this);
        (new QVBoxLayout(page))->setContentsMargins(0, 0, 0, 0);
        ui->tabWidget->addTab(page, label);
    }
    ui->tabWidget->tabBar()->setAccessibleName(tr("Tasks"));
    const bool known = currentIndex >= 0 && currentIndex < ui->tabWidget->count();
    tab(known ? currentIndex : 0);
    if (known)
        ui->tabWidget->setCurrentIndex(currentIndex);
    connect(ui->tabWidget, &QTabWidget::currentChanged, this, &CTallow::tab);
}

CTallow::~CTallow()
{
    H264_DVR_Cleanup();
    const IniResult stored = ConfigKeys::setInt(Key::CurrentIndex, ui->tabWidget->currentIndex());
    if (!stored)
        qWarning() << "cannot store the current tab:" << stored.error;
    // The tabs are children: they log out their devices and clean up the SDK as they are destroyed.
    delete ui;
}

QTabWidget *CTallow::tabWidget() const
{
    return ui->tabWidget;
}

DeviceTab *CTallow::tab(int index)
{
    QWidget *page = ui->tabWidget->widget(index);
    if (!page || index > 2)
        return nullptr;
    DeviceTab *built = index == 0   ? static_cast<DeviceTab *>(m_logoTab)
                       : index == 1 ? static_cast<DeviceTab *>(m_upgradeTab)
                                    : static_cast<DeviceTab *>(m_oemidTab);
    if (built)
        return built;
    // Each tab reads its own keys of Config.ini as it is built, so here, at its first show.
    if (index == 0)
        built = m_logoTab = new UpgradeLogoWidget(page, m_records);
    else if (index == 1)
        built = m_upgradeTab = new UpgradeWidget(page, m_records);
    else
        built = m_oemidTab = new SetOEMID(page, m_records);
    page->layout()->addWidget(built);
    // A page already on screen would show its new tab only after a round of the event loop.
    if (page->isVisible())
        built->show();
    return built;
}

bool CTallow::confirmQuit()
{
    const int answer = CMessageBox::question(QApplication::activeWindow(), QString(),
                                             tr("Are you sure you want to exit?"), tr("Yes"), tr("No"));
    m_quitConfirmed = answer == 0;
    return m_quitConfirmed;
}

void CTallow::onClose()
{
    if (confirmQuit())
        QApplication::closeAllWindows();
}

void CTallow::showAbout()
{
    CMessageBox::information(this, tr("About Tallow"), AppPaths::current().describe());
}

void CTallow::closeEvent(QCloseEvent *event)
{
    // A close that did not come through the confirmed question (a window manager shortcut) asks
    // first, so running batch work is never dropped by accident.
    if (m_quitConfirmed || confirmQuit()) {
        event->accept();
        QApplication::closeAllWindows();
        return;
    }
    event->ignore();
}

void CTallow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    centreOnScreen();
}

void CTallow::centreOnScreen()
{
    QScreen *s = screen();
    if (!s)
        return;
    const QRect g = s->geometry();
    move(g.x() + (g.width() - width()) / 2, g.y() + (g.height() - height()) / 2);
}
