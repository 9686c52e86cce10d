// Checks of the Markdown documentation.
//
//   docscheck links ROOT
//     Every relative link and image in the Markdown files under ROOT (build trees and hidden
//     directories aside) names a file or directory that exists; a link to a heading of a Markdown
//     file ("page.md#section", "#section") names a heading the file has.
//   docscheck images ROOT SHOTS
//     Every picture that README.md and docs/*.md show from docs/images/ was made in SHOTS (by
//     scripts/screenshots.sh) and is not blank: it loads, it is at least 120 x 60 pixels, and it
//     holds more than a handful of colours. Pixels are not compared with the committed pictures.
//
// Exit status 0 when everything holds, 1 otherwise; every finding is printed.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <cstdio>

namespace
{

struct Link {
    int line;
    QString target;
    bool image;
};

/// The links and images of a Markdown text, outside code blocks and code spans.
QList<Link> linksOf(const QString &text)
{
    static const QRegularExpression inline_(
        QStringLiteral("(!?)\\[(?:[^\\]\\\\]|\\\\.)*\\]\\(\\s*<?([^)\\s>]+)>?"
                       "(?:\\s+\"[^\"]*\")?\\s*\\)"));
    static const QRegularExpression reference(QStringLiteral("^\\s{0,3}\\[[^\\]]+\\]:\\s*<?([^\\s>]+)>?"));
    static const QRegularExpression html(QStringLiteral("<(img|a)\\s[^>]*(?:src|href)=\"([^\"]+)\""));
    static const QRegularExpression codeSpan(QStringLiteral("`[^`]*`"));
    QList<Link> links;
    bool fenced = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.trimmed().startsWith(QLatin1String("```"))) {
            fenced = !fenced;
            continue;
        }
        if (fenced)
            continue;
        line.replace(codeSpan, QString());
        for (auto it = inline_.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            links.append({i + 1, m.captured(2), !m.captured(1).isEmpty()});
        }
        if (const auto m = reference.match(line); m.hasMatch())
            links.append({i + 1, m.captured(1), false});
        for (auto it = html.globalMatch(line); it.hasNext();) {
            const auto m = it.next();
            links.append({i + 1, m.captured(2), m.captured(1) == QLatin1String("img")});
        }
    }
    return links;
}

/// The anchors GitHub gives the headings of a Markdown text.
QSet<QString> anchorsOf(const QString &text)
{
    static const QRegularExpression heading(QStringLiteral("^#{1,6}\\s+(.*?)\\s*#*\\s*$"));
    static const QRegularExpression drop(QStringLiteral("[^\\p{L}\\p{N}\\- _]"));
    QSet<QString> anchors;
    QHash<QString, int> seen;
    bool fenced = false;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        if (line.trimmed().startsWith(QLatin1String("```")))
            fenced = !fenced;
        const auto m = heading.match(line);
        if (fenced || !m.hasMatch())
            continue;
        QString slug = m.captured(1).toLower();
        slug.remove(drop);
        slug.replace(QLatin1Char(' '), QLatin1Char('-'));
        const int n = seen.value(slug, 0);
        seen[slug] = n + 1;
        anchors.insert(n == 0 ? slug : slug + QLatin1Char('-') + QString::number(n));
    }
    return anchors;
}

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool isExternal(const QString &target)
{
    static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*:"));
    return scheme.match(target).hasMatch();
}

/// Markdown files under root, skipping hidden directories and build trees.
QStringList markdownFiles(const QString &root)
{
    QStringList files;
    QList<QString> dirs{root};
    while (!dirs.isEmpty()) {
        const QDir dir(dirs.takeFirst());
        if (dir.exists(QStringLiteral("CMakeCache.txt")))
            continue;
        for (const QFileInfo &e :
             dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            if (e.isDir())
                dirs.append(e.filePath());
            else if (e.suffix() == QLatin1String("md"))
                files.append(e.filePath());
        }
    }
    return files;
}

int checkLinks(const QString &root)
{
    const QDir top(root);
    int checked = 0;
    int broken = 0;
    const QStringList files = markdownFiles(root);
    for (const QString &file : files) {
        const QString text = readText(file);
        const QList<Link> links = linksOf(text);
        int here = 0;
        for (const Link &link : links) {
            if (isExternal(link.target))
                continue;
            ++here;
            const int hash = link.target.indexOf(QLatin1Char('#'));
            const QString path = QUrl::fromPercentEncoding(link.target.left(hash).toUtf8());
            const QString anchor = hash >= 0 ? link.target.mid(hash + 1) : QString();
            const QString resolved =
                path.isEmpty() ? file : QDir::cleanPath(QFileInfo(file).dir().filePath(path));
            QString why;
            if (!QFileInfo::exists(resolved))
                why = QStringLiteral("no such file");
            else if (!resolved.startsWith(top.absolutePath()))
                why = QStringLiteral("outside the tree");
            else if (!anchor.isEmpty() && resolved.endsWith(QLatin1String(".md")) &&
                     !anchorsOf(readText(resolved)).contains(anchor))
                why = QStringLiteral("no heading #%1 there").arg(anchor);
            if (!why.isEmpty()) {
                std::printf("BROKEN %s:%d: %s (%s)\n", qPrintable(top.relativeFilePath(file)), link.line,
                            qPrintable(link.target), qPrintable(why));
                ++broken;
            }
        }
        std::printf("%-32s %3d relative links and images\n", qPrintable(top.relativeFilePath(file)), here);
        checked += here;
    }
    std::printf("%d relative links and images in %d Markdown files, %d broken\n", checked, int(files.size()),
                broken);
    return broken == 0 ? 0 : 1;
}

int checkImages(const QString &root, const QString &shots)
{
    const QDir top(root);
    const QString images = QDir::cleanPath(top.filePath(QStringLiteral("docs/images")));
    QStringList pages{top.filePath(QStringLiteral("README.md"))};
    for (const QString &f :
         QDir(top.filePath(QStringLiteral("docs"))).entryList({QStringLiteral("*.md")}, QDir::Files))
        pages << top.filePath(QStringLiteral("docs/") + f);
    QStringList names;
    for (const QString &page : pages)
        for (const Link &link : linksOf(readText(page))) {
            const QString resolved = QDir::cleanPath(QFileInfo(page).dir().filePath(link.target));
            if (link.image && !isExternal(link.target) && QFileInfo(resolved).path() == images &&
                !names.contains(QFileInfo(resolved).fileName()))
                names << QFileInfo(resolved).fileName();
        }
    int bad = 0;
    for (const QString &name : names) {
        const QImage image(QDir(shots).filePath(name));
        QString why;
        QSet<QRgb> colours;
        if (image.isNull()) {
            why = QStringLiteral("not made (or not a picture)");
        } else if (image.width() < 120 || image.height() < 60) {
            why = QStringLiteral("only %1 x %2 pixels").arg(image.width()).arg(image.height());
        } else {
            for (int y = 0; y < image.height() && colours.size() <= 16; y += 2)
                for (int x = 0; x < image.width() && colours.size() <= 16; x += 2)
                    colours.insert(image.pixel(x, y));
            if (colours.size() <= 16)
                why = QStringLiteral("blank: %1 colours").arg(colours.size());
        }
        if (why.isEmpty())
            std::printf("ok   docs/images/%s %dx%d\n", qPrintable(name), image.width(), image.height());
        else
            std::printf("BAD  docs/images/%s: %s\n", qPrintable(name), qPrintable(why));
        bad += why.isEmpty() ? 0 : 1;
    }
    std::printf("%d pictures named by the guide, %d made and not blank\n", int(names.size()),
                int(names.size()) - bad);
    return bad == 0 && !names.isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && QLatin1String(argv[1]) == QLatin1String("links"))
        return checkLinks(QDir(QString::fromLocal8Bit(argv[2])).absolutePath());
    if (argc == 4 && QLatin1String(argv[1]) == QLatin1String("images"))
        return checkImages(QDir(QString::fromLocal8Bit(argv[2])).absolutePath(),
                           QString::fromLocal8Bit(argv[3]));
    std::fprintf(stderr, "usage: docscheck links ROOT | docscheck images ROOT SHOTS\n");
    return 2;
}
