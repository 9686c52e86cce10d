#pragma once

#include <QString>
#include <QStringView>

/// Text from a device made safe to show where control characters would act: a terminal, a log a
/// terminal may show. One escaping for every such place, so what a device sent reads the same in
/// the run log and on tallowctl's terminal.
namespace ControlText
{
/// Backslash, tab, CR and LF as \\, \t, \r and \n; every other C0 control and DEL as \xNN; C1
/// controls (U+0080 to U+009F) as \u00NN. Everything else, any script included, stays as it is.
QString escape(QStringView text);
/// The inverse of escape(); a backslash escape() never writes before a character stays as it is.
QString unescape(QStringView text);
/// escape() line by line: the line breaks of a multi-line message stay breaks, nothing else acts.
QString escapeLines(QStringView text);
} // namespace ControlText
