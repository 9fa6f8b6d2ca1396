// The frame-size and mat-board catalogue: records, requests and the operations
// behind the catalogue commands. Lengths are single precision end to end;
// millimetres are inches × 25.4f in single precision.
//
// Every operation expects its caller to hold the photo database lock.
#pragma once

#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/time.hpp"
#include "photo_db/photo_database.hpp"

namespace korvale::photo_db {

inline constexpr float kMillimetresPerInch = 25.4f;

// inches × 25.4 as a single-precision product.
float inches_to_mm(float inches);

struct FrameSize {
    std::string id;
    std::string name;
    float width_inches = 0;
    float height_inches = 0;
    float width_mm = 0;
    float height_mm = 0;
    std::string description;
    time::Instant created_at;
    bool is_custom = false;
};

struct MatBoard {
    std::string id;
    std::string name;
    std::string color;
    float thickness_mm = 0;
    std::vector<float> available_widths;  // inches
    time::Instant created_at;
    bool is_custom = false;
};

struct FrameSizeCreateRequest {
    std::string name;
    float width_inches = 0;
    float height_inches = 0;
    std::string description;
};

struct FrameSizeUpdateRequest {
    std::string id;
    std::string name;
    float width_inches = 0;
    float height_inches = 0;
    std::string description;
};

struct MatBoardCreateRequest {
    std::string name;
    std::string color;
    float thickness_mm = 0;
    std::vector<float> available_widths;
};

struct MatBoardUpdateRequest {
    std::string id;
    std::string name;
    std::string color;
    float thickness_mm = 0;
    std::vector<float> available_widths;
};

// JSON forms: keys in declared order, floats in shortest single-precision form
// (non-finite as null), created_at as RFC 3339 ending in "Z".
Json to_json(const FrameSize& f);
Json to_json(const MatBoard& m);

// Creating and updating refuse, before any statement, a length whose inches or
// millimetres are not finite in single precision (InvalidOperation "Width is out of
// range", likewise "Height", "Thickness" and "Mat width").

// Default sizes first, then custom ones, each group by name in byte order.
AppResult<std::vector<FrameSize>> list_frame_sizes(PhotoDatabase& db);
// Inserts a custom size and answers it as built (created_at = now).
AppResult<FrameSize> create_frame_size(PhotoDatabase& db, const FrameSizeCreateRequest& req);
// Updates any size (default ones too) and answers the row as read back.
AppResult<FrameSize> update_frame_size(PhotoDatabase& db, const FrameSizeUpdateRequest& req);
// Deletes a custom size; a default one is refused.
AppStatus delete_frame_size(PhotoDatabase& db, const std::string& id);

// Default boards first, then custom ones, each group by name; widths ascending.
AppResult<std::vector<MatBoard>> list_mat_boards(PhotoDatabase& db);
// Inserts the board and its widths in one transaction (all or nothing) and
// answers the board as sent (widths in the order sent).
AppResult<MatBoard> create_mat_board(PhotoDatabase& db, const MatBoardCreateRequest& req);
// Updates the board and replaces its widths in one transaction (all or nothing)
// and answers the board as read back (widths ascending).
AppResult<MatBoard> update_mat_board(PhotoDatabase& db, const MatBoardUpdateRequest& req);
// Deletes a custom board (its widths go with it); a default one is refused.
AppStatus delete_mat_board(PhotoDatabase& db, const std::string& id);

}  // namespace korvale::photo_db

template <>
struct korvale::record::Traits<korvale::photo_db::FrameSizeCreateRequest> {
    using T = korvale::photo_db::FrameSizeCreateRequest;
    static constexpr const char* name = "FrameSizeCreateRequest";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("width_inches", &T::width_inches),
                        field("height_inches", &T::height_inches), field("description", &T::description));
};

template <>
struct korvale::record::Traits<korvale::photo_db::FrameSizeUpdateRequest> {
    using T = korvale::photo_db::FrameSizeUpdateRequest;
    static constexpr const char* name = "FrameSizeUpdateRequest";
    static constexpr auto fields = std::make_tuple(
        field("id", &T::id), field("name", &T::name), field("width_inches", &T::width_inches),
        field("height_inches", &T::height_inches), field("description", &T::description));
};

template <>
struct korvale::record::Traits<korvale::photo_db::MatBoardCreateRequest> {
    using T = korvale::photo_db::MatBoardCreateRequest;
    static constexpr const char* name = "MatBoardCreateRequest";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("color", &T::color), field("thickness_mm", &T::thickness_mm),
                        field("available_widths", &T::available_widths));
};

template <>
struct korvale::record::Traits<korvale::photo_db::MatBoardUpdateRequest> {
    using T = korvale::photo_db::MatBoardUpdateRequest;
    static constexpr const char* name = "MatBoardUpdateRequest";
    static constexpr auto fields =
        std::make_tuple(field("id", &T::id), field("name", &T::name), field("color", &T::color),
                        field("thickness_mm", &T::thickness_mm), field("available_widths", &T::available_widths));
};
