// Strict base64: decoding never over-reads, and whatever decodes re-encodes to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = korvale::base64::decode(text)) {
        if (korvale::base64::encode(*decoded) != text) std::abort();
    }
    const std::string encoded = korvale::base64::encode(text);
    auto back = korvale::base64::decode(encoded);
    if (!back || *back != text) std::abort();
    return 0;
}
