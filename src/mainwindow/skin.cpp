#include "mainwindow/skin.h"

#include "app/startup.h"

#include <QApplication>
#include <QFont>
#include <QStringList>

namespace Skin
{

QFont font(const QFont &base)
{
    QFont f = base;
    f.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                   QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif")});
    f.setPointSize(9);
    return f;
}

void apply(QApplication &app, const QString &appDir)
{
    QApplication::setFont(font(QApplication::font()));
    app.setStyleSheet(Startup::loadStyleSheet(appDir));
}

} // namespace Skin
