// The library operations behind the listing, deletion, selection and print-record
// commands and the photo path report. The caller holds the database lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "photo_db/photo_database.hpp"

namespace korvale::photo_db {

// {"photos": [...], "total_count": n, "total_size": bytes}
Json photo_list_json(const PhotoList& list);

// Deletes the photo's stored file and thumbnail (a failure is a warning line on
// standard error), its large preview (silently), then its row. An id without a
// row fails before anything is deleted.
AppStatus delete_photo_and_files(PhotoDatabase& db, std::string_view id);

// The same for every photo, then every row; the number of stored files deleted.
AppResult<std::uint32_t> delete_all_photos_and_files(PhotoDatabase& db);

// Sets last_selected_time to now; an unknown id changes nothing.
AppStatus record_selection(PhotoDatabase& db, std::string_view id);

struct PrintRecordRequest {
    std::string photo_id;
    std::optional<std::int32_t> score;  // absent or null: the stored score stays
};

// Counts a print: print_count + 1, last_print_time now, print_score when given.
AppStatus record_print(PhotoDatabase& db, const PrintRecordRequest& request);

// One line per photo, newest first, telling whether its thumbnail and file exist.
AppResult<std::vector<std::string>> photo_path_report(PhotoDatabase& db);

}  // namespace korvale::photo_db

template <>
struct korvale::record::Traits<korvale::photo_db::PrintRecordRequest> {
    using T = korvale::photo_db::PrintRecordRequest;
    static constexpr const char* name = "PrintRecordRequest";
    static constexpr auto fields = std::make_tuple(field("photo_id", &T::photo_id), field("score", &T::score));
};
