#include "device/runlog.h"

#include "app/apppaths.h"
#include "app/controltext.h"

#include <QDir>
#include <QFile>

#include <pthread.h>

RunLog::RunLog(QString dir, QString tab) : m_dir(std::move(dir)), m_tab(std::move(tab)) {}

RunLog::~RunLog()
{
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_stop = true;
    }
    m_queued.notify_one();
    if (m_writer.joinable())
        m_writer.join();
}

QString RunLog::directory()
{
    return AppPaths::current().runLogDir();
}

QString RunLog::tabName(TabKind kind)
{
    switch (kind) {
    case TabKind::Firmware:
        return QStringLiteral("firmware");
    case TabKind::Logo:
        return QStringLiteral("logo");
    case TabKind::Oemid:
        return QStringLiteral("oemid");
    }
    return QStringLiteral("device");
}

std::unique_ptr<RunLog> RunLog::forTab(TabKind kind)
{
    return std::make_unique<RunLog>(directory(), tabName(kind));
}

QString RunLog::fileFor(const QDate &day) const
{
    return QDir(m_dir).filePath(QStringLiteral("%1_%2.log").arg(day.toString(Qt::ISODate), m_tab));
}

QString RunLog::escape(const QString &field)
{
    return ControlText::escape(field);
}

QString RunLog::unescape(const QString &field)
{
    return ControlText::unescape(field);
}

std::optional<RunLog::Entry> RunLog::parseLine(const QByteArray &line)
{
    const QList<QByteArray> f = line.split('\t');
    if (f.size() < 4)
        return std::nullopt;
    return Entry{QString::fromUtf8(f[0]), unescape(QString::fromUtf8(f[1])),
                 unescape(QString::fromUtf8(f[2])), unescape(QString::fromUtf8(f[3]))};
}

void RunLog::append(const QDateTime &time, const QString &device, const QString &column, const QString &text)
{
    bool wake = false;
    {
        std::lock_guard<std::mutex> locker(m_lock);
        m_queue.push_back(Line{time, device, column, text});
        ++m_appended;
        if (!m_writer.joinable())
            m_writer = std::thread(&RunLog::writeLoop, this);
        // Only a writer with nothing to do is woken: while lines keep coming it collects them on its
        // own, and waking it for every line would hand it the window's processor every time.
        wake = m_writerIdle;
        m_writerIdle = false;
    }
    if (wake)
        m_queued.notify_one();
}

void RunLog::waitWritten()
{
    std::unique_lock<std::mutex> locker(m_lock);
    const quint64 target = m_appended;
    if (m_done >= target)
        return;
    m_syncWanted = true;
    m_queued.notify_one();
    m_written.wait(locker, [&] { return m_done >= target; });
}

void RunLog::writeLoop()
{
    ::pthread_setname_np(::pthread_self(), "tallow-runlog");
    QFile file;
    QDate day;
    std::vector<Line> batch;
    std::unique_lock<std::mutex> locker(m_lock);
    for (;;) {
        if (m_queue.empty() && !m_stop) {
            m_writerIdle = true;
            m_queued.wait(locker, [&] { return m_stop || !m_queue.empty(); });
            m_writerIdle = false;
        }
        // A moment to collect the lines that follow the first: a run sends them in bursts.
        m_queued.wait_for(locker, kCollect, [&] { return m_stop || m_syncWanted; });
        if (m_queue.empty()) {
            if (m_stop)
                return; // everything is written
            continue;
        }
        batch.swap(m_queue);
        m_syncWanted = false;
        locker.unlock();
        for (const Line &line : batch) {
            const QDate lineDay = line.time.date();
            if (lineDay != day || !file.isOpen()) {
                file.close();
                day = lineDay;
                AppPaths::makePrivateDir(m_dir); // what devices did at this station is its own
                file.setFileName(fileFor(day));
                if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                    continue;
            }
            file.write(QStringLiteral("%1\t%2\t%3\t%4\n")
                           .arg(line.time.toString(Qt::ISODateWithMs), escape(line.device),
                                escape(line.column), escape(line.text))
                           .toUtf8());
        }
        file.flush();
        const quint64 written = batch.size();
        batch.clear();
        locker.lock();
        m_done += written;
        m_written.notify_all();
    }
}
