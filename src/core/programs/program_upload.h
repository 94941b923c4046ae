#pragma once

#include "json.h"

#include <QByteArray>
#include <optional>

// One upload of a program archive: `uploadStart`, then one `uploadSlice` per
// 4000 bytes, then `uploadEnd`, each request leaving only after the controller
// acknowledged the one before (a reply whose result has status 0).
class ProgramUpload
{
public:
    static constexpr qsizetype slice_size = 4000;

    ProgramUpload(Json program_id, QByteArray archive);

    Json start_request() const;
    // The next request when `message` acknowledges the last one; nothing for
    // any other message. After `uploadEnd` the upload takes no more.
    std::optional<Json> on_message(const Json& message);
    // The request that follows an acknowledgement: the next slice, or
    // `uploadEnd` after the last one.
    Json next_request();

    static bool is_acknowledgement(const Json& message);

    const Json& program_id() const { return program_id_; }
    qsizetype slice_count() const { return slice_count_; }
    qsizetype slices_sent() const { return slices_sent_; }
    // Slices sent so far in whole per cent of all, truncated.
    int percent() const;
    bool finished() const { return finished_; }

private:
    Json program_id_;
    QByteArray archive_;
    qsizetype slice_count_;
    qsizetype slices_sent_ = 0;
    bool finished_ = false;
};
