// A downloaded program: the archive's bytes go out as the controller sends
// them, Base64 in the reply's `result`, and are extracted into a scratch
// folder that is emptied after each input. An input starting with "B" is
// taken as the Base64 text itself, so that the lenient decoding is fuzzed too.
#include "fuzz_support.h"
#include "programs/program_download.h"

#include <QFile>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace
{

// Nothing may be written outside the new folder, and no link at all. Walked
// by bytes: an entry's name need not be UTF-8.
void check_tree(const fuzz::ScratchFolder& scratch, const DownloadOutcome& outcome)
{
    namespace fs = std::filesystem;
    const std::string folder = QFile::encodeName(outcome.folder).toStdString();
    std::error_code error;
    for (fs::recursive_directory_iterator
             it(QFile::encodeName(scratch.path()).toStdString(), error),
         end;
         !error && it != end; it.increment(error)) {
        const std::string path = it->path().string();
        const bool inside = !folder.empty() && (path == folder || path.starts_with(folder + '/'));
        const bool link = it->is_symlink();
        if (link || !inside) {
            std::fprintf(stderr, "extracted %s %s (the program's folder: \"%s\")\n",
                         link ? "a link" : "outside:", path.c_str(), folder.c_str());
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::ScratchFolder* scratch = [] {
        fuzz::start_qt();
        return new fuzz::ScratchFolder;
    }();
    QByteArray input = fuzz::bytes_of(data, size);
    const bool as_text = input.startsWith('B');
    const QByteArray text = as_text ? input.sliced(1) : input.toBase64();
    const DownloadOutcome outcome =
        extract_downloaded_program(Json(text.toStdString()), scratch->path());
    check_tree(*scratch, outcome);
    scratch->clear();
    return 0;
}
