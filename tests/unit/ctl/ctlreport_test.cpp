// What tallowctl draws on a terminal while a run goes and when it ends.

#include "answers.h"
#include "ctl/ctlreport.h"

#include "device/devicetable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace
{

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

QByteArray contents(std::FILE *f)
{
    std::fflush(f);
    std::rewind(f);
    QByteArray out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, qsizetype(n));
    return out;
}

/// The bytes a terminal would act on, other than the line ends and the report's own redraw
/// ("ESC [ n F ESC [ J").
QByteArray controlsIn(QByteArray drawn)
{
    static const QRegularExpression redraw(QStringLiteral("\x1b\\[[0-9]+F\x1b\\[J"));
    const QString text = QString::fromUtf8(drawn).remove(redraw);
    QByteArray found;
    for (const QChar c : text)
        if ((c.unicode() < 0x20 && c != QLatin1Char('\n')) || (c.unicode() >= 0x7f && c.unicode() <= 0x9f))
            found += QByteArray::number(c.unicode(), 16) + ' ';
    return found;
}

} // namespace

// A status text built from what a device sent ("Verified <version>") is drawn with its control
// characters escaped, while the run goes (in flight) and in the end (failed).
TEST(CtlReport, TerminalShowsDeviceTextsEscaped)
{
    const struct {
        const char *name;
        QString text;
        QString shown;
    } cases[] = {
        {"CSI", QStringLiteral("Verified \x1b[2J\x1b[32mAll devices upgraded OK"),
         QStringLiteral("Verified \\x1b[2J\\x1b[32mAll devices upgraded OK")},
        {"OSC + BEL", QStringLiteral("Verified \x1b]0;owned\x07V2"),
         QStringLiteral("Verified \\x1b]0;owned\\x07V2")},
        {"U+009B", QStringLiteral("Verified ") + QChar(0x9b) + QStringLiteral("2J"),
         QStringLiteral("Verified \\u009b2J")},
        {"DEL", QStringLiteral("Verified V1\x7f\x7f"), QStringLiteral("Verified V1\\x7f\\x7f")},
        {"plain UTF-8", QStringLiteral("Verified V4.02 升级成功"), QStringLiteral("Verified V4.02 升级成功")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DeviceTable table(TabKind::Firmware);
        table.appendRow(*fillFromSearch(table.variant(), makeAnswer("aa:00:00:00:00:01", 127, 0, 0, 2), 0));
        std::unique_ptr<std::FILE, FileCloser> out(std::tmpfile());
        ASSERT_TRUE(out);
        CtlReport report(table, CtlReport::Mode::Terminal, QStringLiteral("upgrade"), out.get());
        report.follow({0});
        table.runStarted(table.generation(), {0});

        // In flight: drawn by the report's timer.
        table.setStatusText(0, StatusOutcome::Neutral, c.text);
        QElapsedTimer waited;
        waited.start();
        while (!contents(out.get()).contains("in flight") && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const QByteArray live = contents(out.get());
        EXPECT_TRUE(live.contains(c.shown.toUtf8())) << live.toStdString();
        EXPECT_EQ(controlsIn(live), QByteArray());

        // The end: a failed device's last text in the summary.
        table.setStatusText(0, StatusOutcome::Failure, c.text);
        report.finish(false);
        const QByteArray all = contents(out.get());
        const QByteArray end = all.mid(live.size());
        EXPECT_TRUE(end.contains("failed")) << end.toStdString();
        EXPECT_TRUE(end.contains(c.shown.toUtf8())) << end.toStdString();
        EXPECT_EQ(controlsIn(end), QByteArray());
    }
}
