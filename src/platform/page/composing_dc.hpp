// A device context that composes each page on a canvas of its printable area
// and hands the encoded pages over at the end of the document. The back ends
// say how a page is encoded and where the document goes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/page/canvas.hpp"
#include "platform/page/media.hpp"
#include "platform/print.hpp"

namespace korvale::platform::print {

// Largest page a composing device context holds: 1 GiB of pixels, more than
// A1 at 600 dpi. A larger page fails start_page before anything is allocated.
inline constexpr uint64_t kMaxComposedPageBytes = uint64_t{1} << 30;

class ComposingDeviceContext : public DeviceContext {
public:
    explicit ComposingDeviceContext(Geometry geometry) : geometry_(geometry) {}

    int32_t caps(Cap index) const override { return geometry_.cap(index); }
    void set_stretch_mode(StretchMode mode) override { mode_ = mode; }
    Status start_doc(const DocInfo& doc) override;
    Status start_page() override;
    Status stretch_dib(const Rect& dst, const Rect& src, const uint8_t* bits, const BitmapInfo& info) override;
    Status end_page() override;
    Status end_doc() override;
    Status abort_doc() override;

    const Geometry& geometry() const { return geometry_; }

protected:
    // The page in the form the back end delivers it (PNG, JPEG, ...), or why it could not be encoded.
    virtual korvale::Result<std::string> encode_page(const PageCanvas& canvas) = 0;
    // Hands over the finished document; pages in order.
    virtual Status deliver(const DocInfo& doc, std::vector<std::string> pages) = 0;

    bool in_document() const { return doc_.has_value(); }
    bool in_page() const { return canvas_ != nullptr; }

    Geometry geometry_;

private:
    StretchMode mode_ = StretchMode::ColorOnColor;
    std::optional<DocInfo> doc_;
    std::unique_ptr<PageCanvas> canvas_;
    std::vector<std::string> pages_;
};

// The output file of a document: refuses, before anything is drawn, a path
// whose folder is missing or not writable, or that names anything but one
// plain file (a folder, a link, a device, a pipe, a file with other names).
Status check_output_file(const std::string& path);
// Writes the bytes to a temporary file beside the path and moves it into
// place, so a failure leaves any earlier file as it was. A file replaced
// keeps its permission bits (and its owner, where that may be set).
Status write_output_file(const std::string& path, const std::string& bytes);
// An Error for an errno value from file access, with the path in its detail.
Error file_error(int errno_value, const std::string& path);

}  // namespace korvale::platform::print
