/*
 * Checks the texts made from an AppError: display() puts the wording for its kind before the
 * message, and app_err() puts a command's own prefix before that.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "photo_db/app_error.hpp"

using namespace korvale;
using namespace korvale::photo_db;

TEST(AppError, DisplayTextsByKind) {
    // invalid_image_data() has a fixed text and other() adds no prefix. System errors end with
    // their number, so ENOENT gives "(os error 2)".
    const std::pair<AppError, std::string> cases[] = {
        {AppError::database("Query returned no rows"), "Database error: Query returned no rows"},
        {AppError::io_errno(ENOENT), "IO error: No such file or directory (os error 2)"},
        {AppError::io(std::make_error_code(std::errc::permission_denied)), "IO error: Permission denied (os error 13)"},
        {AppError::image("unsupported image kind"), "Image processing error: unsupported image kind"},
        {AppError::invalid_image_data(), "Invalid image data"},
        {AppError::invalid_operation("Cannot delete default frame size"),
         "Invalid operation: Cannot delete default frame size"},
        {AppError::other("Failed to resize: too small"), "Failed to resize: too small"},
    };
    for (const auto& [e, text] : cases) EXPECT_EQ(e.display(), text);
}

TEST(AppError, CommandTextIsPrefixAndDisplay) {
    AppResult<int> r = err(AppError::database("FOREIGN KEY constraint failed"));
    ASSERT_FALSE(r);
    // The prefix is joined unchanged, so it must bring its own colon and space.
    Result<int> answer = app_err("Failed to update mat board: ", r.error());
    EXPECT_EQ(answer.error(), "Failed to update mat board: Database error: FOREIGN KEY constraint failed");
}
