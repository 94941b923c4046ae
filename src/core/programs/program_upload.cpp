/*
 * Produces the messages of an archive upload one at a time and leaves the sending to the caller.
 * The caller sends `start_request` first, then feeds replies to `on_message`, which answers an
 * acknowledgement with the next request. The count of slices sent sets both the next offset and
 * the progress.
 */
#include "program_upload.h"

// Rounds up: 8001 bytes give (8001 + 3999) / 4000 = 3 slices, an empty archive none. The size
// comes from the member, as the parameter was already moved from.
ProgramUpload::ProgramUpload(Json program_id, QByteArray archive)
    : program_id_(std::move(program_id))
    , archive_(std::move(archive))
    , slice_count_((archive_.size() + slice_size - 1) / slice_size)
{
}

Json ProgramUpload::start_request() const
{
    return {{"method", "uploadStart"}, {"params", Json::array({program_id_, archive_.size()})}};
}

bool ProgramUpload::is_acknowledgement(const Json& message)
{
    if (!message.is_object())
        return false;
    const auto result = message.find("result");
    if (result == message.end() || !result->is_object())
        return false;
    const auto status = result->find("status");
    return status != result->end() && status->is_number() && *status == 0;
}

std::optional<Json> ProgramUpload::on_message(const Json& message)
{
    if (finished_ || !is_acknowledgement(message))
        return std::nullopt;
    return next_request();
}

Json ProgramUpload::next_request()
{
    if (slices_sent_ == slice_count_) {
        finished_ = true;
        return Json{{"method", "uploadEnd"}, {"params", Json::array({program_id_})}};
    }
    const qsizetype offset = slices_sent_ * slice_size;
    // The last slice may be shorter: at offset 8000 of 8001 bytes it is 1.
    const qsizetype length = std::min(slice_size, archive_.size() - offset);
    // A binary value: written as the array of integers the controller expects,
    // without a JSON element for every byte.
    const auto* first = reinterpret_cast<const std::uint8_t*>(archive_.constData() + offset);
    Json bytes = Json::binary(std::vector<std::uint8_t>(first, first + length));
    ++slices_sent_;
    return Json{{"method", "uploadSlice"},
                {"params", Json::array({program_id_, offset, length, std::move(bytes)})}};
}

int ProgramUpload::percent() const
{
    // Avoids dividing zero by zero for an empty archive.
    if (slice_count_ == 0)
        return 0;
    // Division first, in double precision, as the progress has always been shown.
    return int(double(slices_sent_) / double(slice_count_) * 100);
}
