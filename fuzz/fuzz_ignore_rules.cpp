// A program folder's ".uploadignore" against a fixed program folder: every
// path asked about directly, then the folder packed for upload under the rules.
#include "fuzz_support.h"
#include "programs/ignore_rules.h"
#include "programs/upload_archive.h"

#include <QDir>
#include <cstdlib>
#include <iterator>

namespace
{

// Folders as the archive builder names them, and file names; a file is asked
// about by its path, in each folder.
const char* const folders[] = {"./",    "lib/",  "lib/util/",   "node_modules/", "node_modules/x/",
                               ".git/", "dist/", "dist/cache/", "docs/ä ö/"};
const char* const files[] = {"program.json", "main.js",   ".uploadignore", "a.js",     "README.md",
                             "[x].txt",      "notes~",    "space .txt",    "data.tmp", "ü.txt",
                             "**",           "!important"};

struct Tree {
    Tree()
    {
        QDir root(scratch.path());
        for (const char* folder : folders)
            root.mkpath(QString::fromUtf8(folder));
        // Two files in each folder, a different pair in each.
        const int file_count = int(std::size(files));
        for (int f = 0; f < int(std::size(folders)); ++f)
            for (const int i : {f % file_count, (f + 5) % file_count})
                scratch.write(QString::fromUtf8(folders[f]) + QString::fromUtf8(files[i]), "x");
        scratch.write(QStringLiteral("program.json"), R"({"id": "blink"})");
    }
    fuzz::ScratchFolder scratch;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Tree* tree = [] {
        fuzz::start_qt();
        return new Tree;
    }();
    static const auto logger = fuzz::quiet_logger("Fuzz upload");
    const IgnoreRules rules(QString::fromUtf8(fuzz::bytes_of(data, size)));
    for (const char* folder : folders) {
        const QString path = QString::fromUtf8(folder);
        const bool folder_ignored = rules.ignores_folder(path);
        // The program folder itself is never left out.
        if (path == QLatin1String("./") && folder_ignored)
            std::abort();
        rules.verdict(path, true);
        // Nothing inside an ignored folder can be taken back.
        for (const char* file : files)
            if (!rules.ignores_file(path + QString::fromUtf8(file)) && folder_ignored)
                std::abort();
    }
    const UploadArchive archive = build_upload_archive(tree->scratch.path(), rules, logger);
    if (!archive.error.isEmpty())
        std::abort(); // the tree is readable: only the rules change
    return 0;
}
