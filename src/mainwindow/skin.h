#pragma once

class QApplication;
class QFont;
class QString;

/// Tallow's look, set on the application once, before the main window is made.
namespace Skin
{

/// The font of every widget: `base` with the skin's families, first choice first (the first two carry
/// the Chinese texts), at 9 pt. It is the application's font rather than a style-sheet rule for every
/// widget: such a rule gives each widget a font of its own as it is styled, an eighth of the start-up.
QFont font(const QFont &base);

/// Sets the skin's font, then the style sheet of appDir (Startup::loadStyleSheet) on the application.
void apply(QApplication &app, const QString &appDir);

} // namespace Skin
