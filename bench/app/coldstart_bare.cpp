// The yardstick of the cold-start benchmark: a bare Qt Widgets program of Tallow's shape (a main window
// of 833 x 626, three tabs, each a table view, six buttons and a line edit), with nothing of Tallow
// in it: no style sheet, no translations, no configuration, no device SDK. Machines differ, so
// Tallow's start is held against this one, started in turn on the same machine:
//   bench_coldstart 20 bin/Tallow bench/coldstart_bare
#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace
{

QWidget *makePage(int tab)
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    auto *view = new QTableView(page);
    // Eight columns, as every device table has.
    auto *model = new QStandardItemModel(0, 8, view);
    for (int c = 0; c < model->columnCount(); ++c)
        model->setHeaderData(c, Qt::Horizontal, QStringLiteral("Column %1").arg(c + 1));
    view->setModel(model);
    view->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(view);
    auto *buttons = new QGridLayout;
    for (int b = 0; b < 6; ++b)
        buttons->addWidget(new QPushButton(QStringLiteral("Button %1.%2").arg(tab + 1).arg(b + 1), page), 0,
                           b);
    buttons->addWidget(new QLineEdit(page), 1, 0, 1, 6);
    layout->addLayout(buttons);
    return page;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    auto *tabs = new QTabWidget(&window);
    for (int t = 0; t < 3; ++t)
        tabs->addTab(makePage(t), QStringLiteral("Tab %1").arg(t + 1));
    window.setCentralWidget(tabs);
    window.resize(833, 626);
    window.show();
    return app.exec();
}
