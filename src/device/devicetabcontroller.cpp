#include "device/devicetabcontroller.h"

#include "app/cmessagebox.h"
#include "app/configkeys.h"
#include "device/devicetable.h"
#include "device/devicetableactions.h"
#include "device/logindlg.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHeaderView>
#include <QTableView>
#include <QWidget>

namespace
{

QString selectText(bool all)
{
    return all ? QCoreApplication::translate("DeviceTable", "UnSelectAll")
               : QCoreApplication::translate("DeviceTable", "SelectAll");
}

} // namespace

DeviceTabController::DeviceTabController(TabKind kind, QWidget *tab)
    : m_tab(tab), m_bench(std::make_unique<DeviceWorkbench>(kind))
{
    connect(m_bench.get(), &DeviceWorkbench::reLoginFinished, this, &DeviceTabController::reLoginFinished);
}

DeviceTabController::~DeviceTabController()
{
    cancel();
}

void DeviceTabController::cancel()
{
    if (m_actions)
        m_actions->cancelCommand();
    m_bench->cancel();
}

void DeviceTabController::bindWidgets(QTableView *view, QAbstractButton *searchButton,
                                      QAbstractButton *selectButton)
{
    m_view = view;
    m_searchButton = searchButton;
    m_selectButton = selectButton;
    if (view) {
        attachView(*table(), view);
        if (!m_actions)
            m_actions = std::make_unique<DeviceTableActions>(*this, view);
    }
}

void DeviceTabController::attachView(const DeviceTable &table, QTableView *view)
{
    const TableVariant &variant = table.variant();
    view->setModel(table.model());
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setShowGrid(true);
    view->setAlternatingRowColors(true);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    for (int c = 0; c < 8; ++c)
        view->setColumnWidth(c, variant.columns[c].width);
    view->verticalHeader()->setVisible(!variant.hideVerticalHeader);
}

void DeviceTabController::setTabOrder(std::initializer_list<QWidget *> widgets)
{
    QWidget *previous = nullptr;
    for (QWidget *widget : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

bool DeviceTabController::startSearch()
{
    if (!m_bench->startSearch())
        return false;
    if (m_selectButton)
        m_selectButton->setText(selectText(false));
    m_selectAll = false;
    if (m_searchButton)
        m_searchButton->setEnabled(false);
    m_tab->setCursor(Qt::WaitCursor);
    return true;
}

int DeviceTabController::fillDeviceTable(const SDK_CONFIG_NET_COMMON_V2 &answer)
{
    // The button stays grey until the search thread ends: a click before then could not start one.
    const int row = m_bench->addSearchAnswer(answer);
    if (row < 0)
        return -1;
    m_tab->unsetCursor();
    m_tab->releaseMouse();
    return row;
}

void DeviceTabController::stopSearch()
{
    m_bench->searchEnded();
    if (m_searchButton)
        m_searchButton->setEnabled(true);
    m_tab->unsetCursor();
    m_tab->releaseMouse();
}

void DeviceTabController::selectDevice()
{
    m_selectAll = !m_selectAll;
    for (int r = 0; r < table()->model()->rowCount(); ++r)
        table()->setChecked(r, m_selectAll);
    if (m_selectButton)
        m_selectButton->setText(selectText(m_selectAll));
}

void DeviceTabController::reverse()
{
    for (int r = 0; r < table()->model()->rowCount(); ++r)
        table()->setChecked(r, !table()->isChecked(r));
}

int DeviceTabController::addByHand(DEV_INFO *added)
{
    // A full table takes no more rows: every run can reach every row it holds.
    if (table()->rowCount() >= MaxRows)
        return -1;
    LoginDlg dlg(m_tab, m_bench->loginRunner());
    dlg.setPreloaded(false);
    dlg.preload();
    if (dlg.exec() != QDialog::Accepted)
        return -1;
    const int row = m_bench->addLoggedIn(dlg.devInfo(), dlg.takeSession(), dlg.typedCredentials());
    if (row < 0)
        return -1;
    if (m_view)
        m_view->selectRow(row);
    if (added)
        table()->device(table()->generation(), row, added);
    return row;
}

QString DeviceTabController::reLoginRefusal() const
{
    if (m_bench->reLoginBusy())
        return QCoreApplication::translate(
            "DeviceTable", "A device is still being logged in. Please wait for its result, then try again.");
    if (!m_bench->reLoginAllowed())
        return QCoreApplication::translate(
            "DeviceTable", "A run of this tab is still going. Please wait until every device has finished.");
    return QString();
}

bool DeviceTabController::reLogin(int row)
{
    if (const QString why = reLoginRefusal(); !why.isEmpty()) {
        CMessageBox::warning(m_tab, QStringLiteral("Prompt"), why);
        return false;
    }
    DEV_INFO rec;
    if (!table()->device(table()->generation(), row, &rec))
        return false;
    LoginDlg dlg(m_tab);
    dlg.setPreloaded(true);
    dlg.setDevInfo(rec);
    if (const auto typed = table()->store().credentials(table()->generation(), row))
        dlg.setTypedCredentials(*typed);
    dlg.preload();
    // A run or another re-login may have started while the dialog was open: say so and offer the
    // dialog again with what was typed, rather than drop it.
    while (dlg.exec() == QDialog::Accepted) {
        if (m_bench->reLogin(row, dlg.devInfo(), dlg.typedCredentials()))
            return true;
        const QString why = reLoginRefusal();
        if (why.isEmpty())
            return false; // the row went with a new search
        CMessageBox::warning(
            m_tab, QStringLiteral("Prompt"),
            why + QLatin1Char('\n') +
                QCoreApplication::translate("DeviceTable", "What you typed is kept: click OK again then."));
    }
    return false;
}

bool DeviceTabController::modifyIpOn() const
{
    return m_bench->addressChange().on;
}

int DeviceTabController::startIndex() const
{
    return ConfigKeys::startIndex();
}

void DeviceTabController::setStationMacLookup(std::function<QString()> lookup)
{
    m_bench->setStationMacLookup(std::move(lookup));
}

int DeviceTabController::modifyIP(int nIndex, int nType)
{
    return modifyIP(table()->generation(), nIndex, nType);
}

int DeviceTabController::modifyIP(quint64 generation, int nIndex, int nType)
{
    return m_bench->modifyIP(generation, nIndex, nType);
}
