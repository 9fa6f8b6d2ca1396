/*
 * Builds Io errors from OS error codes and turns an error of any kind into its display text,
 * adding the prefix that belongs to the kind.
 */
#include "photo_db/app_error.hpp"

#include "common/os_error.hpp"

namespace korvale::photo_db {

AppError AppError::io_errno(int code) { return io(os_error_text(code)); }
AppError AppError::io(const std::error_code& ec) { return io(os_error_text(ec)); }

std::string AppError::display() const {
    switch (kind_) {
        case Kind::Database: return "Database error: " + detail_;
        case Kind::Io: return "IO error: " + detail_;
        case Kind::Image: return "Image processing error: " + detail_;
        case Kind::InvalidImageData: return "Invalid image data";
        case Kind::InvalidOperation: return "Invalid operation: " + detail_;
        case Kind::Other: return detail_;
    }
    // Reached only if kind_ holds none of the listed values.
    return detail_;
}

}  // namespace korvale::photo_db
