// A colour transform from sRGB to a printer's ICC profile (Little CMS).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"

namespace korvale::printing {

class IccTransform {
public:
    // The transform from sRGB to the profile at `path`, 8-bit RGB in and out,
    // perceptual intent. Fails with the texts the print job logs.
    static Result<IccTransform> open(const std::string& path);

    // Converts packed 8-bit RGB pixels in place. Safe to call from several
    // threads at once on different pixels: Little CMS keeps no per-call state
    // in a transform.
    void apply(uint8_t* rgb, size_t pixels) const;

private:
    struct Deleter {
        void operator()(void* t) const;
    };
    std::unique_ptr<void, Deleter> transform_;
};

}  // namespace korvale::printing
