// The skin as the running application has it: every widget in the skin's font, and the style sheet's
// own font rules (bold tabs and headers, the message box's larger text) still on top of it.
#include "mainwindow/skin.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

class SkinTest : public QObject
{
    Q_OBJECT

    const QStringList m_families{QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                                 QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")};

private slots:
    void initTestCase() { Skin::apply(*qApp, QStringLiteral(TALLOW_APP_DIR)); }

    void everyWidgetTakesTheSkinFont()
    {
        QVERIFY(!qApp->styleSheet().isEmpty());
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *tabs = new QTabWidget(&window);
        tabs->addTab(new QTableView, QStringLiteral("Devices"));
        layout->addWidget(tabs);
        layout->addWidget(new QLabel(QStringLiteral("Password"), &window));
        layout->addWidget(new QLineEdit(&window));
        layout->addWidget(new QPushButton(QStringLiteral("Search"), &window));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto widgets = window.findChildren<QWidget *>();
        QVERIFY(widgets.size() > 5);
        for (QWidget *w : widgets) {
            const QString what = QLatin1String(w->metaObject()->className());
            QVERIFY2(w->font().families() == m_families, qPrintable(what));
            QVERIFY2(w->font().pointSize() == 9, qPrintable(what));
        }
    }

    void sheetFontRulesStillApply()
    {
        // The message box's text is 10 pt by the sheet, in the skin's families.
        QFrame panel;
        panel.setObjectName(QStringLiteral("msgboxex_panel"));
        auto *text = new QLabel(QStringLiteral("Are you sure you want to exit?"), &panel);
        text->setObjectName(QStringLiteral("qt_msgbox_label"));
        auto *plain = new QLabel(QStringLiteral("Password"), &panel);
        panel.ensurePolished();
        text->ensurePolished();
        plain->ensurePolished();
        QCOMPARE(text->font().pointSize(), 10);
        QCOMPARE(text->font().families(), m_families);
        QCOMPARE(plain->font().pointSize(), 9);
    }
};

QTEST_MAIN(SkinTest)
#include "tst_skin.moc"
