#include "upload/upload_area.h"

#include "one_line_text.h"
#include "outcomes/outcome_bar.h"
#include "programs/ignore_rules.h"
#include "programs/prepared_upload.h"
#include "programs/upload_archive.h"
#include "session/controller_session.h"
#include "session/upload_run.h"
#include "store/datastore.h"
#include "theme.h"
#include "tools/side_window_look.h"
#include "ui_MainWindow.h"
#include "upload/file_work.h"
#include "upload/upload_preview.h"
#include "widgets/screen_fit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLocale>

namespace
{

// A time taken, as a person reads it: "850 ms", "12.4 s".
QString took(qint64 ms)
{
    return ms < 1000 ? QStringLiteral("%1 ms").arg(ms)
                     : QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

} // namespace

UploadArea::UploadArea(QWidget& window, Ui_MainWindow& form, ControllerSession& session,
                       Preferences& preferences, ClientHost& host, const Theme& theme,
                       OutcomeBar& outcomes, AskForFolder ask_for_folder,
                       std::shared_ptr<spdlog::logger> logger)
    : QObject(&window)
    , window(window)
    , form(form)
    , session(session)
    , preferences(preferences)
    , host(host)
    , theme(theme)
    , outcomes(outcomes)
    , ask_for_folder(std::move(ask_for_folder))
    , logger(std::move(logger))
{
    form.auto_load_chk->setChecked(preferences.auto_load);
    QObject::connect(form.auto_load_chk, &QCheckBox::clicked, this, &UploadArea::on_auto_load);
    QObject::connect(&program_file_path_watcher, &FolderWatch::changed, this,
                     &UploadArea::on_file_change);
    QObject::connect(&program_file_path_watcher, &FolderWatch::watching, this,
                     [this](int, const QString& shortfall) {
                         if (!shortfall.isEmpty())
                             this->logger->warn(
                                 "Auto load sees only part of the program folder: {}",
                                 shortfall.toStdString());
                     });
    if (folder_chosen()) {
        show_program_folder(preferences.program_path);
        watch_program_folder(preferences.program_path);
    }
    QObject::connect(form.select_folder_btn, &QPushButton::clicked, this, &UploadArea::on_path);
    QObject::connect(form.load_btn, &QPushButton::clicked, this, &UploadArea::on_load);
    QObject::connect(form.show_files_btn, &QPushButton::clicked, this,
                     &UploadArea::on_show_files);
    set_up_progress_row();
    get_program_id();
}

// Packing, listing and reading stop first: they log through the debug pane.
UploadArea::~UploadArea() = default;

// A Cancel button beside the progress bar, shown while an upload runs.
void UploadArea::set_up_progress_row()
{
    upload_cancel_btn = new QPushButton(QStringLiteral("Cancel"), form.program_load_group);
    upload_cancel_btn->setObjectName(QStringLiteral("upload_cancel_btn"));
    auto* progress_row = new QHBoxLayout;
    const int at = form.program_load_layout->indexOf(form.upload_progress);
    form.program_load_layout->removeWidget(form.upload_progress);
    progress_row->addWidget(form.upload_progress);
    progress_row->addWidget(upload_cancel_btn);
    form.program_load_layout->insertLayout(at, progress_row);
    QObject::connect(upload_cancel_btn, &QPushButton::clicked, this,
                     [this] { give_up_upload(QStringLiteral("cancelled")); });
    form.upload_progress->hide();
    upload_cancel_btn->hide();
    // How far packing has come, read from the packing thread while it runs.
    packing_progress.setInterval(50);
    QObject::connect(&packing_progress, &QTimer::timeout, this, [this] {
        if (packing)
            show_packing_progress(packing->control.percent());
    });
}

bool UploadArea::folder_chosen() const
{
    return !preferences.program_path.isEmpty() && QFileInfo::exists(preferences.program_path);
}

void UploadArea::on_path()
{
    const QString folder =
        ask_for_folder(QStringLiteral("Select Folder"), preferences.program_path);
    if (folder.isEmpty())
        return;
    preferences.program_path = folder;
    host.save_preferences();
    get_program_id();
    show_program_folder(folder);
    watch_program_folder(folder);
}

// Shown cut in the middle where the window is narrow; whole in its tooltip.
void UploadArea::show_program_folder(const QString& folder)
{
    form.program_file_path_txt->setText(folder);
    form.program_file_path_txt->setToolTip(folder);
}

// The folder and its direct subfolders, each as a whole: a change of any
// file in them is seen without a watch for every file. Set up off the
// window's thread, however many entries the folder has.
void UploadArea::watch_program_folder(const QString& folder)
{
    program_file_path_watcher.watch(folder);
}

void UploadArea::on_auto_load(bool checked)
{
    preferences.auto_load = checked;
    host.save_preferences();
}

void UploadArea::on_file_change(const QString& path)
{
    // A file replaced on disk is still seen through its folder's watch.
    Q_UNUSED(path);
    if (form.auto_load_chk->isChecked()) {
        logger->debug("Uploading program");
        on_load();
    }
}

void UploadArea::get_program_id()
{
    const QString folder = preferences.program_path;
    if (folder.isEmpty()) {
        // Nothing to read: said at once, as the window starts.
        show_program_id({std::nullopt, QStringLiteral("no program folder is chosen")});
        return;
    }
    // A pipe or a huge file named program.json must not hold the window.
    program_id_reading = FileWork::start<ProgramIdReading>(
        [folder](TaskControl&) { return read_program_id(folder); },
        [this](ProgramIdReading& reading) {
            // Deleted once this call is over: it is the reading's own report.
            program_id_reading.release()->deleteLater();
            show_program_id(reading);
        });
}

void UploadArea::show_program_id(const ProgramIdReading& reading)
{
    if (!reading.id) {
        form.program_file_path_txt->setStyleSheet(
            QStringLiteral("color: %1").arg(theme.log_red));
        logger->critical("Unable to get program ID from program.json: {}",
                         reading.error.toStdString());
        return;
    }
    form.program_file_path_txt->setStyleSheet(QStringLiteral("color: %1").arg(theme.log_green));
}

void UploadArea::on_load()
{
    // One upload at a time: the newest request waits for the running one.
    if (upload || packing) {
        upload_waiting = true;
        logger->debug("An upload is running; the folder goes again when it ends");
        return;
    }
    outcomes.action_started();
    upload_clock.start();
    upload_end_note.clear();
    if (!folder_chosen()) {
        on_path();
        if (!folder_chosen())
            return;
    }
    form.upload_progress->setValue(0);
    form.upload_progress->show();
    // This upload reads the id afresh and reports it: an earlier reading has
    // nothing more to say.
    program_id_reading.reset();

    // The id, the ignore rules and every file of the folder are read on a
    // thread of their own; the bar shows how far packing came and Cancel
    // stops it.
    const QString folder = preferences.program_path;
    const std::shared_ptr<spdlog::logger> log = logger;
    packing = FileWork::start<PreparedUpload>(
        [folder, log](TaskControl& control) { return prepare_upload(folder, log, &control); },
        [this](PreparedUpload& prepared) { on_packed(prepared); });
    show_packing_progress(-1);
    packing_progress.start();
    upload_cancel_btn->show();
}

void UploadArea::show_packing_progress(int percent)
{
    if (percent < 0) {
        form.upload_progress->setRange(0, 0); // moves to and fro: the share is not known yet
        return;
    }
    form.upload_progress->setRange(0, 100);
    form.upload_progress->setFormat(QStringLiteral("Packing %p%"));
    form.upload_progress->setValue(percent);
}

void UploadArea::on_packed(PreparedUpload& prepared)
{
    packing_progress.stop();
    const bool cancelled = packing->control.cancelled();
    // Deleted once this call is over: it is the packing's own report.
    packing.release()->deleteLater();
    form.upload_progress->setRange(0, 100);
    form.upload_progress->resetFormat();
    form.upload_progress->setValue(0);
    show_program_id(prepared.id);
    if (!prepared.id_usable) {
        // The bar stays shown at 0 until the next upload.
        upload_cancel_btn->hide();
        outcomes.show_failure(
            QStringLiteral("Not uploaded: the folder's program.json gives no program id"));
        if (upload_waiting) {
            upload_waiting = false;
            QTimer::singleShot(0, this, &UploadArea::on_load);
        }
        return;
    }
    UploadArchive& archive = prepared.archive;
    if (cancelled) {
        report_upload_end(upload_end_note);
        end_upload();
        return;
    }
    if (!archive.error.isEmpty()) {
        // Nothing is sent: a program is never half uploaded.
        logger->critical("Unable to pack the program folder: {}", archive.error.toStdString());
        outcomes.show_failure(QStringLiteral("Not uploaded: %1").arg(archive.error));
        end_upload();
        return;
    }
    upload_files = archive.files;
    upload_bytes = archive.bytes.size();
    upload = std::make_unique<UploadRun>(session, *prepared.id.id, std::move(archive.bytes));
    QObject::connect(upload.get(), &UploadRun::progress, this, [this](int percent) {
        logger->critical("{}", percent);
        form.upload_progress->setValue(percent);
    });
    QObject::connect(upload.get(), &UploadRun::finished, this, &UploadArea::on_upload_finished);
    upload->start();
}

void UploadArea::on_upload_finished(const QString& failure)
{
    const ProgramUpload& steps = upload->upload();
    if (!failure.isEmpty()) {
        logger->debug("Upload of {} {}", one_line(steps.program_id()), failure.toStdString());
        upload_waiting = false;
        report_upload_end(failure);
        end_upload();
        return;
    }
    const QString line = QStringLiteral("Uploaded %1: %2 files, %3 in %4")
                             .arg(QString::fromStdString(one_line(steps.program_id())))
                             .arg(upload_files)
                             .arg(QLocale::system().formattedDataSize(upload_bytes))
                             .arg(took(upload_clock.elapsed()));
    logger->info("{} ({} bytes, {} slices)", line.toStdString(), upload_bytes, steps.slice_count());
    outcomes.show_outcome(line);
    end_upload();
}

void UploadArea::give_up_upload(const QString& why)
{
    if (!upload && !packing && !upload_waiting)
        return;
    if (upload) {
        logger->debug("Upload of {} {}", one_line(upload->upload().program_id()),
                      why.toStdString());
        // Said here, not by the run's own report.
        QObject::disconnect(upload.get(), nullptr, this, nullptr);
        upload->cancel(why);
    }
    upload_waiting = false;
    if (packing) {
        // Ends as soon as the packing thread notices.
        logger->debug("Packing of the program folder {}", why.toStdString());
        upload_end_note = why;
        packing->control.cancel();
        return;
    }
    report_upload_end(why);
    end_upload();
}

// An upload stopped before its end: by the user (an outcome) or otherwise
// (a failure).
void UploadArea::report_upload_end(const QString& why)
{
    const QString line =
        QStringLiteral("Upload %1").arg(why.isEmpty() ? QStringLiteral("cancelled") : why);
    if (why.isEmpty() || why == QLatin1String("cancelled"))
        outcomes.show_outcome(line);
    else
        outcomes.show_failure(line);
}

void UploadArea::end_upload()
{
    // Its own report may be what brought us here: it goes once that is over.
    if (upload)
        upload.release()->deleteLater();
    form.upload_progress->hide();
    upload_cancel_btn->hide();
    if (upload_waiting) {
        upload_waiting = false;
        // Started from the event loop, not from inside the acknowledgement.
        QTimer::singleShot(0, this, &UploadArea::on_load);
    }
}

// Lists what the next upload would hold, by the walk that packs it, on a
// thread of its own (a folder may hold many thousands of files).
void UploadArea::on_show_files()
{
    outcomes.action_started();
    if (!folder_chosen()) {
        outcomes.show_failure(QStringLiteral("Choose the program folder first (Select Folder)"));
        return;
    }
    if (listing_files)
        return; // the listing under way shows itself
    const QString folder = preferences.program_path;
    const std::shared_ptr<spdlog::logger> log = logger;
    listing_files = FileWork::start<UploadContents>(
        [folder, log](TaskControl& control) {
            return list_upload_contents(folder, IgnoreRules(read_upload_ignore(folder, *log)),
                                        &control);
        },
        [this, folder](UploadContents& contents) {
            // Deleted once this call is over: it is the listing's own report.
            listing_files.release()->deleteLater();
            upload_preview = std::make_unique<UploadPreview>(folder, contents);
            upload_preview->setWindowIcon(window.windowIcon());
            apply_theme(upload_preview.get(), theme);
            place_inside_screen(upload_preview.get(), centred_on(*upload_preview, window),
                                &window);
            upload_preview->show();
            outcomes.show_outcome(QStringLiteral("The next upload holds %1 files (%2); %3 left out")
                                      .arg(contents.files.size())
                                      .arg(QLocale::system().formattedDataSize(contents.total_bytes))
                                      .arg(contents.left_out.size()));
        });
}
