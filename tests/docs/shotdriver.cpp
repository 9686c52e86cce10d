// LD_PRELOAD into the shipped Tallow executable: drives its real window as an operator would, by the
// widgets' object names, and writes the pictures the operator's guide shows. It stands in for
// QApplication::exec, queues its steps and hands over to the real event loop. Nothing in the
// application is built for it.
//
// Environment (scripts/screenshots.sh sets it):
//   TALLOW_SHOTS_OUT     directory the PNG files go to
//   TALLOW_SHOTS_WORK    directory holding firmware.bin, firmware2.bin; the pictures are made there
//   TALLOW_SHOTS_CONFIG  the Config.ini the window reads (edited between steps, as an operator would)
//   TALLOW_SHOTS_NET     the fleet's first three address bytes ("127.0.201")
//
// Every step polls until it is done or its time is up; a step that fails leaves failed-<step>.png
// and ends the process with status 1. Clicks are posted, never made inside a step: a click may open
// a modal box, whose event loop keeps the steps going.

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <algorithm>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace
{

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

/// Texts that end a row's part in a run (the guide's tables list them).
bool isFinal(const QString &text)
{
    static const QRegularExpression final(QStringLiteral(
        "Success|Successfully|Fail|fail|error|Error|refused|Invalid|Verified|Not verified|Halted|"
        "Not supported|Repeat|timed out|Ready|passed|Cann't|wrong|not |OEMID "));
    static const QRegularExpression going(QStringLiteral("Progress|Wave \\d+$|Logging in|Waiting"));
    return !text.isEmpty() && final.match(text).hasMatch() && !going.match(text).hasMatch();
}

class Driver : public QObject
{
public:
    Driver()
    {
        m_out = env("TALLOW_SHOTS_OUT");
        m_work = env("TALLOW_SHOTS_WORK");
        m_config = env("TALLOW_SHOTS_CONFIG");
        m_net = env("TALLOW_SHOTS_NET");
        QDir().mkpath(m_out);
        std::fprintf(stderr, "screenshots: driver started\n");
        makePictures();
        buildSteps();
        connect(&m_tick, &QTimer::timeout, this, &Driver::tick);
        m_tick.start(100);
        m_clock.start();
    }

private:
    struct Step {
        QString name;
        std::function<bool()> poll; ///< true when done
        int timeoutMs;
        bool box = false; ///< the step answers a message box itself
    };

    // ---- the window and its widgets ----------------------------------------------------------

    QWidget *window() const
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("CTallow"))
                return w;
        return nullptr;
    }
    QTabWidget *tabs() const { return window()->findChild<QTabWidget *>(QStringLiteral("tabWidget")); }
    QWidget *tab() const { return tabs()->currentWidget(); }
    template <typename T> T *child(const char *name) const
    {
        return tab()->findChild<T *>(QLatin1String(name));
    }
    QTableView *view() const { return child<QTableView>("tableView"); }
    QAbstractItemModel *model() const { return view()->model(); }
    int column(const QString &heading) const
    {
        for (int c = 0; c < model()->columnCount(); ++c)
            if (model()->headerData(c, Qt::Horizontal).toString() == heading)
                return c;
        return -1;
    }
    QString cell(int row, int col) const { return model()->index(row, col).data().toString(); }
    /// The row of the device at 127.0.x.`last`, or -1.
    int rowOf(int last) const
    {
        const QString ip = QStringLiteral("%1.%2").arg(m_net).arg(last);
        for (int r = 0; r < model()->rowCount(); ++r)
            if (cell(r, 1) == ip)
                return r;
        return -1;
    }
    /// The visible top-level widget of class `cls` (a box or dialog), or null.
    static QWidget *topLevel(const char *cls)
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->inherits(cls))
                return w;
        return nullptr;
    }
    static QString boxText(QWidget *box)
    {
        auto *label = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"));
        return label ? label->text() : QString();
    }
    static QAbstractButton *buttonNamed(QWidget *in, const QString &textOrName)
    {
        for (QAbstractButton *b : in->findChildren<QAbstractButton *>())
            if (b->isVisible() && (b->objectName() == textOrName || b->text() == textOrName))
                return b;
        return nullptr;
    }

    // ---- operator actions (posted) -------------------------------------------------------------

    static void post(QObject *context, std::function<void()> f)
    {
        QTimer::singleShot(0, context, std::move(f));
    }
    void click(QAbstractButton *b)
    {
        post(b, [b] { b->click(); });
    }
    void key(QWidget *w, int k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        post(w, [w, k, mods] {
            QKeyEvent press(QEvent::KeyPress, k, mods);
            QApplication::sendEvent(w, &press);
        });
    }
    void setCurrentRow(int row)
    {
        view()->setFocus();
        view()->setCurrentIndex(model()->index(row, 0));
    }
    /// Ticks exactly `rows` (Space on each row whose tick differs).
    void tickOnly(const QList<int> &rows)
    {
        for (int r = 0; r < model()->rowCount(); ++r) {
            const bool ticked = model()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
            if (ticked != rows.contains(r)) {
                setCurrentRow(r);
                QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
                QApplication::sendEvent(view(), &space);
            }
        }
    }
    bool ticked(const QList<int> &rows) const
    {
        for (int r = 0; r < model()->rowCount(); ++r)
            if ((model()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked) != rows.contains(r))
                return false;
        return true;
    }
    /// Opens the device menu on `row` with the menu key.
    void openMenu(int row)
    {
        setCurrentRow(row);
        key(view(), Qt::Key_Menu);
    }
    /// Triggers the device menu's action `name`, once the menu is open. The menu goes when it closes,
    /// and the action may open a modal box: both happen after this step, on the event loop.
    bool triggerMenu(const char *name)
    {
        auto *menu = qobject_cast<QMenu *>(topLevel("QMenu"));
        if (!menu)
            return false;
        QPointer<QAction> action = menu->findChild<QAction *>(QLatin1String(name));
        if (!action)
            return fail(QStringLiteral("the device menu has no %1").arg(QLatin1String(name)));
        QPointer<QMenu> open = menu;
        post(this, [open, action] {
            if (open)
                open->hide();
            if (action)
                action->trigger();
            if (open)
                open->close();
        });
        return true;
    }

    // ---- Config.ini ----------------------------------------------------------------------------

    /// Sets one key, keeping every other line, as an operator's editor would.
    void setKey(const QString &section, const QString &name, const QString &value)
    {
        QFile f(m_config);
        QStringList lines;
        if (f.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        f.close();
        int insertAt = -1;
        bool in = false;
        for (int i = 0; i < lines.size(); ++i) {
            const QString t = lines[i].trimmed();
            if (t.startsWith(QLatin1Char('['))) {
                if (in)
                    break;
                in = t.mid(1, t.indexOf(QLatin1Char(']')) - 1)
                         .trimmed()
                         .compare(section, Qt::CaseInsensitive) == 0;
                if (in)
                    insertAt = i + 1;
                continue;
            }
            if (in && t.section(QLatin1Char('='), 0, 0).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
                lines[i] = name + QLatin1Char('=') + value;
                insertAt = -2;
                break;
            }
        }
        if (insertAt == -1)
            lines << QLatin1Char('[') + section + QLatin1Char(']') << name + QLatin1Char('=') + value;
        else if (insertAt >= 0)
            lines.insert(insertAt, name + QLatin1Char('=') + value);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("cannot write %1").arg(m_config));
        f.write(lines.join(QLatin1Char('\n')).toUtf8());
    }

    // ---- pictures ------------------------------------------------------------------------------

    /// The boot and shutdown logos the logo tab burns: 800*600 JPEG, under 120 KB.
    void makePictures()
    {
        for (const char *name : {"boot.jpg", "shutdown.jpg"}) {
            QImage image(800, 600, QImage::Format_RGB32);
            image.fill(QColor(20, 40, 90));
            QPainter p(&image);
            p.setPen(Qt::white);
            QFont font = p.font();
            font.setPixelSize(72);
            p.setFont(font);
            p.drawText(image.rect(), Qt::AlignCenter,
                       QLatin1String(name).startsWith(QLatin1String("boot")) ? QStringLiteral("FACTORY LOGO")
                                                                             : QStringLiteral("GOODBYE"));
            p.end();
            image.save(m_work + QLatin1Char('/') + QLatin1String(name), "JPG", 80);
        }
    }

    /// The window with every box, dialog and menu open over it, as the screen shows them.
    QImage compose() const
    {
        QWidget *main = window();
        QRect area(main->mapToGlobal(QPoint(0, 0)), main->size());
        QList<QWidget *> over;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w != main && w->isVisible() && !w->inherits("QToolTip") && w->width() > 1) {
                over << w;
                area |= QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
            }
        QImage image(area.size(), QImage::Format_RGB32);
        image.fill(QColor(96, 96, 96));
        QPainter p(&image);
        p.drawPixmap(main->mapToGlobal(QPoint(0, 0)) - area.topLeft(), main->grab());
        // A window over its parent (a box's panel over the box's backing), menus last: a menu is
        // always on top.
        const auto depth = [](QWidget *w) {
            int d = w->inherits("QMenu") ? 1000 : 0;
            for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
                ++d;
            return d;
        };
        std::stable_sort(over.begin(), over.end(),
                         [&](QWidget *a, QWidget *b) { return depth(a) < depth(b); });
        for (QWidget *w : over) {
            p.setOpacity(w->windowOpacity());
            p.drawPixmap(w->mapToGlobal(QPoint(0, 0)) - area.topLeft(), w->grab());
        }
        p.end();
        return image;
    }
    bool shot(const QString &name)
    {
        const QString file = m_out + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!compose().save(file, "PNG"))
            return fail(QStringLiteral("cannot write %1").arg(file));
        std::fprintf(stderr, "shot %s\n", qPrintable(file));
        return true;
    }
    /// Only the widget itself (a dialog without the window behind it).
    bool shotOf(QWidget *w, const QString &name)
    {
        const QString file = m_out + QLatin1Char('/') + name + QStringLiteral(".png");
        if (!w->grab().save(file, "PNG"))
            return fail(QStringLiteral("cannot write %1").arg(file));
        std::fprintf(stderr, "shot %s\n", qPrintable(file));
        return true;
    }

    // ---- steps ---------------------------------------------------------------------------------

    void add(const QString &name, std::function<bool()> poll, int timeoutMs = 10000, bool box = false)
    {
        m_steps.push_back({name, std::move(poll), timeoutMs, box});
    }
    /// One action, done at once.
    void act(const QString &name, std::function<void()> f)
    {
        add(name, [f] {
            f();
            return true;
        });
    }
    /// Waits `ms`, letting what is under way show.
    void pause(int ms)
    {
        add(
            QStringLiteral("pause"), [this, ms] { return m_clock.elapsed() >= ms; }, ms + 1000);
    }
    void search(int rows, const char *button = "SearchButton")
    {
        act(QStringLiteral("click %1").arg(QLatin1String(button)), [this, button] {
            m_searchSeen = false;
            click(child<QPushButton>(button));
        });
        add(
            QStringLiteral("search lists %1 devices").arg(rows),
            [this, rows, button] {
                auto *b = child<QPushButton>(button);
                if (!b->isEnabled())
                    m_searchSeen = true;
                return m_searchSeen && b->isEnabled() && model()->rowCount() == rows;
            },
            30000);
    }
    /// Waits until every row of `rows` shows a final text in the column headed `heading`.
    void waitFinal(const QString &heading, const QList<int> &rows, int timeoutMs = 90000)
    {
        add(
            QStringLiteral("rows end in %1").arg(heading),
            [this, heading, rows] {
                const int col = column(heading);
                if (col < 0)
                    return fail(QStringLiteral("no column %1").arg(heading));
                for (int r : rows)
                    if (!isFinal(cell(r, col)))
                        return false;
                return true;
            },
            timeoutMs);
    }
    /// Waits for a message box, takes its picture (unless `name` is empty) and answers with `button`.
    void answerBox(const QString &name, const QString &button, int timeoutMs = 30000)
    {
        add(
            QStringLiteral("box %1").arg(name),
            [this, name, button] {
                QWidget *box = topLevel("CMessageBox");
                if (!box) {
                    m_boxSeen.invalidate();
                    return false;
                }
                // Its panel is a window of its own, shown and painted after the box.
                if (!m_boxSeen.isValid())
                    m_boxSeen.start();
                if (m_boxSeen.elapsed() < 500)
                    return false;
                m_boxSeen.invalidate();
                std::fprintf(stderr, "box: %s\n", qPrintable(boxText(box).simplified()));
                if (!name.isEmpty() && !shot(name))
                    return false;
                QAbstractButton *b = buttonNamed(box, button);
                if (!b)
                    return fail(QStringLiteral("the box has no button %1").arg(button));
                click(b);
                return true;
            },
            timeoutMs, true);
        add(
            QStringLiteral("box %1 closed").arg(name), [] { return !topLevel("CMessageBox"); }, 10000, true);
    }
    /// Waits until no cell of the table has changed for `quietMs`.
    void settle(int quietMs, int timeoutMs = 120000)
    {
        act(QStringLiteral("settle"), [this] { m_quiet.invalidate(); });
        add(
            QStringLiteral("table settles"),
            [this, quietMs] {
                QStringList cells;
                for (int r = 0; r < model()->rowCount(); ++r)
                    for (int c = 0; c < model()->columnCount(); ++c)
                        cells << cell(r, c);
                const QString now = cells.join(QLatin1Char('\t'));
                if (now != m_lastTable || !m_quiet.isValid()) {
                    m_lastTable = now;
                    m_quiet.start();
                }
                return m_quiet.elapsed() >= quietMs;
            },
            timeoutMs);
    }
    void showTab(int index)
    {
        act(QStringLiteral("tab %1").arg(index), [this, index] { tabs()->setCurrentIndex(index); });
        pause(300);
    }

    QList<int> rowsOf(const QList<int> &lasts) const
    {
        QList<int> rows;
        for (int last : lasts)
            rows << rowOf(last);
        return rows;
    }
    QList<int> allRows() const
    {
        QList<int> rows;
        for (int r = 0; r < model()->rowCount(); ++r)
            rows << r;
        return rows;
    }

    void buildSteps()
    {
        // The fleet (scripts/screenshots.sh): .10 NVR, .11 DVR, .12 IPC, .13 NVR, .14 DVR, .15 IPC,
        // .16 NVR, .17 DVR with a password; .10 keeps its version after a burn, .15 carries an OEMID.
        const QList<int> nvrs{10, 13, 16};

        add(QStringLiteral("window"), [this] { return window() && window()->isVisible(); });
        act(QStringLiteral("size"), [this] { window()->resize(1100, 640); });
        pause(500);
        act(QStringLiteral("firmware tab"), [this] { tabs()->setCurrentIndex(1); });

        // Search and the table.
        search(8);
        add(QStringLiteral("firmware-search"), [this] { return shot(QStringLiteral("firmware-search")); });

        // Add: the login dialog, filled in.
        act(QStringLiteral("add"), [this] { click(child<QPushButton>("addBtn")); });
        add(QStringLiteral("add-device"), [this] {
            QWidget *dlg = topLevel("LoginDlg");
            if (!dlg)
                return false;
            dlg->findChild<QLineEdit *>(QStringLiteral("lineEditIP"))->setText(m_net + QStringLiteral(".30"));
            if (!shot(QStringLiteral("add-device")))
                return false;
            click(dlg->findChild<QPushButton *>(QStringLiteral("cancelBtn")));
            return true;
        });
        add(QStringLiteral("add closed"), [] { return !topLevel("LoginDlg"); });

        // Tick all, browse for the package, open the device menu and check the devices.
        act(QStringLiteral("select"), [this] { click(child<QPushButton>("selectBtn")); });
        act(QStringLiteral("browse"), [this] { click(child<QPushButton>("browseBtn")); });
        add(QStringLiteral("browse to the packages"), [this] {
            auto *dlg = qobject_cast<QFileDialog *>(topLevel("QFileDialog"));
            if (!dlg)
                return false;
            auto *name = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name)
                return fail(QStringLiteral("the file dialog has no file name field"));
            // The operator goes to the folder of the packages and picks one.
            dlg->setDirectory(m_work);
            name->setText(QStringLiteral("firmware.bin"));
            return true;
        });
        pause(800); // the folder is listed in the background
        add(QStringLiteral("browse-package"), [this] {
            QWidget *dlg = topLevel("QFileDialog");
            if (!dlg || !shot(QStringLiteral("browse-package")))
                return false;
            post(dlg, [dlg] { static_cast<QDialog *>(dlg)->accept(); });
            return true;
        });
        add(QStringLiteral("package chosen"),
            [this] { return child<QLineEdit>("lineEditFileName")->text() == firmwareName(0); });
        add(QStringLiteral("all ticked"), [this] { return ticked(allRows()); });
        act(QStringLiteral("menu"), [this] { openMenu(0); });
        add(QStringLiteral("device-menu"),
            [this] { return topLevel("QMenu") && shot(QStringLiteral("device-menu")); });
        add(QStringLiteral("check devices"), [this] { return triggerMenu("checkDevices"); });
        waitFinal(QStringLiteral("Destribe"), {0, 1, 2, 3, 4, 5, 6, 7});
        add(QStringLiteral("check-devices"), [this] { return shot(QStringLiteral("check-devices")); });

        // The upgrade: progress, then the results.
        act(QStringLiteral("upgrade"), [this] { click(child<QPushButton>("upgradeBtn")); });
        add(
            QStringLiteral("firmware-progress"),
            [this] {
                int going = 0;
                for (int r = 0; r < model()->rowCount(); ++r)
                    going += cell(r, 3).contains(QLatin1String("Progress")) ? 1 : 0;
                return going >= 1 && shot(QStringLiteral("firmware-progress"));
            },
            60000);
        waitFinal(QStringLiteral("Destribe"), {0, 1, 2, 3, 4, 5, 6, 7});
        pause(500);
        add(QStringLiteral("firmware-upgrade"), [this] { return shot(QStringLiteral("firmware-upgrade")); });

        // Retry the failed: Select failed ticks them.
        act(QStringLiteral("menu"), [this] { openMenu(0); });
        add(QStringLiteral("select failed"), [this] { return triggerMenu("selectFailed"); });
        pause(300);
        add(QStringLiteral("select-failed"), [this] { return shot(QStringLiteral("select-failed")); });

        // Log in again to the device whose password the tab did not know.
        act(QStringLiteral("enter"), [this] {
            setCurrentRow(rowOf(17));
            key(view(), Qt::Key_Return);
        });
        add(QStringLiteral("login"), [this] {
            QWidget *dlg = topLevel("LoginDlg");
            if (!dlg)
                return false;
            dlg->findChild<QLineEdit *>(QStringLiteral("lineEditPassword"))
                ->setText(QStringLiteral("secret"));
            if (!shot(QStringLiteral("login")))
                return false;
            click(dlg->findChild<QPushButton *>(QStringLiteral("okBtn")));
            return true;
        });
        add(
            QStringLiteral("login closed"), [] { return !topLevel("LoginDlg"); }, 20000);

        // A device's history.
        act(QStringLiteral("menu"), [this] { openMenu(rowOf(16)); });
        add(QStringLiteral("show history"), [this] { return triggerMenu("showHistory"); });
        add(QStringLiteral("history"), [this] {
            QWidget *dlg = nullptr;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->objectName() == QLatin1String("historyDialog"))
                    dlg = w;
            if (!dlg)
                return false;
            if (!shot(QStringLiteral("history")))
                return false;
            post(dlg, [dlg] { dlg->close(); });
            return true;
        });

        // Export: the file dialog, given a name.
        act(QStringLiteral("menu"), [this] { openMenu(0); });
        add(QStringLiteral("export"), [this] { return triggerMenu("exportCsv"); });
        add(QStringLiteral("export-csv"), [this] {
            QWidget *dlg = topLevel("QFileDialog");
            if (!dlg)
                return false;
            auto *name = dlg->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (!name)
                return fail(QStringLiteral("the file dialog has no file name field"));
            static_cast<QFileDialog *>(dlg)->setDirectory(m_work);
            name->setText(QStringLiteral("devices.csv"));
            if (!shot(QStringLiteral("export-csv")))
                return false;
            post(dlg, [dlg] { static_cast<QDialog *>(dlg)->accept(); });
            return true;
        });
        add(QStringLiteral("exported"),
            [this] { return QFile::exists(m_work + QStringLiteral("/devices.csv")); });

        // Reboot a device: the question, then its row.
        act(QStringLiteral("tick one"), [this] { tickOnly({rowOf(11)}); });
        act(QStringLiteral("menu"), [this] { openMenu(rowOf(11)); });
        add(QStringLiteral("reboot"), [this] { return triggerMenu("reboot"); });
        answerBox(QStringLiteral("reboot-question"), QStringLiteral("OK"));
        add(
            QStringLiteral("rebooted"), [this] { return isFinal(cell(rowOf(11), 3)); }, 30000);

        // Waves: the NVRs, with a newer package; the first wave's device keeps its old version.
        act(QStringLiteral("waves"), [this, nvrs] {
            tickOnly(rowsOf(nvrs));
            child<QLineEdit>("lineEditFileName")->setText(firmwareName(1));
            click(child<QCheckBox>("wavesCheck"));
        });
        add(QStringLiteral("nvrs ticked"),
            [this, nvrs] { return ticked(rowsOf(nvrs)) && child<QCheckBox>("wavesCheck")->isChecked(); });
        act(QStringLiteral("upgrade in waves"), [this] { click(child<QPushButton>("upgradeBtn")); });
        answerBox(QStringLiteral("waves-halt"), QStringLiteral("Go on"), 120000);
        add(
            QStringLiteral("waves end"),
            [this, nvrs] {
                for (int r : rowsOf(nvrs))
                    if (!cell(r, 3).contains(QLatin1String("erified")))
                        return false;
                return true;
            },
            120000);
        add(QStringLiteral("waves-verified"), [this] { return shot(QStringLiteral("waves-verified")); });
        act(QStringLiteral("waves off"), [this] { click(child<QCheckBox>("wavesCheck")); });

        // The logo tab: the pictures, a check, a burn into the NVRs.
        // The logo tab's form is taller than the others.
        act(QStringLiteral("size"), [this] { window()->resize(1180, 900); });
        showTab(0);
        search(6);
        act(QStringLiteral("pictures"), [this, nvrs] {
            child<QLineEdit>("lineEditBoot")->setText(m_work + QStringLiteral("/boot.jpg"));
            child<QLineEdit>("lineEditClose")->setText(m_work + QStringLiteral("/shutdown.jpg"));
            tickOnly(rowsOf(nvrs));
            click(child<QPushButton>("btnCheckBoot"));
        });
        answerBox(QStringLiteral("logo-check"), QStringLiteral("OK"));
        act(QStringLiteral("click a row"), [this] {
            setCurrentRow(rowOf(13));
            key(view(), Qt::Key_Return);
        });
        pause(2500);
        act(QStringLiteral("links"), [this] {
            child<QLineEdit>("lineEditIOS")->setText(QStringLiteral("id1234567890"));
            child<QLineEdit>("lineEditAndroid")->setText(QStringLiteral("https://example.com/viewer.apk"));
        });
        add(QStringLiteral("logo-tab"), [this] { return shot(QStringLiteral("logo-tab")); });
        act(QStringLiteral("modify"), [this] { click(child<QPushButton>("btnModify")); });
        add(
            QStringLiteral("logo rows end"),
            [this, nvrs] {
                for (int r : rowsOf(nvrs))
                    if (!isFinal(cell(r, 3)))
                        return false;
                return true;
            },
            120000);
        pause(500);
        add(QStringLiteral("logo-burn"), [this] { return shot(QStringLiteral("logo-burn")); });

        // The OEMID tab: the OEMID and every setting, then the factory records' upload.
        act(QStringLiteral("size"), [this] { window()->resize(1100, 640); });
        showTab(2);
        act(QStringLiteral("setoemid"), [this] { click(child<QCheckBox>("setoemid")); });
        answerBox(QString(), QStringLiteral("OK")); // "Please be careful", the first time
        act(QStringLiteral("settings boxes"), [this] {
            for (const char *box : {"synchronizationTime", "zoneCheck", "language_check"})
                if (!child<QCheckBox>(box)->isChecked())
                    click(child<QCheckBox>(box));
        });
        pause(300);
        search(8, "searchbtn");
        waitFinal(QStringLiteral("Destribe"), {0, 1, 2, 3, 4, 5, 6, 7});
        settle(2500);
        pause(1000);
        add(QStringLiteral("oemid-tab"), [this] { return shot(QStringLiteral("oemid-tab")); });
        act(QStringLiteral("upload"), [this] { click(child<QPushButton>("updatelog")); });
        answerBox(QStringLiteral("upload"), QStringLiteral("OK"), 60000);

        // The address change, on the OEMID tab: row index + StartIndex (248 in the script's
        // Config.ini, read at start), never past .254.
        act(QStringLiteral("ModifyIP"), [this] {
            setKey(QStringLiteral("UpgradeInfo"), QStringLiteral("ModifyIP"), QStringLiteral("1"));
            for (const char *box : {"setoemid", "synchronizationTime", "zoneCheck", "language_check"})
                if (child<QCheckBox>(box)->isChecked())
                    click(child<QCheckBox>(box));
            click(child<QCheckBox>("synchronizationTime"));
        });
        pause(300);
        search(8, "searchbtn");
        settle(2500);
        add(QStringLiteral("ip-change"), [this] { return shot(QStringLiteral("ip-change")); });
        act(QStringLiteral("ModifyIP off"), [this] {
            setKey(QStringLiteral("UpgradeInfo"), QStringLiteral("ModifyIP"), QStringLiteral("0"));
        });

        // The ONVIF probe addresses.
        act(QStringLiteral("menu"), [this] { openMenu(0); });
        add(QStringLiteral("probe"), [this] { return triggerMenu("onvifProbeAddresses"); });
        add(QStringLiteral("onvif-probe"), [this] {
            QWidget *dlg = topLevel("OnvifProbeDialog");
            if (!dlg)
                return false;
            // Typed, then cancelled: the search scope stays on loopback.
            if (auto *edit = dlg->findChild<QPlainTextEdit *>())
                edit->setPlainText(QStringLiteral("192.168.5.20-40\n10.0.0.250-10.0.1.5\n"));
            if (!shot(QStringLiteral("onvif-probe")))
                return false;
            post(dlg, [dlg] { dlg->close(); });
            return true;
        });
        add(QStringLiteral("probe closed"), [] { return !topLevel("OnvifProbeDialog"); });

        // About (F1): the version and where every file lives, the crash report among them.
        act(QStringLiteral("about"), [this] {
            for (QAction *a : window()->actions())
                if (a->shortcut() == QKeySequence(QKeySequence::HelpContents))
                    post(a, [a] { a->trigger(); });
        });
        answerBox(QStringLiteral("about"), QStringLiteral("OK"));

        // Leaving: the question, then Yes.
        act(QStringLiteral("close"), [this] { post(window(), [this] { window()->close(); }); });
        answerBox(QStringLiteral("quit"), QStringLiteral("Yes"));
    }

    QString firmwareName(int which) const
    {
        return m_work + (which == 0 ? QStringLiteral("/firmware.bin") : QStringLiteral("/firmware2.bin"));
    }

    bool fail(const QString &why)
    {
        const QString name = m_i < int(m_steps.size()) ? m_steps[size_t(m_i)].name : QStringLiteral("end");
        std::fprintf(stderr, "screenshots: step \"%s\" failed: %s\n", qPrintable(name), qPrintable(why));
        if (window())
            compose().save(m_out + QStringLiteral("/failed-") +
                           QString(name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                           QStringLiteral(".png"));
        if (window() && view()) {
            for (int r = 0; r < model()->rowCount(); ++r) {
                QStringList cells;
                for (int c = 0; c < model()->columnCount(); ++c)
                    cells << cell(r, c);
                std::fprintf(stderr, "  row %d: %s\n", r, qPrintable(cells.join(QLatin1String(" | "))));
            }
        }
        std::fflush(stderr);
        std::_Exit(1);
    }

    void tick()
    {
        if (m_busy)
            return;
        m_busy = true;
        while (m_i < int(m_steps.size())) {
            Step &step = m_steps[size_t(m_i)];
            if (!step.box && !answerStrayBox())
                break;
            if (step.poll()) {
                ++m_i;
                m_clock.restart();
                continue; // actions run back to back; a wait gives the event loop its turn
            }
            if (m_clock.elapsed() > step.timeoutMs)
                fail(QStringLiteral("not done within %1 ms").arg(step.timeoutMs));
            break;
        }
        m_busy = false;
    }

    /// A box no step waits for (a run's closing remark) is noted and answered with its first button
    /// after a moment; false while one is open.
    bool answerStrayBox()
    {
        QWidget *box = topLevel("CMessageBox");
        if (!box) {
            m_strayClock.invalidate();
            return true;
        }
        if (!m_strayClock.isValid())
            m_strayClock.start();
        if (m_strayClock.elapsed() < 1000)
            return false;
        std::fprintf(stderr, "box (answered with its first button): %s\n",
                     qPrintable(boxText(box).simplified()));
        const QList<QAbstractButton *> buttons = box->findChildren<QAbstractButton *>();
        for (QAbstractButton *b : buttons)
            if (b->isVisible()) {
                click(b);
                break;
            }
        m_strayClock.invalidate();
        return false;
    }

    QString m_out, m_work, m_config, m_net;
    QElapsedTimer m_strayClock;
    QElapsedTimer m_quiet;
    QElapsedTimer m_boxSeen;
    QString m_lastTable;
    std::vector<Step> m_steps;
    int m_i = 0;
    bool m_busy = false;
    bool m_searchSeen = false;
    QTimer m_tick;
    QElapsedTimer m_clock;
};

} // namespace

int QApplication::exec()
{
    using Exec = int (*)();
    auto real = reinterpret_cast<Exec>(dlsym(RTLD_NEXT, "_ZN12QApplication4execEv"));
    if (!real)
        return 70;
    static Driver *driver = nullptr;
    if (!driver)
        driver = new Driver; // lives as long as the process: the window's last boxes need it
    return real();
}
