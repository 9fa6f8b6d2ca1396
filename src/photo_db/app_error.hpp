// AppError: the one error value of the photo database and the image layer.
// A command shows it to the front end as its fixed prefix followed by
// display(), e.g. "Failed to get photos: " + "Database error: Query returned no rows".
#pragma once

#include <string>
#include <system_error>

#include "common/result.hpp"

namespace korvale::photo_db {

class AppError {
public:
    enum class Kind {
        Database,          // "Database error: " + SQLite's message or the row reader's text
        Io,                // "IO error: " + OS error text ("... (os error N)")
        Image,             // "Image processing error: " + the decoders' text
        InvalidImageData,  // "Invalid image data"
        InvalidOperation,  // "Invalid operation: " + text
        Other,             // the text alone
    };

    AppError() = default;

    static AppError database(std::string text) { return AppError(Kind::Database, std::move(text)); }
    // A complete OS error text, as made by os_error_text().
    static AppError io(std::string os_error_text) { return AppError(Kind::Io, std::move(os_error_text)); }
    static AppError io_errno(int code);
    static AppError io(const std::error_code& ec);
    static AppError image(std::string text) { return AppError(Kind::Image, std::move(text)); }
    static AppError invalid_image_data() { return AppError(Kind::InvalidImageData, {}); }
    static AppError invalid_operation(std::string text) { return AppError(Kind::InvalidOperation, std::move(text)); }
    static AppError other(std::string text) { return AppError(Kind::Other, std::move(text)); }

    Kind kind() const { return kind_; }
    // The carried text (empty for InvalidImageData).
    const std::string& detail() const { return detail_; }
    // The display text shown after a command's prefix.
    std::string display() const;

private:
    AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_ = Kind::Other;
    std::string detail_;
};

template <class T>
using AppResult = Result<T, AppError>;
using AppStatus = AppResult<void>;

// A failed AppResult as a command's error text: prefix + display text.
inline Err<std::string> app_err(const std::string& prefix, const AppError& e) {
    return Err<std::string>{prefix + e.display()};
}

}  // namespace korvale::photo_db
