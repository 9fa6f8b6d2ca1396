// Fixed identity of the application.
#pragma once

namespace korvale {

inline constexpr const char* kProductName = "Korvale";
inline constexpr const char* kVersion = "1.2.1";
// Names the per-user folders that hold the photo library; never change it.
inline constexpr const char* kIdentifier = "com.korvale.app";

}  // namespace korvale
