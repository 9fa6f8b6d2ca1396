// JPEG encoding of a composed page on several threads.
//
// The page is cut into strips of whole 8-row block rows; each strip is encoded
// on its own (baseline, 4:4:4, standard tables, so every strip has the same
// header) and the strips' entropy-coded data are joined into one image with a
// restart marker between them and a restart interval of one strip. A restart
// resets exactly the state a fresh encoder starts with, so the joined image
// decodes to the same pixels as one encoded in one piece.
#include "platform/cups/page_jpeg.hpp"

#include "common/row_bands.hpp"

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "common/turbojpeg_handle.hpp"

namespace korvale::platform::print::cups {
namespace {

constexpr unsigned kMaxThreads = 8;
// Below this many pixels one encoder is as quick.
constexpr uint64_t kMinParallelPixels = uint64_t{1} << 21;

struct Encoded {
    TjBuffer data;
    unsigned long size = 0;
};

Result<Encoded> encode(const uint8_t* rgb, int width, int pitch, int rows, int quality) {
    TjHandle tj(tjInitCompress());
    if (!tj) return err(std::string("cannot start the JPEG encoder"));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc = tjCompress2(tj.get(), rgb, width, pitch, rows, TJPF_RGB, &out, &size, TJSAMP_444, quality,
                               TJFLAG_ACCURATEDCT);
    Encoded e{TjBuffer(out), size};
    if (rc != 0) return err(std::string("JPEG encoding failed: ") + tjGetErrorStr2(tj.get()));
    return e;
}

// Where a baseline JPEG's parts are: the frame header's height field, the
// scan header, and the entropy-coded data up to the closing EOI.
struct Layout {
    size_t height_at = 0;  // two bytes
    size_t sos_at = 0;     // the FF DA marker
    size_t data_at = 0;    // after the scan header
    size_t data_end = 0;   // the FF D9 marker
};

std::optional<Layout> layout_of(const unsigned char* b, size_t n) {
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[n - 2] != 0xFF || b[n - 1] != 0xD9) return std::nullopt;
    Layout l;
    size_t i = 2;
    bool frame = false;
    while (i + 4 <= n) {
        if (b[i] != 0xFF) return std::nullopt;
        const unsigned char marker = b[i + 1];
        const size_t length = (size_t{b[i + 2]} << 8) | b[i + 3];
        if (length < 2 || i + 2 + length > n) return std::nullopt;
        if (marker == 0xC0) {
            if (length < 8) return std::nullopt;
            l.height_at = i + 5;
            frame = true;
        } else if (marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return std::nullopt;  // not baseline
        } else if (marker == 0xDD) {
            return std::nullopt;  // already has restarts
        } else if (marker == 0xDA) {
            if (!frame) return std::nullopt;
            l.sos_at = i;
            l.data_at = i + 2 + length;
            l.data_end = n - 2;
            return l;
        }
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

Result<std::string> encode_rgb_jpeg(const uint8_t* rgb, int width, int height, int quality) {
    if (width <= 0 || height <= 0) return err(std::string("the page has no printable area"));
    const int pitch = width * 3;
    const int block_cols = (width + 7) / 8;
    const int block_rows = (height + 7) / 8;
    const unsigned threads = std::min(kMaxThreads, usable_processors());
    // A strip's blocks are one restart interval, which holds at most 65535.
    const int max_strip_rows = 65535 / block_cols;
    const int strip_rows = std::min(max_strip_rows, (block_rows + static_cast<int>(threads) - 1) / static_cast<int>(threads));
    const bool split = threads > 1 && strip_rows >= 1 && strip_rows < block_rows &&
                       static_cast<uint64_t>(width) * static_cast<uint64_t>(height) >= kMinParallelPixels;
    auto whole = [&]() -> Result<std::string> {
        auto e = encode(rgb, width, pitch, height, quality);
        if (!e) return err(std::move(e).error());
        return std::string(reinterpret_cast<const char*>(e->data.get()), e->size);
    };
    if (!split) return whole();

    const int strips = (block_rows + strip_rows - 1) / strip_rows;
    std::vector<Result<Encoded>> parts;
    parts.reserve(static_cast<size_t>(strips));
    for (int s = 0; s < strips; ++s) parts.emplace_back(Encoded{});
    std::atomic<int> next{0};
    auto worker = [&] {
        for (int s = next++; s < strips; s = next++) {
            const int first = s * strip_rows * 8;
            const int rows = std::min(height - first, strip_rows * 8);
            parts[static_cast<size_t>(s)] = encode(rgb + static_cast<size_t>(first) * pitch, width, pitch, rows, quality);
        }
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < std::min<unsigned>(threads, static_cast<unsigned>(strips)); ++t) pool.emplace_back(worker);
        worker();
    }
    for (auto& p : parts)
        if (!p) return err(std::move(p).error());

    // Every strip must carry the first one's header, but for its height.
    std::vector<Layout> layouts;
    const unsigned char* head = parts[0]->data.get();
    for (auto& p : parts) {
        auto l = layout_of(p->data.get(), p->size);
        if (!l) return whole();
        const Layout& first = layouts.empty() ? *l : layouts.front();
        if (l->data_at != first.data_at || l->height_at != first.height_at) return whole();
        const unsigned char* b = p->data.get();
        if (!std::equal(b, b + l->height_at, head) ||
            !std::equal(b + l->height_at + 2, b + l->data_at, head + l->height_at + 2))
            return whole();
        layouts.push_back(*l);
    }

    const Layout& l = layouts.front();
    size_t total = l.data_at + 6 + 2;
    for (size_t s = 0; s < parts.size(); ++s) total += layouts[s].data_end - layouts[s].data_at + 2;
    std::string out;
    out.reserve(total);
    out.append(reinterpret_cast<const char*>(head), l.sos_at);
    out[l.height_at] = static_cast<char>((height >> 8) & 0xFF);
    out[l.height_at + 1] = static_cast<char>(height & 0xFF);
    const int interval = strip_rows * block_cols;
    const char dri[] = {'\xFF', '\xDD', 0, 4, static_cast<char>((interval >> 8) & 0xFF), static_cast<char>(interval & 0xFF)};
    out.append(dri, sizeof dri);
    out.append(reinterpret_cast<const char*>(head) + l.sos_at, l.data_at - l.sos_at);
    for (size_t s = 0; s < parts.size(); ++s) {
        const unsigned char* b = parts[s]->data.get();
        out.append(reinterpret_cast<const char*>(b) + layouts[s].data_at, layouts[s].data_end - layouts[s].data_at);
        if (s + 1 < parts.size()) {
            out += '\xFF';
            out += static_cast<char>(0xD0 + (s % 8));
        }
        parts[s] = Result<Encoded>(Encoded{});
    }
    out += "\xFF\xD9";
    return out;
}

}  // namespace korvale::platform::print::cups
