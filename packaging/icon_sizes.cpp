// Renders the application icon at the sizes of the hicolor icon theme, so that
// menus and docks get a sharp picture instead of scaling the large one at run time.
// Usage: icon_sizes SOURCE.png OUTPUT_DIR ICON_NAME SIZE...
// Writes OUTPUT_DIR/SIZExSIZE/apps/ICON_NAME.png for every SIZE.
#include <QDir>
#include <QImage>
#include <QString>
#include <cstdio>

namespace
{

bool write_size(const QImage& source, const QString& output_dir, const QString& icon_name, int size)
{
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(output_dir).arg(size);
    if (!QDir().mkpath(folder))
        return false;
    const QImage scaled = source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return scaled.save(QDir(folder).filePath(icon_name + QStringLiteral(".png")), "PNG");
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s SOURCE.png OUTPUT_DIR ICON_NAME SIZE...\n", argv[0]);
        return 2;
    }
    const QImage source(QString::fromLocal8Bit(argv[1]));
    if (source.isNull()) {
        std::fprintf(stderr, "icon_sizes: cannot read %s\n", argv[1]);
        return 1;
    }
    const QString output_dir = QString::fromLocal8Bit(argv[2]);
    const QString icon_name = QString::fromLocal8Bit(argv[3]);
    for (int i = 4; i < argc; ++i) {
        bool is_number = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&is_number);
        if (!is_number || size <= 0 || size > source.width() || size > source.height()) {
            std::fprintf(stderr, "icon_sizes: %s is no size between 1 and the source's\n", argv[i]);
            return 2;
        }
        if (!write_size(source, output_dir, icon_name, size)) {
            std::fprintf(stderr, "icon_sizes: cannot write the %dx%d icon\n", size, size);
            return 1;
        }
    }
    return 0;
}
