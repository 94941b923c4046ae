// The window's side of uploading a program folder: choosing and watching the
// folder, packing it, and moving the upload on with each acknowledgement.
#include "orvane_client.h"
#include "programs/ignore_rules.h"
#include "programs/upload_archive.h"
#include "upload/file_work.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTimer>

void MainWindow::set_up_upload()
{
    auto_load_chk->setChecked(preferences.auto_load);
    QObject::connect(auto_load_chk, &QCheckBox::clicked, this, &MainWindow::on_auto_load);
    QObject::connect(&program_file_path_watcher, &QFileSystemWatcher::fileChanged, this,
                     &MainWindow::on_file_change);
    QObject::connect(&program_file_path_watcher, &QFileSystemWatcher::directoryChanged, this,
                     &MainWindow::on_file_change);
    if (!preferences.program_path.isEmpty() && QFileInfo::exists(preferences.program_path)) {
        program_file_path_txt->setText(preferences.program_path);
        watch_program_folder(preferences.program_path);
    }
    QObject::connect(select_folder_btn, &QPushButton::clicked, this, &MainWindow::on_path);
    QObject::connect(load_btn, &QPushButton::clicked, this, &MainWindow::on_load);

    // A Cancel button beside the progress bar, shown while an upload runs.
    upload_cancel_btn = new QPushButton(QStringLiteral("Cancel"), program_load_group);
    upload_cancel_btn->setObjectName(QStringLiteral("upload_cancel_btn"));
    auto* progress_row = new QHBoxLayout;
    const int at = program_load_layout->indexOf(upload_progress);
    program_load_layout->removeWidget(upload_progress);
    progress_row->addWidget(upload_progress);
    progress_row->addWidget(upload_cancel_btn);
    program_load_layout->insertLayout(at, progress_row);
    QObject::connect(upload_cancel_btn, &QPushButton::clicked, this,
                     [this] { give_up_upload(QStringLiteral("cancelled")); });
    upload_progress->hide();
    upload_cancel_btn->hide();
    // How far packing has come, read from the packing thread while it runs.
    packing_progress.setInterval(50);
    QObject::connect(&packing_progress, &QTimer::timeout, this, [this] {
        if (packing)
            show_packing_progress(packing->control.percent());
    });

    get_program_id();
}

QString MainWindow::ask_for_folder(const QString& caption, const QString& start)
{
    if (folder_dialog)
        return folder_dialog(caption, start);
    return QFileDialog::getExistingDirectory(this, caption, start);
}

void MainWindow::on_path()
{
    const QString folder =
        ask_for_folder(QStringLiteral("Select Folder"), preferences.program_path);
    if (folder.isEmpty())
        return;
    preferences.program_path = folder;
    save_preferences();
    get_program_id();
    program_file_path_txt->setText(folder);
    watch_program_folder(folder);
}

// The folder's direct entries, files and subfolders alike; not the folder
// itself and nothing deeper.
void MainWindow::watch_program_folder(const QString& folder)
{
    const QStringList watched =
        program_file_path_watcher.files() + program_file_path_watcher.directories();
    if (!watched.isEmpty())
        program_file_path_watcher.removePaths(watched);
    QStringList entries;
    for (const QString& name :
         QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        entries << folder + QLatin1Char('/') + name;
    if (!entries.isEmpty())
        program_file_path_watcher.addPaths(entries);
}

void MainWindow::on_auto_load(bool checked)
{
    preferences.auto_load = checked;
    save_preferences();
}

void MainWindow::on_file_change(const QString& path)
{
    // A file replaced on disk drops out of the watch: watch it again.
    if (!program_file_path_watcher.files().contains(path))
        program_file_path_watcher.addPath(path);
    if (auto_load_chk->isChecked()) {
        logger->debug("Uploading program");
        on_load();
    }
}

std::optional<Json> MainWindow::get_program_id()
{
    const ProgramIdReading reading = read_program_id(preferences.program_path);
    if (!reading.id) {
        program_file_path_txt->setStyleSheet(QStringLiteral("color: %1").arg(theme.log_red));
        logger->critical("Unable to get program ID from program.json: {}",
                         reading.error.toStdString());
        return std::nullopt;
    }
    program_file_path_txt->setStyleSheet(QStringLiteral("color: %1").arg(theme.log_green));
    return reading.id;
}

QString MainWindow::get_upload_ignore()
{
    QFile file(QDir(preferences.program_path).filePath(QStringLiteral(".uploadignore")));
    if (!file.exists()) {
        logger->debug(".uploadignore file not found, proceeding without ignore rules");
        return {};
    }
    QByteArray text;
    if (file.open(QIODevice::ReadOnly))
        text = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        logger->warn("Error reading .uploadignore file: {}", file.errorString().toStdString());
        logger->debug("Proceeding without ignore rules");
        return {};
    }
    return QString::fromUtf8(text);
}

void MainWindow::on_load()
{
    // One upload at a time: the newest request waits for the running one.
    if (upload || packing) {
        upload_waiting = true;
        logger->debug("An upload is running; the folder goes again when it ends");
        return;
    }
    if (preferences.program_path.isEmpty() || !QFileInfo::exists(preferences.program_path)) {
        on_path();
        if (preferences.program_path.isEmpty() || !QFileInfo::exists(preferences.program_path))
            return;
    }
    upload_progress->setValue(0);
    upload_progress->show();
    const std::optional<Json> program_id = get_program_id();
    const QString ignore = get_upload_ignore();
    if (!program_id || !is_usable_program_id(*program_id))
        return;

    // Packing reads every file of the folder, so it runs on a thread of its
    // own; the bar shows how far it came and Cancel stops it.
    const QString folder = preferences.program_path;
    const std::shared_ptr<spdlog::logger> log = logger;
    const Json id = *program_id;
    packing = FileWork::start<UploadArchive>(
        [folder, rules = IgnoreRules(ignore), log](TaskControl& control) {
            return build_upload_archive(folder, rules, log, &control);
        },
        [this, id](UploadArchive& archive) { on_packed(id, archive); });
    show_packing_progress(-1);
    packing_progress.start();
    upload_cancel_btn->show();
}

void MainWindow::show_packing_progress(int percent)
{
    if (percent < 0) {
        upload_progress->setRange(0, 0); // moves to and fro: the share is not known yet
        return;
    }
    upload_progress->setRange(0, 100);
    upload_progress->setFormat(QStringLiteral("Packing %p%"));
    upload_progress->setValue(percent);
}

void MainWindow::on_packed(const Json& program_id, UploadArchive& archive)
{
    packing_progress.stop();
    const bool cancelled = packing->control.cancelled();
    // Deleted once this call is over: it is the packing's own report.
    packing.release()->deleteLater();
    upload_progress->setRange(0, 100);
    upload_progress->resetFormat();
    upload_progress->setValue(0);
    if (cancelled) {
        end_upload();
        return;
    }
    if (!archive.error.isEmpty()) {
        // Nothing is sent: a program is never half uploaded.
        logger->critical("Unable to pack the program folder: {}", archive.error.toStdString());
        end_upload();
        return;
    }
    upload = std::make_unique<ProgramUpload>(program_id, std::move(archive.bytes));
    upload_listener =
        QObject::connect(&client->signals, &WorkerSignals::received, this, &MainWindow::on_ack);
    send(upload->start_request());
}

void MainWindow::on_ack(const Json& message)
{
    try {
        if (upload && ProgramUpload::is_acknowledgement(message))
            send_next_chunk();
    } catch (const std::exception& error) {
        logger->debug("Upload step failed: {}", error.what());
    }
}

void MainWindow::send_next_chunk()
{
    send(upload->next_request());
    if (upload->finished()) {
        end_upload();
        return;
    }
    const int percent = upload->percent();
    logger->critical("{}", percent);
    upload_progress->setValue(percent);
}

void MainWindow::give_up_upload(const QString& why)
{
    if (!upload && !packing && !upload_waiting)
        return;
    if (upload)
        logger->debug("Upload of {} {}", one_line(upload->program_id()), why.toStdString());
    upload_waiting = false;
    if (packing) {
        // Ends as soon as the packing thread notices.
        logger->debug("Packing of the program folder {}", why.toStdString());
        packing->control.cancel();
        return;
    }
    end_upload();
}

void MainWindow::end_upload()
{
    QObject::disconnect(upload_listener);
    upload.reset();
    upload_progress->hide();
    upload_cancel_btn->hide();
    if (upload_waiting) {
        upload_waiting = false;
        // Started from the event loop, not from inside the acknowledgement.
        QTimer::singleShot(0, this, &MainWindow::on_load);
    }
}
