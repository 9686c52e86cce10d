#pragma once

#include "device/tablevariant.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

/// The run log of one tab: every status and OEMID text its rows receive, appended to one file per day
/// in `dir` named "<yyyy-MM-dd>_<tab>.log". Each line is
///     <ISO 8601 local time with milliseconds> TAB <device> TAB <column> TAB <text>
/// with backslash, tab, CR and LF in a field written as \\, \t, \r and \n, every other C0 control and
/// DEL as \xNN, and C1 controls (U+0080 to U+009F) as \u00NN.
///
/// The lines are written, in order, by a thread of the log's own, started by the first append: the
/// window never waits on the disk for its log (a disk that stalls under a run's other writes would
/// freeze it otherwise). The thread collects the lines for up to 50 ms, then writes and flushes
/// them; a crash loses at most those. The destructor writes what is still queued before it stops
/// the thread, so a closing tab loses nothing. A log that cannot be opened is skipped silently: the
/// table works on without it.
class RunLog
{
public:
    RunLog(QString dir, QString tab);
    ~RunLog();
    RunLog(const RunLog &) = delete;
    RunLog &operator=(const RunLog &) = delete;

    /// The run log of a tab's table, as the window and tallowctl both keep it: "RunLog" in the
    /// application directory, named after the tab.
    static std::unique_ptr<RunLog> forTab(TabKind kind);
    static QString directory();
    static QString tabName(TabKind kind);
    /// Queues a line; any thread.
    void append(const QDateTime &time, const QString &device, const QString &column, const QString &text);
    /// Returns once every line appended before the call is in the file (or was skipped).
    void waitWritten();
    /// The file the lines of `day` go to.
    QString fileFor(const QDate &day) const;
    static QString escape(const QString &field);
    /// The inverse of escape(); a backslash this log never writes before a character stays as it is.
    static QString unescape(const QString &field);

    /// One line of a run log read back, its fields unescaped.
    struct Entry {
        QString time; ///< as written, ISO 8601 with milliseconds
        QString device;
        QString column;
        QString text;
    };
    /// `line` without its line end; nothing for a line of fewer than four fields.
    static std::optional<Entry> parseLine(const QByteArray &line);

private:
    struct Line {
        QDateTime time;
        QString device;
        QString column;
        QString text;
    };
    void writeLoop();

    /// How long the writer collects lines after the first before it writes them.
    static constexpr std::chrono::milliseconds kCollect{50};

    const QString m_dir;
    const QString m_tab;

    std::mutex m_lock; ///< what follows
    std::condition_variable m_queued;
    std::condition_variable m_written;
    std::vector<Line> m_queue;
    quint64 m_appended = 0; ///< lines appended so far
    quint64 m_done = 0;     ///< of them, written or skipped
    bool m_stop = false;
    bool m_writerIdle = false; ///< the writer waits for a first line and must be woken for it
    bool m_syncWanted = false; ///< waitWritten() waits: write now
    std::thread m_writer;
};
