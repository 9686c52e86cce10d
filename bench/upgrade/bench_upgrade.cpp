// Whole-run benchmark of the firmware tab: 256 simulated devices, all ticked, one 16 MiB package.
// Reports the GUI thread's longest stall (a 10 ms timer probe; also less what threads that only
// sleep, one on each processor, overslept meanwhile on the window's processor: the machine's
// share), the peak RSS of this process and the total time against its floor: the start spacing's,
// or with a shared link the wire's (all bytes over the link's rate) plus one device's flash time,
// whichever is larger.
//
//   bench_upgrade [--devices N] [--package-mib M] [--link-kib K] [--link-mbps L] [--spacing MS]
//                 [--parallel P]
// K throttles each device's link to K KiB/s (0, the default: as fast as loopback goes); L makes the
// whole fleet share one link of L Mbit/s (devsim --link-mbps); MS and P are the run's StartSpacingMs
// (default 1000) and MaxParallel (default 32) in Config.ini.

#include "benchfleet.h"

#include "device/devicetabcontroller.h"
#include "device/devicetable.h"
#include "netsdk/netsdk.h"
#include "upgrade/upgraderun.h"
#include "upgrade/upgradewidget.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace
{

// VmHWM of /proc/self/status: the peak since the start or since the last reset.
qint64 peakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TALLOW_DEVSIM"))
        qputenv("TALLOW_DEVSIM", TALLOW_DEVSIM_PATH);
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption devicesOption(QStringLiteral("devices"), QStringLiteral("devices (256)"),
                                           QStringLiteral("N"), QStringLiteral("256"));
    const QCommandLineOption mibOption(QStringLiteral("package-mib"), QStringLiteral("package size (16)"),
                                       QStringLiteral("M"), QStringLiteral("16"));
    const QCommandLineOption linkKiBOption(QStringLiteral("link-kib"),
                                           QStringLiteral("each device's link in KiB/s (0 = unthrottled)"),
                                           QStringLiteral("K"), QStringLiteral("0"));
    const QCommandLineOption linkMbpsOption(
        QStringLiteral("link-mbps"), QStringLiteral("one link the whole fleet shares, Mbit/s (0 = none)"),
        QStringLiteral("L"), QStringLiteral("0"));
    const QCommandLineOption spacingOption(QStringLiteral("spacing"), QStringLiteral("StartSpacingMs (1000)"),
                                           QStringLiteral("MS"), QStringLiteral("1000"));
    const QCommandLineOption parallelOption(QStringLiteral("parallel"), QStringLiteral("MaxParallel (32)"),
                                            QStringLiteral("P"), QStringLiteral("32"));
    parser.addOptions(
        {devicesOption, mibOption, linkKiBOption, linkMbpsOption, spacingOption, parallelOption});
    parser.process(app);
    const int devices = qBound(1, parser.value(devicesOption).toInt(), 256);
    const int mib = qBound(1, parser.value(mibOption).toInt(), 256);
    const int linkKiB = qMax(0, parser.value(linkKiBOption).toInt());
    const int linkMbps = qMax(0, parser.value(linkMbpsOption).toInt());
    const int spacingMs = qMax(0, parser.value(spacingOption).toInt());
    const int parallel = qBound(1, parser.value(parallelOption).toInt(), 256);

    QTemporaryDir tmp;
    const int flashMs = 2000;
    const QJsonArray fleet = benchfleet::makeFleet(devices, flashMs, linkKiB * 1024);
    DevsimFleet sim;
    const QByteArray pacing =
        QStringLiteral("StartSpacingMs=%1\r\nMaxParallel=%2\r\n").arg(spacingMs).arg(parallel).toLatin1();
    // The devices hold their login keys from the start, as real ones do: the run's logins then cost
    // the station's CPU only its own side.
    QStringList devsimArgs{QStringLiteral("--keys-at-start"), QStringLiteral("1")};
    if (linkMbps > 0)
        devsimArgs << QStringLiteral("--link-mbps") << QString::number(linkMbps);
    if (!benchfleet::startFleet(tmp, sim, fleet, pacing, devsimArgs))
        return 1;

    const QString package = benchfleet::writePackage(tmp, size_t(mib) << 20);
    if (package.isEmpty())
        return 1;

    // Writing the package held it in this process twice over; the peak that counts is the run's, so
    // the high-water mark starts again here (Linux 4.0 and later).
    const qint64 setupPeakKiB = peakRssKiB();
    {
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1)
            std::fprintf(stderr, "cannot reset the peak RSS: it includes writing the package\n");
    }

    auto tab = std::make_unique<UpgradeWidget>();
    tab->setDataDirectory(tmp.path());
    tab->show();
    DeviceTable *table = tab->tabController()->table();

    QElapsedTimer clock;
    clock.start();
    benchfleet::prepareTab(tab.get(), fleet, package, tmp.filePath(QStringLiteral("RunLog")));

    // The probe: a 10 ms timer; the longest gap between two ticks is the GUI thread's longest stall.
    // Times are CLOCK_MONOTONIC, so that a stall can be found in a profile taken with
    // perf record -k monotonic.
    auto monotonicNs = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    };
    qint64 probeStartNs = 0, lastTickNs = 0, worstEndNs = 0;
    qint64 worstGap = 0, worstAt = 0, worstCpu = 0, lastCpu = 0;
    int lastProcessor = sched_getcpu();
    // Gaps of more than 15 ms during the run, for the sleeper below.
    struct Span {
        qint64 from, to;
    };
    // The processors the window's thread was on at the gap's two ticks: the sleepers on them tell how
    // late those processors ran anything.
    struct Gap : Span {
        int cpuFrom, cpuTo;
    };
    std::vector<Gap> gaps;
    // The GUI thread's own CPU time across a gap tells a busy thread from one that was not scheduled.
    auto threadCpuMs = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    };
    int over50 = 0, over100 = 0;
    // Threads of this process (the SDK's, the batch's pool and Qt's), sampled every 100 ms.
    // From /proc/self/status: listing /proc/self/task costs the window's thread far more, every time.
    auto threadCount = [] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("Threads:"))
                return line.mid(8).trimmed().toInt();
        }
        return -1;
    };
    int peakThreads = 0;
    int peakInFlight = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &app, [&] {
        const qint64 nowNs = monotonicNs();
        const qint64 gap = (nowNs - lastTickNs) / 1000000;
        const qint64 cpu = threadCpuMs();
        const int processor = sched_getcpu();
        if (gap > worstGap) {
            worstGap = gap;
            worstAt = (nowNs - probeStartNs) / 1000000;
            worstCpu = cpu - lastCpu;
            worstEndNs = nowNs;
        }
        if (gap > 15)
            gaps.push_back({{lastTickNs, nowNs}, lastProcessor, processor});
        lastTickNs = nowNs;
        lastProcessor = processor;
        lastCpu = cpu;
        over50 += gap > 50 ? 1 : 0;
        over100 += gap > 100 ? 1 : 0;
    });

    // Baseline: the same probe for 3 s with the tab idle shows what the machine's load alone costs.
    probeStartNs = lastTickNs = monotonicNs();
    probe.start(10);
    {
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        idle.exec();
    }
    const qint64 idleWorst = worstGap;
    const int idleOver50 = over50;
    worstGap = worstAt = 0;
    over50 = over100 = 0;
    gaps.clear();
    // On each processor a thread that only sleeps, 1 ms at a time: what it oversleeps is how late
    // that processor ran anything (its timers, the hypervisor pausing it, or its queue), which the
    // window's thread meets as well when it is on that processor. A virtual machine may pause one
    // processor and not the other, so one sleeper for both would miss half of it.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<std::vector<Span>> lateSpans(CPU_SETSIZE);
    std::atomic<bool> sleeperStop{false};
    std::vector<std::thread> sleepers;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(c, &allowed))
            continue;
        lateSpans[size_t(c)].reserve(1 << 16);
        sleepers.emplace_back([&, c] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            if (sched_setaffinity(0, sizeof one, &one) != 0)
                return;
            std::vector<Span> &late = lateSpans[size_t(c)];
            while (!sleeperStop.load(std::memory_order_relaxed)) {
                const qint64 before = monotonicNs();
                const timespec oneMs{0, 1000000};
                nanosleep(&oneMs, nullptr);
                const qint64 after = monotonicNs();
                if (after - before > 3000000 && late.size() < late.capacity())
                    late.push_back({before + 1000000, after});
            }
        });
    }
    clock.restart();
    probeStartNs = lastTickNs = monotonicNs();
    lastProcessor = sched_getcpu();
    QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("upgradeBtn")), Qt::LeftButton);
    const qint64 clickMs = clock.elapsed();
    auto finals = [&] {
        int n = 0;
        for (int r = 0; r < devices; ++r) {
            const QString s =
                table->model()->index(r, tableVariant(TabKind::Firmware).statusColumn).data().toString();
            if (s.startsWith(QLatin1String("Upgrade Success")))
                ++n;
        }
        return n;
    };
    // A real event loop, as the application runs one: QTest::qWaitFor sleeps between its rounds and
    // would show its own naps as stalls.
    bool done = false;
    {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            peakThreads = std::max(peakThreads, threadCount());
            peakInFlight = std::max(peakInFlight, tab->upgradeRun()->batch().inFlight());
            if (!tab->inspecting() && !tab->upgradeRun()->isActive()) {
                done = true;
                loop.quit();
            } else if (clock.elapsed() > qint64(devices) * (spacingMs + 1000) + 300000) {
                loop.quit();
            }
        });
        check.start(100);
        loop.exec();
    }
    const qint64 totalMs = clock.elapsed();
    probe.stop();
    sleeperStop = true;
    for (std::thread &t : sleepers)
        t.join();
    size_t oversleeps = 0;
    for (const std::vector<Span> &late : lateSpans)
        oversleeps += late.size();
    // Each gap less the time within it that the processors the window's thread was on ran late: the
    // window's own share. A thread that moved counts both, once where they overlap.
    auto lateWithin = [&](const Gap &g) {
        std::vector<Span> within;
        std::vector<int> processors{g.cpuFrom};
        if (g.cpuTo != g.cpuFrom)
            processors.push_back(g.cpuTo);
        for (const int c : processors) {
            if (c < 0 || c >= CPU_SETSIZE)
                continue;
            for (const Span &l : lateSpans[size_t(c)]) {
                const Span clipped{std::max(g.from, l.from), std::min(g.to, l.to)};
                if (clipped.to > clipped.from)
                    within.push_back(clipped);
            }
        }
        std::sort(within.begin(), within.end(), [](const Span &a, const Span &b) { return a.from < b.from; });
        qint64 ns = 0, reached = g.from;
        for (const Span &s : within) {
            ns += std::max<qint64>(0, s.to - std::max(s.from, reached));
            reached = std::max(reached, s.to);
        }
        return ns;
    };
    qint64 ownWorstNs = gaps.empty() ? worstGap * 1000000 : 0, lateInWorstNs = 0;
    for (const Gap &g : gaps) {
        const qint64 late = lateWithin(g);
        ownWorstNs = std::max(ownWorstNs, g.to - g.from - late);
        if (g.to == worstEndNs)
            lateInWorstNs = late;
    }
    table->flushPending();
    const int success = finals();

    const double spacingFloorMs = (devices - 1) * double(spacingMs);
    // The package crosses the shared link once per device; the last device still flashes after it.
    const double wireFloorMs =
        linkMbps > 0 ? double(devices) * (qint64(mib) << 20) * 8 / (linkMbps * 1000.0) + flashMs : 0;
    const double floorMs = std::max(spacingFloorMs, wireFloorMs);
    std::printf("devices %d, package %d MiB, per-device link %s, shared link %s, StartSpacingMs %d, "
                "MaxParallel %d\n",
                devices, mib, linkKiB ? qPrintable(QStringLiteral("%1 KiB/s").arg(linkKiB)) : "unthrottled",
                linkMbps ? qPrintable(QStringLiteral("%1 Mbit/s").arg(linkMbps)) : "none", spacingMs,
                parallel);
    std::printf("Upgrade click (the package is inspected in the background): %lld ms\n", clickMs);
    std::printf("rows ending in \"Upgrade Success\": %d of %d%s\n", success, devices,
                done ? "" : " (TIMED OUT)");
    std::printf("total run time: %.1f s; spacing floor (%d - 1) x %d ms = %.1f s; wire floor %.1f s (bytes / "
                "link + one %d ms flash); total / floor = %.2f (target <= 1.2 with a shared link)\n",
                totalMs / 1000.0, devices, spacingMs, spacingFloorMs / 1000.0, wireFloorMs / 1000.0, flashMs,
                floorMs > 0 ? totalMs / floorMs : 0.0);
    std::printf("devices in flight at peak: %d (MaxParallel %d)\n", peakInFlight, parallel);
    std::printf("GUI thread longest stall: %lld ms at %.1f s into the run, %lld ms of it on the CPU (target "
                "< 33 ms); "
                "gaps > 50 ms: %d, > 100 ms: %d; it ended at %.6f on CLOCK_MONOTONIC\n",
                worstGap, worstAt / 1000.0, worstCpu, over50, over100, worstEndNs / 1e9);
    std::printf(
        "  threads sleeping 1 ms at a time (one on each processor), overslept %.1f ms of that stall on "
        "the window's processors; the longest stall less such oversleeping: %.1f ms (%zu gaps > "
        "15 ms, %zu oversleeps > 2 ms)\n",
        lateInWorstNs / 1e6, ownWorstNs / 1e6, gaps.size(), oversleeps);
    std::printf("idle baseline (3 s before the click): longest gap %lld ms, gaps > 50 ms: %d\n", idleWorst,
                idleOver50);
    std::printf("threads alive at peak: %d\n", peakThreads);
    std::printf("peak RSS from the tab's creation to the end: %.1f MiB (target < 64 MiB); while writing the "
                "package before: %.1f MiB\n",
                peakRssKiB() / 1024.0, setupPeakKiB / 1024.0);
    for (int r = 0; r < devices && success != devices; ++r) {
        const QString s =
            table->model()->index(r, tableVariant(TabKind::Firmware).statusColumn).data().toString();
        if (!s.startsWith(QLatin1String("Upgrade Success")))
            std::printf("row %d: %s\n", r, qPrintable(s));
    }
    tab.reset();
    return success == devices ? 0 : 1;
}
