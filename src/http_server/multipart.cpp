#include "http_server/multipart.hpp"

#include <string.h>

#include <algorithm>

namespace korvale::http_server {
namespace {

constexpr size_t kMaxBoundaryLength = 70;
constexpr size_t kMaxTransportPadding = 1024;
constexpr size_t kCompactThreshold = 64 * 1024;

bool is_ows(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_ows(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ows(s.back())) s.remove_suffix(1);
    return s;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// RFC 7230 token characters.
bool is_tchar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

struct Param {
    std::string name;  // lower-cased
    std::string value;
};

// Reads the parameters after the first ';' of a header value. `backslash_escapes`
// selects RFC 7230 quoted-pairs (Content-Type); form-data file names follow the
// HTML form encoding, where a backslash is an ordinary character.
template <class Visit>
void for_each_param(std::string_view value, bool backslash_escapes, Visit visit) {
    size_t i = 0;
    // Skip the leading type (it holds no quotes in any value we accept).
    while (i < value.size() && value[i] != ';') ++i;
    while (i < value.size()) {
        while (i < value.size() && (value[i] == ';' || is_ows(value[i]))) ++i;
        size_t name_start = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
        std::string_view raw_name = trim(value.substr(name_start, i - name_start));
        Param p;
        p.name.reserve(raw_name.size());
        for (char c : raw_name) p.name.push_back(ascii_lower(c));
        if (i < value.size() && value[i] == '=') {
            ++i;
            while (i < value.size() && is_ows(value[i])) ++i;
            if (i < value.size() && value[i] == '"') {
                ++i;
                while (i < value.size() && value[i] != '"') {
                    if (backslash_escapes && value[i] == '\\' && i + 1 < value.size()) ++i;
                    p.value.push_back(value[i]);
                    ++i;
                }
                if (i < value.size()) ++i;  // closing quote
                while (i < value.size() && value[i] != ';') ++i;
            } else {
                size_t start = i;
                while (i < value.size() && value[i] != ';') ++i;
                p.value = std::string(trim(value.substr(start, i - start)));
            }
        }
        if (!p.name.empty()) visit(p);
    }
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const size_t semi = content_type.find(';');
    const std::string_view media = trim(content_type.substr(0, semi));
    if (!iequals(media, "multipart/form-data")) return std::nullopt;
    std::optional<std::string> boundary;
    for_each_param(content_type, true, [&](const Param& p) {
        if (!boundary && p.name == "boundary") boundary = p.value;
    });
    if (!boundary || boundary->empty() || boundary->size() > kMaxBoundaryLength) return std::nullopt;
    for (char c : *boundary)
        if (c < 0x20 || c > 0x7e) return std::nullopt;
    if (boundary->back() == ' ') return std::nullopt;
    return boundary;
}

void parse_content_disposition(std::string_view value, PartHeaders& out) {
    for_each_param(value, false, [&](const Param& p) {
        if (p.name == "name" && !out.name) out.name = p.value;
        else if (p.name == "filename" && !out.filename) out.filename = p.value;
    });
}

MultipartReader::MultipartReader(std::string boundary, size_t max_header_bytes)
    : delimiter_("\r\n--" + boundary), max_header_bytes_(max_header_bytes), buf_("\r\n") {
    // The leading line break lets a body that starts with its first delimiter
    // match the same pattern as every later one.
}

void MultipartReader::feed(std::string_view bytes) {
    compact();
    if (state_ == State::Done || state_ == State::Error || finished_) return;
    buf_.append(bytes);
}

void MultipartReader::finish() {
    compact();
    finished_ = true;
}

void MultipartReader::fail(std::string reason) { (void)set_error(std::move(reason)); }

MultipartReader::Event MultipartReader::set_error(std::string reason) {
    if (state_ != State::Error) {
        state_ = State::Error;
        error_ = std::move(reason);
    }
    buf_.clear();
    pos_ = 0;
    data_ = {};
    return Event::Error;
}

void MultipartReader::compact() {
    data_ = {};
    if (pos_ == 0) return;
    if (pos_ >= buf_.size()) {
        buf_.clear();
        pos_ = 0;
    } else if (pos_ >= kCompactThreshold || pos_ * 2 >= buf_.size()) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
}

bool MultipartReader::parse_header_line(std::string_view line) {
    if (line.empty() || is_ows(line.front())) return false;  // no folded lines
    for (char c : line)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view name = line.substr(0, colon);
    for (char c : name)
        if (!is_tchar(c)) return false;
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "content-disposition")) {
        if (!seen_disposition_) {
            seen_disposition_ = true;
            parse_content_disposition(value, headers_);
        }
    } else if (iequals(name, "content-type")) {
        if (!headers_.content_type) headers_.content_type = std::string(value);
    }
    return true;
}

MultipartReader::Event MultipartReader::next() {
    compact();
    const std::string_view buf(buf_);
    for (;;) {
        switch (state_) {
        case State::Error:
            return Event::Error;
        case State::Done:
            return Event::Done;
        case State::Preamble:
        case State::Content: {
            const void* hit = memmem(buf.data() + pos_, buf.size() - pos_, delimiter_.data(), delimiter_.size());
            if (hit) {
                const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
                if (state_ == State::Content && at > pos_) {
                    data_ = buf.substr(pos_, at - pos_);
                    pos_ = at;
                    return Event::PartData;
                }
                pos_ = at + delimiter_.size();
                const bool ended_part = state_ == State::Content;
                state_ = State::AfterDelimiter;
                padding_ = 0;
                if (ended_part) return Event::PartEnd;
                continue;
            }
            // Everything except a possible start of the delimiter is safe to hand out.
            const size_t keep = delimiter_.size() - 1;
            const size_t safe_end = buf.size() > keep ? buf.size() - keep : 0;
            if (safe_end > pos_) {
                const size_t from = pos_;
                pos_ = safe_end;
                if (state_ == State::Content) {
                    data_ = buf.substr(from, safe_end - from);
                    return Event::PartData;
                }
            }
            if (finished_) return set_error(state_ == State::Content ? "part cut off" : "no boundary found");
            return Event::NeedInput;
        }
        case State::AfterDelimiter: {
            // "--" closes the body; otherwise optional padding, then a line break.
            if (padding_ == 0) {
                if (buf.size() - pos_ < 2) {
                    if (finished_) return set_error("cut off after a delimiter");
                    return Event::NeedInput;
                }
                if (buf[pos_] == '-' && buf[pos_ + 1] == '-') {
                    pos_ += 2;
                    state_ = State::Done;
                    buf_.clear();
                    pos_ = 0;
                    return Event::Done;
                }
            }
            while (pos_ < buf.size() && is_ows(buf[pos_])) {
                ++pos_;
                if (++padding_ > kMaxTransportPadding) return set_error("padding too long after a delimiter");
            }
            if (buf.size() - pos_ < 2) {
                if (finished_) return set_error("cut off after a delimiter");
                return Event::NeedInput;
            }
            if (buf[pos_] != '\r' || buf[pos_ + 1] != '\n') return set_error("no line break after a delimiter");
            pos_ += 2;
            padding_ = 0;
            state_ = State::Headers;
            headers_ = PartHeaders{};
            seen_disposition_ = false;
            header_bytes_ = 0;
            continue;
        }
        case State::Headers: {
            const void* hit = memmem(buf.data() + pos_, buf.size() - pos_, "\r\n", 2);
            if (!hit) {
                if (header_bytes_ + (buf.size() - pos_) > max_header_bytes_) return set_error("part headers too large");
                if (finished_) return set_error("part headers cut off");
                return Event::NeedInput;
            }
            const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - buf.data());
            header_bytes_ += at - pos_ + 2;
            if (header_bytes_ > max_header_bytes_) return set_error("part headers too large");
            const std::string_view line = buf.substr(pos_, at - pos_);
            pos_ = at + 2;
            if (line.empty()) {
                state_ = State::Content;
                return Event::PartBegin;
            }
            if (!parse_header_line(line)) return set_error("malformed part header");
            continue;
        }
        }
    }
}

}  // namespace korvale::http_server
