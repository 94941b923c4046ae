/*
 * Fills the dialog once, in its constructor, from a finished listing: a summary text and a tree
 * with two branches, the files kept with their sizes and the paths left out with their reasons.
 * The texts are built here, so the listing may go once the constructor returns.
 */
#include "upload_preview.h"

#include "programs/upload_archive.h"

#include <QLocale>
#include <QTreeWidgetItem>

UploadPreview::UploadPreview(const QString& folder, const UploadContents& contents, QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    setObjectName(QStringLiteral("upload_preview"));
    const QLocale locale;
    QString summary = QStringLiteral("%1\n%2 files, %3 before compression; %4 left out.")
                          .arg(folder)
                          .arg(contents.files.size())
                          .arg(locale.formattedDataSize(contents.total_bytes))
                          .arg(contents.left_out.size());
    // A listing that met an error is still shown, with the error as a further line.
    if (!contents.error.isEmpty())
        summary += QStringLiteral("\nThe upload would stop at %1").arg(contents.error);
    summary_lbl->setText(summary);

    auto* kept =
        new QTreeWidgetItem(files_tree, {QStringLiteral("Uploaded (%1)").arg(contents.files.size()),
                                         locale.formattedDataSize(contents.total_bytes)});
    // The heading counts every file, the rows stop at the limit: 6000 files read "Uploaded (6000)"
    // above 5000 rows.
    for (std::size_t i = 0; i < contents.files.size() && i < max_rows; ++i)
        new QTreeWidgetItem(
            kept, {contents.files[i].path, locale.formattedDataSize(contents.files[i].size)});
    auto* left_out = new QTreeWidgetItem(
        files_tree, {QStringLiteral("Left out (%1)").arg(contents.left_out.size()), QString()});
    for (std::size_t i = 0; i < contents.left_out.size() && i < max_rows; ++i)
        new QTreeWidgetItem(left_out, {contents.left_out[i].path, contents.left_out[i].why});
    kept->setExpanded(true);
    left_out->setExpanded(true);
    // Measured after expanding, since rows in a closed branch would not count towards the width.
    files_tree->resizeColumnToContents(0);
}
