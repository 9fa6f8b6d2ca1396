/*
 * Checks a multipart reader and the parsing of its boundary against bodies and header values
 * written by hand. A pull loop asks the reader for its next event, feeds it more bytes when it
 * wants input, tells it when the body has run out, and folds the events into one result that can
 * be compared whole. A table pairs bodies with expected results, and one test runs it at several
 * piece sizes. The other reader tests feed and pull directly, because they look at buffering, the
 * header limit and failure from outside, which that result does not hold. Body builders and
 * readers share one boundary string, so they agree on the delimiter.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "http_server/multipart.hpp"

using namespace korvale::http_server;

namespace {

struct Part {
    // An absent value differs from an empty one: a part with no Content-Type compares unequal to a
    // part whose type is "".
    std::optional<std::string> name, filename, content_type;
    std::string content;
    bool operator==(const Part&) const = default;
};

// What one run over a body gave. read_all returns at the first Done or Error, so done and error
// are never both set; both stay false only when its loop runs out of turns.
struct Outcome {
    std::vector<Part> parts;  // complete parts
    bool done = false;        // closing delimiter seen
    bool error = false;
    std::optional<Part> open_part;  // a part cut off by the error
    bool operator==(const Outcome&) const = default;
};

// Feeds body in pieces of `piece` bytes (0: all at once) and collects the events.
Outcome read_all(const std::string& body, const std::string& boundary, size_t piece = 0) {
    MultipartReader reader(boundary);
    Outcome out;
    size_t fed = 0;
    std::optional<Part> current;
    // The bound turns a reader that never reaches Done or Error into a test failure instead of a
    // hang.
    for (int guard = 0; guard < 10'000'000; ++guard) {
        switch (reader.next()) {
        case MultipartReader::Event::NeedInput: {
            // An empty body comes here on the first NeedInput. The break leaves only the switch,
            // so the loop calls next() again and collects what the reader reports after finish().
            if (fed == body.size()) {
                reader.finish();
                break;
            }
            // The last piece may be shorter: a body of 10 bytes in pieces of 7 is fed as 7, then
            // 3.
            const size_t n = piece == 0 ? body.size() - fed : std::min(piece, body.size() - fed);
            reader.feed(std::string_view(body).substr(fed, n));
            fed += n;
            break;
        }
        case MultipartReader::Event::PartBegin:
            EXPECT_FALSE(current.has_value());
            current = Part{reader.headers().name, reader.headers().filename, reader.headers().content_type, ""};
            break;
        case MultipartReader::Event::PartData:
            EXPECT_TRUE(current.has_value());
            EXPECT_FALSE(reader.data().empty());
            // EXPECT does not stop the run, so the check keeps a stray PartData from dereferencing
            // an empty optional.
            if (current) current->content.append(reader.data());
            break;
        case MultipartReader::Event::PartEnd:
            EXPECT_TRUE(current.has_value());
            if (current) out.parts.push_back(std::move(*current));
            // A moved-from optional still holds a value; without the reset the next PartBegin
            // would look like a part inside a part.
            current.reset();
            break;
        case MultipartReader::Event::Done:
            out.done = true;
            EXPECT_FALSE(current.has_value());
            return out;
        case MultipartReader::Event::Error:
            out.error = true;
            // Empty when the error falls between parts or before the first one, which tells such
            // errors from a part cut short.
            out.open_part = current;
            EXPECT_EQ(reader.next(), MultipartReader::Event::Error) << "errors are final";
            return out;
        }
    }
    ADD_FAILURE() << "reader did not finish";
    return out;
}

const std::string B = "----kvBoundary7MA4YWxkTrZu0gW";

// `headers` must bring the line break of its last line; the one added here then makes the blank
// line that ends the block. The final line break belongs to the delimiter that follows, so content
// "abc" is expected back as "abc". With no delimiter after it, those two bytes count as content.
std::string part(const std::string& headers, const std::string& content) {
    return "--" + B + "\r\n" + headers + "\r\n" + content + "\r\n";
}
// The values go between the quotes unescaped. The type is image/jpeg whatever the file name, so
// a.png is expected with image/jpeg too.
std::string file_headers(const std::string& name, const std::string& filename) {
    return "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + filename +
           "\"\r\nContent-Type: image/jpeg\r\n";
}
std::string closing() { return "--" + B + "--\r\n"; }

struct Case {
    const char* what;
    std::string body;
    // Filled by position as parts, done, error, open_part: {{}, false, true, {}} means no complete
    // part, an error, and no part open at the time.
    Outcome expected;
};

std::vector<Case> cases() {
    // The explicit length 13 is needed because the literal starts with a zero byte, where a plain
    // C string would end. The content then holds a line break, two dashes and the first 10
    // characters of the boundary, a near match that must come back as data.
    const std::string binary = std::string("\x00\xff\r\n-\r\n--\r\n--", 13) + B.substr(0, 10) + "\r\r\n";
    return {
        {"one file part",
         part(file_headers("file", "Beach.JPG"), "abc") + closing(),
         {{{"file", "Beach.JPG", "image/jpeg", "abc"}}, true, false, {}}},
        {"two files and a text field, content with delimiter look-alikes",
         part(file_headers("file", "a.png"), binary) + part("Content-Disposition: form-data; name=\"note\"\r\n", "hi") +
             part(file_headers("file", "b.gif"), "--" + B) + closing(),
         {{{"file", "a.png", "image/jpeg", binary}, {"note", {}, {}, "hi"}, {"file", "b.gif", "image/jpeg", "--" + B}},
          true,
          false,
          {}}},
        {"preamble, transport padding and epilogue are ignored",
         "preamble text\r\n--" + B + " \t\r\n" + file_headers("file", "x.jpg") + "\r\nX\r\n--" + B +
             "--\r\nepilogue --" + B + "\r\n",
         {{{"file", "x.jpg", "image/jpeg", "X"}}, true, false, {}}},
        {"empty content",
         part(file_headers("file", "empty.jpg"), "") + closing(),
         {{{"file", "empty.jpg", "image/jpeg", ""}}, true, false, {}}},
        {"header names and parameters in any case, unquoted values, no content type",
         part("CONTENT-DISPOSITION: form-data; NAME=file; FileName=Q.JPG\r\n", "q") + closing(),
         {{{"file", "Q.JPG", {}, "q"}}, true, false, {}}},
        {"a backslash in a file name is an ordinary character",
         part("Content-Disposition: form-data; name=\"file\"; filename=\"a\\b.TIFF\"\r\n", "z") + closing(),
         {{{"file", "a\\b.TIFF", {}, "z"}}, true, false, {}}},
        {"semicolons inside quotes and the first of repeated parameters",
         part("Content-Disposition: form-data; name=\"file\"; filename=\"x;y.png\"; filename=\"other\"\r\n", "s") +
             closing(),
         {{{"file", "x;y.png", {}, "s"}}, true, false, {}}},
        {"a part without Content-Disposition has no name",
         part("Content-Type: text/plain\r\n", "t") + closing(),
         {{{{}, {}, "text/plain", "t"}}, true, false, {}}},
        {"cut off inside a part: earlier parts stand",
         part(file_headers("file", "ok.jpg"), "first") + "--" + B + "\r\n" + file_headers("file", "cut.jpg") +
             "\r\npartial content",
         {{{"file", "ok.jpg", "image/jpeg", "first"}}, false, true, Part{"file", "cut.jpg", "image/jpeg", "partial content"}}},
        {"no delimiter after the last part",
         part(file_headers("file", "a.jpg"), "a"),
         {{}, false, true, Part{"file", "a.jpg", "image/jpeg", "a\r\n"}}},
        {"no boundary at all", "just some bytes", {{}, false, true, {}}},
        {"bare line feeds", "--" + B + "\n" + "Content-Disposition: form-data; name=\"file\"\n\nx\n--" + B + "--\n",
         {{}, false, true, {}}},
        {"a header line without a colon",
         "--" + B + "\r\nContent-Disposition form-data\r\n\r\nx\r\n" + closing(),
         {{}, false, true, {}}},
        {"a folded header line", "--" + B + "\r\nContent-Disposition: form-data;\r\n name=\"file\"\r\n\r\nx\r\n" + closing(),
         {{}, false, true, {}}},
        {"something other than a line break after a delimiter",
         part(file_headers("file", "a.jpg"), "a") + "--" + B + "X\r\n",
         {{{"file", "a.jpg", "image/jpeg", "a"}}, false, true, {}}},
    };
}

}  // namespace

TEST(MultipartReader, ReadsTheSamePartsHoweverTheInputIsSplit) {
    for (const auto& c : cases()) {
        // Pieces of 1 split every line break and delimiter at each possible place. 4096 is longer
        // than any body in the table, so it feeds all at once, as 0 does.
        for (size_t piece : {0, 1, 2, 3, 7, 31, 64, 4096}) {
            Outcome got = read_all(c.body, B, piece);
            // A cut-off part hands out a varying part of its content (never the
            // bytes that could begin a delimiter); what it hands out is a prefix.
            if (c.expected.open_part && got.open_part) {
                // rfind from position 0 can match only at the start, so a result of 0 means "is a
                // prefix"; an empty content passes too.
                EXPECT_EQ(c.expected.open_part->content.rfind(got.open_part->content, 0), 0u) << c.what;
                // With the prefix checked, the content is evened out so that the comparison below
                // still covers the other fields. If only one side has an open part, nothing is
                // changed and the comparison fails.
                got.open_part->content = c.expected.open_part->content;
            }
            EXPECT_EQ(got, c.expected) << c.what << " (pieces of " << piece << ")";
        }
    }
}

TEST(MultipartReader, HoldsBackOnlyADelimiterWhileStreamingLargeContent) {
    MultipartReader reader(B);
    std::string head = "--" + B + "\r\n" + file_headers("file", "big.jpg") + "\r\n";
    reader.feed(head);
    ASSERT_EQ(reader.next(), MultipartReader::Event::PartBegin);
    const std::string chunk(64 * 1024, 'x');
    size_t handed_out = 0;
    for (int i = 0; i < 160; ++i) {  // 10 MiB
        while (true) {
            auto e = reader.next();
            if (e == MultipartReader::Event::NeedInput) break;
            ASSERT_EQ(e, MultipartReader::Event::PartData);
            handed_out += reader.data().size();
        }
        // The boundary has 29 characters, so fewer than 33 bytes may remain. A whole delimiter
        // with its leading line break and dashes is 33 bytes, so at most an unfinished one is held
        // back.
        EXPECT_LT(reader.buffered(), B.size() + 4);
        reader.feed(chunk);
    }
    // No line break follows the closing delimiter and finish() is not called; Done must come all
    // the same.
    reader.feed("\r\n--" + B + "--");
    for (auto e = reader.next(); e != MultipartReader::Event::Done; e = reader.next()) {
        ASSERT_NE(e, MultipartReader::Event::Error);
        if (e == MultipartReader::Event::PartData) handed_out += reader.data().size();
    }
    // Equality shows that no content byte was lost or repeated and that the delimiter was not
    // counted as content.
    EXPECT_EQ(handed_out, 160u * chunk.size());
}

TEST(MultipartReader, RefusesHeaderBlocksOverTheLimit) {
    MultipartReader reader(B, 256);
    // The header line has no end yet, so the error must come from the size alone, before the block
    // is complete.
    reader.feed("--" + B + "\r\nX-Long: " + std::string(300, 'a'));
    EXPECT_EQ(reader.next(), MultipartReader::Event::Error);

    MultipartReader many(B, 256);
    std::string headers;
    // Each line is short, but together they make 10 * 8 + 30 * 9 = 350 bytes, over 256: the limit
    // holds for the whole block.
    for (int i = 0; i < 40; ++i) headers += "X-" + std::to_string(i) + ": v\r\n";
    many.feed("--" + B + "\r\n" + headers + "\r\nx\r\n--" + B + "--");
    EXPECT_EQ(many.next(), MultipartReader::Event::Error);
}

TEST(MultipartReader, FailIsFinal) {
    MultipartReader reader(B);
    reader.feed(part(file_headers("file", "a.jpg"), "abc"));
    ASSERT_EQ(reader.next(), MultipartReader::Event::PartBegin);
    // The content "abc" has been fed but not yet pulled; the failure must come ahead of it.
    reader.fail("connection reset");
    EXPECT_EQ(reader.next(), MultipartReader::Event::Error);
    EXPECT_EQ(reader.error(), "connection reset");
    // These bytes would have completed the body, yet a failed reader must not recover on new
    // input.
    reader.feed(closing());
    EXPECT_EQ(reader.next(), MultipartReader::Event::Error);
}

TEST(MultipartBoundary, TakesTheBoundaryOfFormDataOnly) {
    // Seventy characters is the longest boundary accepted; the table also tries seventy-one and
    // expects none.
    const std::string seventy(70, 'b');
    const struct {
        std::string content_type;
        std::optional<std::string> boundary;
    } table[] = {
        {"multipart/form-data; boundary=------------------------d74496d66958873e", "------------------------d74496d66958873e"},
        {"Multipart/Form-Data;boundary=\"a b:c\"", "a b:c"},
        {"multipart/form-data; charset=utf-8; BOUNDARY=x", "x"},
        {" multipart/form-data ; boundary = tok ", "tok"},
        {"multipart/form-data; boundary=\"q\\\"uote\"", "q\"uote"},
        {"multipart/form-data; boundary=" + seventy, seventy},
        {"multipart/form-data; boundary=" + seventy + "b", std::nullopt},
        {"multipart/form-data; boundary=\"ends in space \"", std::nullopt},
        {"multipart/form-data; boundary=", std::nullopt},
        {"multipart/form-data; boundary=\"\"", std::nullopt},
        {"multipart/form-data", std::nullopt},
        {"multipart/mixed; boundary=x", std::nullopt},
        {"text/plain; boundary=x", std::nullopt},
        {"", std::nullopt},
        {"multipart/form-data; boundary=a\x01z", std::nullopt},
    };
    for (const auto& row : table) EXPECT_EQ(multipart_boundary(row.content_type), row.boundary) << row.content_type;
}
