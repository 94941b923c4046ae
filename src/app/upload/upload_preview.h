#pragma once

#include "ui_UploadPreview.h"

#include <QDialog>

struct UploadContents;

// What the next upload of a folder holds, file by file with sizes and the
// total, and what it leaves out with the reason, in a window of its own.
class UploadPreview : public QDialog, public Ui_UploadPreviewForm
{
    Q_OBJECT
public:
    UploadPreview(const QString& folder, const UploadContents& contents, QWidget* parent = nullptr);

    // At most this many entries of each kind are listed; the summary counts all.
    static constexpr std::size_t max_rows = 5000;
};
