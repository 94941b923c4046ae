#include "theme.h"

Theme Theme::light()
{
    Theme theme;
    theme.name = QStringLiteral("light");
    theme.style_sheet = QStringLiteral(":/themes/light.qss");
    // The log colours are light, so the panes stay a dark console in this theme too.
    theme.console_color = QStringLiteral("#171b24");
    theme.surface_color = QStringLiteral("#ffffff");
    theme.default_text_color = QStringLiteral("#dde1e6");
    theme.widget_text_color = QStringLiteral("#1f2328");
    return theme;
}

Theme Theme::dark()
{
    Theme theme;
    theme.name = QStringLiteral("dark");
    theme.style_sheet = QStringLiteral(":/themes/dark.qss");
    theme.console_color = QStringLiteral("#131519");
    theme.surface_color = QStringLiteral("#23272e");
    theme.default_text_color = QStringLiteral("#d4d4d4");
    theme.widget_text_color = QStringLiteral("#d8dce2");
    return theme;
}

Theme Theme::named(const QString& name)
{
    return name == QLatin1String("dark") ? dark() : light();
}
