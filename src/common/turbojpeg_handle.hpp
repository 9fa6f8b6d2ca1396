// Owners of TurboJPEG handles and the buffers it allocates, for the modules
// that link TurboJPEG.
#pragma once

#include <turbojpeg.h>

#include "common/handle.hpp"

namespace korvale {

using TjHandle = Handle<void, tjDestroy>;          // tjInitCompress(), tjInitDecompress()
using TjBuffer = Handle<unsigned char, tjFree>;    // buffers TurboJPEG allocates

}  // namespace korvale
