// A streaming multipart/form-data reader. Input arrives in pieces of any size;
// the reader hands out each part's headers and then its content in pieces,
// holding no more than one header block and one delimiter's length of input.
// Pure standard C++ (also built into the fuzz target).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::http_server {

// The boundary of a Content-Type value, or nothing when the value is not
// multipart/form-data with a valid boundary (1 to 70 characters of the
// alphabet RFC 2046 allows, not ending in a space).
std::optional<std::string> multipart_boundary(std::string_view content_type);

struct PartHeaders {
    std::optional<std::string> name;      // the "name" parameter of Content-Disposition
    std::optional<std::string> filename;  // the "filename" parameter
    std::optional<std::string> content_type;
};

// Parses the parameters of a Content-Disposition value into headers (name, filename).
void parse_content_disposition(std::string_view value, PartHeaders& out);

class MultipartReader {
public:
    enum class Event {
        NeedInput,  // feed() more, or finish() at the end of the body
        PartBegin,  // headers() holds the new part's headers
        PartData,   // data() holds the next piece of the part's content
        PartEnd,    // the part's content is complete
        Done,       // the closing delimiter was read; the rest is epilogue
        Error,      // malformed or cut-off data; every later call says Error
    };

    static constexpr size_t kDefaultMaxHeaderBytes = 16 * 1024;

    explicit MultipartReader(std::string boundary, size_t max_header_bytes = kDefaultMaxHeaderBytes);

    // Appends input. Call only after next() answered NeedInput.
    void feed(std::string_view bytes);
    // No more input will come.
    void finish();
    // Marks the input as failed (a read error, a body over its limit).
    void fail(std::string reason);

    Event next();

    const PartHeaders& headers() const { return headers_; }
    // Valid until the next call of next(), feed(), finish() or fail().
    std::string_view data() const { return data_; }
    const std::string& error() const { return error_; }
    // Input held back: at most one header block or one delimiter's length.
    size_t buffered() const { return buf_.size() - pos_; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Content, Done, Error };

    Event set_error(std::string reason);
    void compact();
    bool parse_header_line(std::string_view line);

    std::string delimiter_;  // "\r\n--" + boundary
    size_t max_header_bytes_;
    std::string buf_;
    size_t pos_ = 0;  // first unconsumed byte of buf_
    bool finished_ = false;
    State state_ = State::Preamble;
    size_t header_bytes_ = 0;
    size_t padding_ = 0;  // transport padding read after the current delimiter
    bool seen_disposition_ = false;
    PartHeaders headers_;
    std::string_view data_;
    std::string error_;
};

}  // namespace korvale::http_server
