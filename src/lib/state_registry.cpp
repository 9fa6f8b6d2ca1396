/*
 * Supplies the readable type names and the fatal stop that StateRegistry uses when a type is
 * registered twice at assembly.
 */
#include "lib/state_registry.hpp"

#include <cxxabi.h>

#include <cstdlib>

#include "common/fatal.hpp"

namespace korvale {

std::string demangled_type_name(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && name) ? name : type.name();
    // __cxa_demangle allocates with malloc, so the name is freed here; free accepts the null left
    // by a failure.
    std::free(name);
    return out;
}

void StateRegistry::fatal_duplicate(const std::string& type_name) {
    fatal("state for type '" + type_name + "' is already being managed");
}

}  // namespace korvale
