// The printer settings for the requested paper: a matching paper form of the
// printer, or a custom size; the orientation from the paper's sides.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/log.hpp"
#include "printing_win/print_job.hpp"

namespace korvale::printing {
namespace {

namespace pp = platform::print;

// Tenths of a millimetre for a custom paper side, within what DEVMODE holds.
int16_t tenths(float mm) {
    // 210 mm gives 2100. The clamp raises a zero side to 1 and caps a long one at 3276.7 mm, so
    // the cast cannot overflow.
    return static_cast<int16_t>(std::clamp(round_saturating(static_cast<double>(mm) * 10.0), 1, 32767));
}

}  // namespace

// Compares sorted sides, so a form matches whichever way round it is listed; short_mm must be the
// smaller side. The error is the larger of the two side differences: for 100 by 150 mm, a form of
// 1524 by 1016 tenths is off by 1.6 and 2.4, so its error is 2.4 mm. A failed query counts as no
// match.
std::optional<PaperMatch> match_paper_form(pp::Printer& printer, const pp::DevMode& devmode, float short_mm,
                                           float long_mm) {
    auto forms = printer.paper_forms(&devmode);
    if (!forms || forms->empty()) return std::nullopt;
    std::optional<PaperMatch> best;
    for (const auto& form : *forms) {
        const float w = static_cast<float>(form.width) / 10.0f;
        const float h = static_cast<float>(form.height) / 10.0f;
        if (!(w > 0) || !(h > 0)) continue;
        const float error = std::max(std::fabs(std::min(w, h) - short_mm), std::fabs(std::max(w, h) - long_mm));
        // The negated test also refuses a NaN error.
        if (!(error <= PAPER_FORM_TOLERANCE_MM)) continue;
        // On a tie the form listed first stays.
        if (!best || error < best->error_mm) best = PaperMatch{form.id, error};
    }
    return best;
}

// Starts from the printer's defaults so that settings not touched here keep their values, then has
// the printer merge the changes.
Result<pp::DevMode> configure_devmode(pp::Spooler& spooler, const std::string& printer_name, float paper_width_mm,
                                      float paper_height_mm) {
    auto printer = spooler.open_printer(printer_name);
    if (!printer) return err(pp::with_detail("OpenPrinter failed " + pp::code_text(printer.error()), printer.error()));
    auto defaults = (*printer)->default_settings();
    if (!defaults)
        return err(pp::with_detail("DocumentProperties (get defaults) failed " + pp::code_text(defaults.error()),
                                   defaults.error()));
    pp::DevMode dm = std::move(defaults).value();

    const float short_mm = std::min(paper_width_mm, paper_height_mm);
    const float long_mm = std::max(paper_width_mm, paper_height_mm);
    // Square paper counts as portrait.
    dm.orientation = paper_width_mm > paper_height_mm ? pp::kOrientLandscape : pp::kOrientPortrait;

    if (auto match = match_paper_form(**printer, dm, short_mm, long_mm)) {
        log::out("Using printer paper form " + std::to_string(match->id) + " for " + fixed(short_mm, 1) + "x" +
                 fixed(long_mm, 1) + "mm (error " + fixed(match->error_mm, 2) + "mm)");
        dm.paper_size = static_cast<int16_t>(match->id);
        // Clears the bits for orientation, paper size, length and width before setting two of
        // them, so a custom size in the defaults cannot compete with the form.
        dm.fields = (dm.fields & ~uint32_t{0xF}) | pp::kDmOrientation | pp::kDmPaperSize;
    } else {
        log::out("No matching paper form; requesting custom size " + fixed(short_mm, 1) + "x" + fixed(long_mm, 1) +
                 "mm");
        dm.paper_size = pp::kPaperUser;
        // Width is the short side even for landscape; the orientation turns the sheet. Paper of
        // 150 by 100 mm gives width 1000, length 1500 and landscape.
        dm.paper_width = tenths(short_mm);
        dm.paper_length = tenths(long_mm);
        dm.fields |= pp::kDmOrientation | pp::kDmPaperSize | pp::kDmPaperLength | pp::kDmPaperWidth;
    }

    auto merged = (*printer)->merge_settings(dm);
    if (merged) {
        dm = std::move(merged).value();
    } else {
        // A failed merge is not an error for the caller; the settings built above are returned as
        // they are.
        log::out("Warning: DocumentProperties (merge) returned " + std::to_string(merged.error().ret) + " " +
                 pp::code_text(merged.error()) + "; using unmerged DEVMODE");
    }
    return dm;
}

}  // namespace korvale::printing
