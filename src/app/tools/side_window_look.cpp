#include "side_window_look.h"

#include "resource_path.h"
#include "theme.h"

#include <QDir>
#include <QFile>
#include <QPalette>
#include <QWidget>

namespace
{

QString read_style_sheet(const QString& resource)
{
    QFile file(resource);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Outside any namespace, as the resource's registration function must be.
static void load_themes()
{
    // The style sheets live in the application library; a side window may be
    // made before the main window has registered them.
    Q_INIT_RESOURCE(app);
}

void apply_dark_theme(QWidget* window)
{
    apply_theme(window, Theme::dark());
}

void apply_theme(QWidget* window, const Theme& theme)
{
    load_themes();
    QPalette surface = window->palette();
    surface.setColor(QPalette::Window, QColor(theme.surface_color));
    window->setPalette(surface);
    window->setStyleSheet(read_style_sheet(theme.style_sheet));
}

QIcon application_icon()
{
    return QIcon(QDir(resource_path(QStringLiteral("icon")))
                     .filePath(QStringLiteral("orvane.png")));
}
