// Runs a test under another C locale (a decimal-comma one, say) and restores
// the one before when it goes.
#pragma once

#include <clocale>
#include <string>

namespace korvale::testing {

// The decimal-comma locale the test scripts make with localedef.
inline constexpr const char* kDecimalCommaLocale = "de_DE.UTF-8";

class ScopedLocale {
public:
    explicit ScopedLocale(const char* name) : before_(std::setlocale(LC_ALL, nullptr)) {
        ok_ = std::setlocale(LC_ALL, name) != nullptr;
    }
    ~ScopedLocale() { std::setlocale(LC_ALL, before_.c_str()); }
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

    // False when the locale is not installed (nothing changed then).
    bool ok() const { return ok_; }

private:
    std::string before_;
    bool ok_ = false;
};

}  // namespace korvale::testing
