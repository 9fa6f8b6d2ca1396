/*
 * Turns a set of IPP printer attributes into a PrinterModel with resolution, papers, custom size
 * range, default paper and orientation. Papers come from media-col-database through read_media_col
 * and add_media, and the plain media-supported keywords fill in only when that yields none. The
 * order of the steps matters: the default paper is looked up in the finished list, so that it
 * shares the id and margins of the listed entry. Sizes and margins are in hundredths of a
 * millimetre throughout.
 */
#include "platform/cups/printer_model.hpp"

#include <cups/cups.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>
#include <utility>

#include "common/utf8.hpp"

namespace korvale::platform::print::cups {
namespace {

std::string text(const char* s) { return s ? utf8::lossy(s) : std::string(); }

// Matches only attributes of integer type. A dimension given as a range therefore yields the
// fallback, which is how read_media_col tells a custom size from a fixed one.
int32_t int_member(ipp_t* col, const char* name, int32_t fallback) {
    ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_INTEGER);
    return a ? ippGetInteger(a, 0) : fallback;
}

std::string keyword_member(ipp_t* col, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_ZERO);
    if (!a) return {};
    // The lookup accepts any type, so the tag is checked before the value is read as a string;
    // other types count as absent.
    const ipp_tag_t tag = ippGetValueTag(a);
    if (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME && tag != IPP_TAG_NAMELANG) return {};
    return text(ippGetString(a, 0, nullptr));
}

std::string size_name(int32_t width, int32_t length) {
    if (pwg_media_t* pwg = pwgMediaForSize(width, length)) return pwg->pwg;
    return custom_media_key(width, length);
}

// A media-col value as a paper; false for a range (custom sizes) or nonsense.
bool read_media_col(ipp_t* col, Media& m) {
    ipp_attribute_t* size_attr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* size = size_attr ? ippGetCollection(size_attr, 0) : nullptr;
    if (!size) return false;
    m.width = int_member(size, "x-dimension", 0);
    m.length = int_member(size, "y-dimension", 0);
    // On this failure m already holds the rejected dimensions, while its margins and key are
    // untouched.
    if (m.width <= 0 || m.length <= 0) return false;
    m.left = std::max(0, int_member(col, "media-left-margin", 0));
    m.right = std::max(0, int_member(col, "media-right-margin", 0));
    m.top = std::max(0, int_member(col, "media-top-margin", 0));
    m.bottom = std::max(0, int_member(col, "media-bottom-margin", 0));
    m.key = keyword_member(col, "media-size-name");
    // Papers without a usable name still get a key, derived from their dimensions.
    if (m.key.empty()) m.key = size_name(m.width, m.length);
    return true;
}

// A media-col value whose size is a range: the custom sizes the printer takes.
bool read_custom_range(ipp_t* col, SizeRange& r) {
    ipp_attribute_t* size_attr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* size = size_attr ? ippGetCollection(size_attr, 0) : nullptr;
    ipp_attribute_t* x = size ? ippFindAttribute(size, "x-dimension", IPP_TAG_RANGE) : nullptr;
    ipp_attribute_t* y = size ? ippFindAttribute(size, "y-dimension", IPP_TAG_RANGE) : nullptr;
    if (!x || !y) return false;
    r.min_width = ippGetRange(x, 0, &r.max_width);
    r.min_length = ippGetRange(y, 0, &r.max_length);
    // Refuses zero or reversed bounds, so a range that is accepted holds at least one size.
    return r.min_width > 0 && r.min_length > 0 && r.min_width <= r.max_width && r.min_length <= r.max_length;
}

bool borderless(const Media& m) { return m.left == 0 && m.right == 0 && m.top == 0 && m.bottom == 0; }

// Adds a paper unless its size is listed; a paper with margins replaces a
// borderless one of the same size.
void add_media(std::vector<Media>& list, Media m) {
    // Sizes are compared exactly, which keeps each width and length pair unique in the list. If
    // borderless A4 is listed first and A4 with margins follows, the second takes over the first
    // one's slot and id; a further A4 is dropped.
    for (auto& existing : list) {
        if (existing.width == m.width && existing.length == m.length) {
            if (borderless(existing) && !borderless(m)) {
                m.id = existing.id;
                existing = std::move(m);
            }
            return;
        }
    }
    // The id comes from the position the paper is about to take, so it has to be set before
    // push_back.
    m.id = form_id_at(list.size());
    list.push_back(std::move(m));
}

int32_t max_value(ipp_t* attrs, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(attrs, name, IPP_TAG_INTEGER);
    // A missing attribute gives 0, and negative values cannot pull the result below that.
    int32_t best = 0;
    for (int i = 0; a && i < ippGetCount(a); ++i) best = std::max(best, ippGetInteger(a, i));
    return best;
}

}  // namespace

PrinterModel printer_model_of(ipp_t* attrs) {
    PrinterModel m;
    if (ipp_attribute_t* a = ippFindAttribute(attrs, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        ipp_res_t units;
        int y = 0;
        int x = ippGetResolution(a, 0, &y, &units);
        // Converts dots per centimetre to dots per inch: 118 becomes 299.72 and rounds to 300.
        if (units == IPP_RES_PER_CM) {
            x = static_cast<int>(std::lround(x * 2.54));
            y = static_cast<int>(std::lround(y * 2.54));
        }
        // A resolution that is not positive on both axes is ignored, leaving the model's initial
        // values.
        if (x > 0 && y > 0) {
            m.dpi_x = x;
            m.dpi_y = y;
        }
    }

    // Custom sizes: a range in media-col-database, or the custom_min_ and
    // custom_max_ keywords of media-supported.
    std::optional<SizeRange> custom;
    if (ipp_attribute_t* db = ippFindAttribute(attrs, "media-col-database", IPP_TAG_BEGIN_COLLECTION)) {
        for (int i = 0; i < ippGetCount(db); ++i) {
            Media media;
            SizeRange range;
            // An entry is tried as a fixed paper first and as a range only if that fails. The
            // first valid range wins.
            if (read_media_col(ippGetCollection(db, i), media)) add_media(m.media, std::move(media));
            else if (!custom && read_custom_range(ippGetCollection(db, i), range)) custom = range;
        }
    }
    // The keywords are consulted for a range only when the database gave none.
    if (ipp_attribute_t* supported = ippFindAttribute(attrs, "media-supported", IPP_TAG_ZERO); supported && !custom) {
        // pwgMediaForPWG answers a custom name in one buffer per thread: copy at once.
        std::optional<std::pair<int32_t, int32_t>> low, high;
        for (int i = 0; i < ippGetCount(supported); ++i) {
            const char* keyword = ippGetString(supported, i, nullptr);
            pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr;
            if (!pwg) continue;
            if (std::string_view(keyword).starts_with("custom_min_")) low.emplace(pwg->width, pwg->length);
            if (std::string_view(keyword).starts_with("custom_max_")) high.emplace(pwg->width, pwg->length);
        }
        // Both ends are needed and must be in order. A minimum of 100 x 148 mm and a maximum of
        // 216 x 356 mm give widths 10000 to 21600 and lengths 14800 to 35600.
        if (low && high && low->first > 0 && low->second > 0 && low->first <= high->first &&
            low->second <= high->second)
            custom = SizeRange{low->first, high->first, low->second, high->second};
    }
    if (m.media.empty()) {
        // Older printers list only keywords; their margins are the largest they support.
        const Media margins{0, {}, 0, 0, max_value(attrs, "media-left-margin-supported"),
                            max_value(attrs, "media-right-margin-supported"), max_value(attrs, "media-top-margin-supported"),
                            max_value(attrs, "media-bottom-margin-supported")};
        ipp_attribute_t* supported = ippFindAttribute(attrs, "media-supported", IPP_TAG_ZERO);
        for (int i = 0; supported && i < ippGetCount(supported); ++i) {
            const char* keyword = ippGetString(supported, i, nullptr);
            pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr;
            // Keywords that libcups cannot resolve to a positive size are skipped.
            if (!pwg || pwg->width <= 0 || pwg->length <= 0) continue;
            // Keywords carry no margins, so every paper added here starts from the same set.
            Media media = margins;
            media.key = keyword;
            media.width = pwg->width;
            media.length = pwg->length;
            add_media(m.media, std::move(media));
        }
    }

    // A printer that lists its papers and no custom range takes only those; one
    // that lists none tells nothing, and any size is asked for.
    if (!m.media.empty()) m.custom_sizes = custom;

    // The default paper: media-col-default, else media-default, else the first.
    Media wanted_default;
    bool have_default = false;
    if (ipp_attribute_t* a = ippFindAttribute(attrs, "media-col-default", IPP_TAG_BEGIN_COLLECTION))
        have_default = read_media_col(ippGetCollection(a, 0), wanted_default);
    // A media-col-default that could not be read may have left dimensions behind, but all three
    // fields set below overwrite them, and the margins are still unset.
    if (!have_default) {
        if (ipp_attribute_t* a = ippFindAttribute(attrs, "media-default", IPP_TAG_ZERO)) {
            const char* keyword = ippGetString(a, 0, nullptr);
            if (pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr) {
                wanted_default.key = keyword;
                wanted_default.width = pwg->width;
                wanted_default.length = pwg->length;
                have_default = pwg->width > 0 && pwg->length > 0;
            }
        }
    }
    // Points into m.media, so the list must not change until the copy below is made. Sizes are
    // unique there, so at most one entry matches.
    const Media* listed = nullptr;
    if (have_default)
        for (const auto& media : m.media)
            if (media.width == wanted_default.width && media.length == wanted_default.length) listed = &media;
    if (listed) {
        m.default_media = *listed;
    } else if (have_default) {
        // A default outside the list keeps what was read for it and gets id 0, as it has no
        // position to derive an id from.
        m.default_media = wanted_default;
        m.default_media.id = 0;
    } else if (!m.media.empty()) {
        m.default_media = m.media.front();
    } else {
        // With no paper and no default reported, A4 without margins stands in: 210 x 297 mm.
        m.default_media = Media{0, "iso_a4_210x297mm", 21000, 29700, 0, 0, 0, 0};
    }

    if (ipp_attribute_t* a = ippFindAttribute(attrs, "orientation-requested-default", IPP_TAG_ENUM)) {
        // Both landscape directions become kOrientLandscape, and any other value counts as
        // portrait. Without the attribute the model keeps its initial orientation.
        const int o = ippGetInteger(a, 0);
        m.default_orientation = (o == IPP_ORIENT_LANDSCAPE || o == IPP_ORIENT_REVERSE_LANDSCAPE) ? kOrientLandscape
                                                                                               : kOrientPortrait;
    }
    return m;
}

int printer_state_of(ipp_t* attrs) {
    ipp_attribute_t* a = ippFindAttribute(attrs, "printer-state", IPP_TAG_ENUM);
    return a ? ippGetInteger(a, 0) : IPP_PSTATE_IDLE;
}

}  // namespace korvale::platform::print::cups
