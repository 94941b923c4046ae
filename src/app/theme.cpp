#include "theme.h"

namespace
{

Theme make_theme(const char* name, const char* console, const char* surface,
                 const char* default_text, const char* widget_text)
{
    Theme theme;
    theme.name = QString::fromLatin1(name);
    theme.style_sheet = QStringLiteral(":/themes/%1.qss").arg(theme.name);
    theme.console_color = QString::fromLatin1(console);
    theme.surface_color = QString::fromLatin1(surface);
    theme.default_text_color = QString::fromLatin1(default_text);
    theme.widget_text_color = QString::fromLatin1(widget_text);
    return theme;
}

} // namespace

// The log colours are light, so the panes stay a dark console in the light
// theme too: its default text colour is the console's, its widgets' is dark.
Theme Theme::light()
{
    return make_theme("light", "#171b24", "#ffffff", "#dde1e6", "#1f2328");
}

Theme Theme::dark()
{
    return make_theme("dark", "#131519", "#23272e", "#d4d4d4", "#d8dce2");
}

Theme Theme::named(const QString& name)
{
    return name == QLatin1String("dark") ? dark() : light();
}
