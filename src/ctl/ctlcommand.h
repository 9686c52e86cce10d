#pragma once

#include "ctlfleet.h"
#include "ctlreport.h"

#include "app/configkeys.h"
#include "device/deviceworkbench.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class DeviceTable;
class FactoryRecords;

/// What every subcommand shares: its parser (with --help), the output form, the devices it works on,
/// the password, the Config.ini flags and the workbench of the tab area whose job it runs (the same
/// one the tab binds its widgets to). A subcommand adds its own options, calls parse(), opens the
/// workbench, then findDevices() on its table.
class CtlCommand
{
public:
    enum Needs { Plain = 0, Devices = 1, Password = 2 };
    CtlCommand(const QString &name, const QString &description, int needs, std::vector<Key> keys);
    /// The workbench goes first (its runs end, its devices log out, the SDK closes).
    ~CtlCommand();

    QCommandLineParser &parser() { return m_parser; }
    const QString &name() const { return m_name; }

    /// Parses `args` (the whole command line). Returns -1 to go on; otherwise the exit code (0 after
    /// --help, BadArguments with the reason on stderr).
    int parse(const QStringList &args);
    /// The subcommand's positional arguments (after its name).
    QStringList positional() const;

    bool json() const { return m_json; }
    CtlReport::Mode mode() const { return m_json ? CtlReport::Mode::Json : CtlReport::Mode::Terminal; }
    const QByteArray &password() const { return m_password; }
    int searchTimeMs() const { return m_searchMs; }

    /// The area's workbench (SDK scope, table with its run log, batches, address change), opened once
    /// after parse(); a second call returns the same one.
    DeviceWorkbench &openWorkbench(TabKind kind);
    DeviceWorkbench &workbench() const { return *m_bench; }
    DeviceTable &table() const { return *m_bench->table(); }
    /// The factory records of the user's data directory, made on first use and handed to each run
    /// of the command.
    const std::shared_ptr<FactoryRecords> &factoryRecords();

    /// Searches into the workbench's table, reports names that no device answered to, and returns the
    /// rows to work on; empty (with the reason on stderr and the summary written) when there are none.
    QList<int> findDevices(CtlReport &report);

    /// Waits for the run the workbench's batch has started: an interrupt starts no further device and
    /// lets those in hand finish. Then the table's last texts are in and --csv is written. True when
    /// an interrupt came.
    bool finishBatch();

    /// --csv FILE: the table as CSV at the end, as the table's Export writes it.
    void addCsvOption();
    /// Writes the table to --csv when given; false after saying why it could not.
    bool writeCsv(const DeviceTable &table) const;

    /// A message for the operator on stderr.
    static void error(const QString &text);

private:
    QString m_name;
    int m_needs;
    std::vector<Key> m_keys;
    QCommandLineParser m_parser;
    QTemporaryDir m_scratch;
    bool m_json = false;
    int m_searchMs = 5000;
    QList<CtlFleet::Target> m_targets;
    QByteArray m_password;
    std::shared_ptr<FactoryRecords> m_records;
    std::unique_ptr<DeviceWorkbench> m_bench;
};

/// The subcommands, each given the whole command line; they return the exit code.
namespace CtlCommands
{
int search(const QStringList &args);
int upgrade(const QStringList &args);
int check(const QStringList &args);
int reset(const QStringList &args);
int reboot(const QStringList &args);
int ip(const QStringList &args);
int history(const QStringList &args);
int exportTable(const QStringList &args);
int records(const QStringList &args);
int logo(const QStringList &args);
int oemid(const QStringList &args);

/// The command line's entry: dispatches to the subcommand named first.
int run(const QStringList &args);
/// "tallowctl <version>" and the paths in use.
QString versionText();
} // namespace CtlCommands
