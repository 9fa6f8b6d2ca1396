// Printing: a spooler that lists printers and opens them, and device contexts
// that draw documents.
//
// The shape follows the Windows spooler and GDI, which the printing code was
// designed around: printer status bits, paper form identifiers, settings
// fields and device capabilities keep their Windows names and numbers, and
// every failing call answers an Error whose code is numbered as Windows
// numbers it (the answers show that number) with a detail in plain words.
//
// Thread rules: a Spooler may be used from any thread at once; a Printer and a
// DeviceContext belong to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace korvale::platform::print {

// ---------------------------------------------------------------- errors

// Codes as Windows numbers them.
namespace code {
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kPrintCancelled = 63;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kOpenFailed = 110;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kServerUnavailable = 1722;  // the scheduler does not answer
inline constexpr uint32_t kInvalidPrinterName = 1801;
inline constexpr uint32_t kInvalidPrinterState = 1906;
}  // namespace code

struct Error {
    uint32_t code = code::kGenFailure;
    std::string detail;  // plain words; may be empty
    int ret = 0;         // what the GDI call would have returned (drawing: 0 or -1)
};

template <class T>
using Result = korvale::Result<T, Error>;
using Status = korvale::Result<void, Error>;

inline Err<Error> fail(uint32_t c, std::string detail = {}, int ret = 0) {
    return Err<Error>{Error{c, std::move(detail), ret}};
}

// "text", or "text: detail" when the error has a detail.
inline std::string with_detail(std::string text, const Error& e) {
    if (!e.detail.empty()) text += ": " + e.detail;
    return text;
}

// "(error N)" with the error's code.
inline std::string code_text(const Error& e) { return "(error " + std::to_string(e.code) + ")"; }

// ---------------------------------------------------------------- printers

// PRINTER_STATUS_* bits.
namespace status {
inline constexpr uint64_t kPaused = 0x1;
inline constexpr uint64_t kError = 0x2;
inline constexpr uint64_t kPendingDeletion = 0x4;
inline constexpr uint64_t kPaperJam = 0x8;
inline constexpr uint64_t kPaperOut = 0x10;
inline constexpr uint64_t kManualFeed = 0x20;
inline constexpr uint64_t kPaperProblem = 0x40;
inline constexpr uint64_t kOffline = 0x80;
inline constexpr uint64_t kIoActive = 0x100;
inline constexpr uint64_t kBusy = 0x200;
inline constexpr uint64_t kPrinting = 0x400;
inline constexpr uint64_t kOutputBinFull = 0x800;
inline constexpr uint64_t kNotAvailable = 0x1000;
inline constexpr uint64_t kWaiting = 0x2000;
inline constexpr uint64_t kProcessing = 0x4000;
inline constexpr uint64_t kInitializing = 0x8000;
inline constexpr uint64_t kWarmingUp = 0x10000;
inline constexpr uint64_t kTonerLow = 0x20000;
inline constexpr uint64_t kNoToner = 0x40000;
inline constexpr uint64_t kPagePunt = 0x80000;
inline constexpr uint64_t kUserIntervention = 0x100000;
inline constexpr uint64_t kOutOfMemory = 0x200000;
inline constexpr uint64_t kDoorOpen = 0x400000;
inline constexpr uint64_t kServerUnknown = 0x800000;
inline constexpr uint64_t kPowerSave = 0x1000000;
inline constexpr uint64_t kServerOffline = 0x2000000;
inline constexpr uint64_t kDriverUpdateNeeded = 0x4000000;
}  // namespace status

// PRINTER_ATTRIBUTE_* bits.
namespace attribute {
inline constexpr uint32_t kWorkOffline = 0x400;
}

// One printer as the spooler lists it (PRINTER_INFO_2). Texts are UTF-8;
// absent texts are empty.
struct PrinterEntry {
    std::string name;
    uint64_t status = 0;      // status:: bits
    uint32_t attributes = 0;  // attribute:: bits
    std::string driver_name;
    std::string port_name;
    std::string location;
    std::string comment;
};

// ---------------------------------------------------------------- settings

inline constexpr int16_t kOrientPortrait = 1;   // DMORIENT_PORTRAIT
inline constexpr int16_t kOrientLandscape = 2;  // DMORIENT_LANDSCAPE
inline constexpr int16_t kPaperUser = 256;      // DMPAPER_USER: a custom size

// DEVMODE fields (dmFields bits).
inline constexpr uint32_t kDmOrientation = 0x1;
inline constexpr uint32_t kDmPaperSize = 0x2;
inline constexpr uint32_t kDmPaperLength = 0x4;
inline constexpr uint32_t kDmPaperWidth = 0x8;

// A printer's settings for one document (DEVMODE). A field counts only when
// its bit is set in `fields`.
struct DevMode {
    uint32_t fields = 0;
    int16_t orientation = kOrientPortrait;
    int16_t paper_size = 0;    // a PaperForm id, or kPaperUser
    int16_t paper_length = 0;  // custom paper, tenths of a millimetre, the long side as fed
    int16_t paper_width = 0;   // custom paper, tenths of a millimetre
    std::string form_name;     // the paper the printer settled on (filled in by the printer)
};

// A paper the printer offers (DC_PAPERS with DC_PAPERSIZE).
struct PaperForm {
    uint16_t id = 0;
    std::string name;    // the printer's own name for it
    int32_t width = 0;   // tenths of a millimetre, as fed
    int32_t height = 0;  // tenths of a millimetre
};

// An open printer (OpenPrinter), for its settings and paper forms.
class Printer {
public:
    virtual ~Printer() = default;
    // DocumentProperties with DM_OUT_BUFFER: the printer's default settings.
    virtual Result<DevMode> default_settings() = 0;
    // DocumentProperties with DM_IN_BUFFER | DM_OUT_BUFFER: the settings the
    // printer makes of `in` (unknown forms and out-of-range values corrected).
    virtual Result<DevMode> merge_settings(const DevMode& in) = 0;
    // DeviceCapabilities DC_PAPERS and DC_PAPERSIZE under the given settings,
    // in the driver's order.
    virtual Result<std::vector<PaperForm>> paper_forms(const DevMode* settings) = 0;
};

// ---------------------------------------------------------------- drawing

// GetDeviceCaps indices.
enum class Cap {
    LogPixelsX,       // dots per inch across
    LogPixelsY,       // dots per inch down
    HorzRes,          // printable area width, device pixels
    VertRes,          // printable area height
    PhysicalWidth,    // whole page width, device pixels
    PhysicalHeight,   // whole page height
    PhysicalOffsetX,  // left edge of the printable area on the page
    PhysicalOffsetY,  // top edge of the printable area on the page
};

// SetStretchBltMode.
enum class StretchMode {
    ColorOnColor,  // nearest source pixel
    Halftone,      // area average
};

// StartDoc (DOCINFO).
struct DocInfo {
    std::string name;                  // shown by the spooler
    std::optional<std::string> output; // a file that receives the document instead of the printer
};

// BITMAPINFOHEADER of a 24-bit uncompressed DIB. Rows are stored blue, green,
// red and padded to a multiple of 4 bytes. Only top-down bitmaps (negative
// height) are drawn.
struct BitmapInfo {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t planes = 1;
    uint16_t bit_count = 24;
    uint32_t compression = 0;  // BI_RGB
    uint32_t size_image = 0;   // bytes of the bits, or 0
};

// Row stride of a 24-bit DIB of the given width.
inline size_t dib_stride(int32_t width) { return ((static_cast<size_t>(width) * 24 + 31) / 32) * 4; }

struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
};

// A printer device context (CreateDC). Coordinates are device pixels with
// (0, 0) at the top left of the printable area; the page is in the
// orientation of the settings it was made with (landscape swaps the axes,
// resolutions and offsets). Drawing outside the printable area is clipped.
//
// One document at a time: start_doc, then start_page / draw / end_page for
// each page, then end_doc, which hands the document to the printer (or to the
// output file). abort_doc drops the document; nothing is printed. A context
// destroyed inside a document aborts it.
class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    virtual int32_t caps(Cap index) const = 0;
    virtual void set_stretch_mode(StretchMode mode) = 0;
    virtual Status start_doc(const DocInfo& doc) = 0;
    virtual Status start_page() = 0;
    // StretchDIBits with SRCCOPY: draws the source rectangle of the bitmap
    // scaled into the destination rectangle.
    virtual Status stretch_dib(const Rect& dst, const Rect& src, const uint8_t* bits, const BitmapInfo& info) = 0;
    virtual Status end_page() = 0;
    virtual Status end_doc() = 0;
    virtual Status abort_doc() = 0;
};

// ---------------------------------------------------------------- spooler

class Spooler {
public:
    virtual ~Spooler() = default;
    // EnumPrinters (local and connected, level 2) in the spooler's order.
    virtual Result<std::vector<PrinterEntry>> enumerate() = 0;
    // GetDefaultPrinter: the name, or nothing when there is no default.
    virtual std::optional<std::string> default_printer() = 0;
    // OpenPrinter.
    virtual Result<std::unique_ptr<Printer>> open_printer(const std::string& name) = 0;
    // CreateDC on the printer, with the given settings or (null) its defaults.
    virtual Result<std::unique_ptr<DeviceContext>> create_dc(const std::string& name, const DevMode* settings) = 0;
    // The address of the page where the operator changes a printer's own
    // settings, or of the printer list when the name is empty.
    virtual std::string preferences_url(const std::string& name) = 0;
};

// A spooler described by a JSON file, which logs every call and writes each
// printed page as PNG (tests; see platform/headless/file_print.cpp).
std::shared_ptr<Spooler> make_file_print_spooler(std::string config_path);

}  // namespace korvale::platform::print
