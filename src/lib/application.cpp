#include "lib/application.hpp"

#include "common/log.hpp"

namespace korvale {

int start_application(int, char**) {
    log::err("korvale: the windowed shell is not part of this build yet");
    return 1;
}

}  // namespace korvale
