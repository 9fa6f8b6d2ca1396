#include "photo_db/vips_support.hpp"

#include <vips/vector.h>

#include <mutex>

#include "common/fatal.hpp"

namespace korvale::photo_db::vips {
namespace {

void drop_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void ensure_started() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (vips_init("korvale") != 0) fatal("libvips failed to start: " + take_error());
        // Buffer loaders keep pointers into the caller's bytes: a cached operation
        // would outlive them.
        vips_cache_set_max(0);
        // No run-time compiled (orc) kernels: Debian 12's liborc crashed freeing them
        // while several threads resized at once; the plain kernels are as fast here.
        vips_vector_set_enabled(FALSE);
        // Decoder warnings (a damaged strip, an unknown chunk) are not ours to print.
        g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                              G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          drop_message, nullptr);
        // Only the loaders that decode_image names may run.
        vips_operation_block_set("VipsForeignLoad", TRUE);
        for (const char* name : {"VipsForeignLoadJpegBuffer", "VipsForeignLoadPngBuffer", "VipsForeignLoadNsgifBuffer",
                                 "VipsForeignLoadWebpBuffer", "VipsForeignLoadTiffBuffer", "VipsForeignLoadPpmSource",
                                 "VipsForeignLoadRadBuffer", "VipsForeignLoadHeifBuffer"})
            vips_operation_block_set(name, FALSE);
    });
}

std::string take_error(std::string_view fallback) {
    char* raw = vips_error_buffer_copy();
    std::string text;
    for (const char* p = raw; p && *p;) {
        const char* nl = p;
        while (*nl && *nl != '\n') ++nl;
        // The buffer is shared by every thread: drop repeats of the same complaint.
        const std::string_view part(p, static_cast<std::size_t>(nl - p));
        if (!part.empty() && text.find(part) == std::string::npos) {
            if (!text.empty()) text += "; ";
            text.append(part);
        }
        p = *nl ? nl + 1 : nl;
    }
    g_free(raw);
    return text.empty() ? std::string(fallback) : text;
}

}  // namespace korvale::photo_db::vips
