// A program folder's "program.json", read from disk as the upload reads it.
#include "fuzz_support.h"
#include "programs/program_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::ScratchFolder* folder = [] {
        fuzz::start_qt();
        return new fuzz::ScratchFolder;
    }();
    if (!folder->write(QStringLiteral("program.json"), fuzz::bytes_of(data, size)))
        return 0;
    const ProgramIdReading reading = read_program_id(folder->path());
    if (reading.id)
        is_usable_program_id(*reading.id);
    return 0;
}
