// Owners of GLib handles: every reference taken is dropped on every path.
#pragma once

#include <glib-object.h>

#include <utility>

#include "common/handle.hpp"

namespace korvale::platform::gtk {

// Holds one GObject reference and drops it exactly once unless release hands it back. The pointer
// constructor takes over a reference the caller owns, while ref and copying add a new one, so a
// borrowed pointer must go through ref. Moving leaves the source null.
template <class T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    // Adopts one reference.
    explicit GObjectPtr(T* p) : p_(p) {}
    // Takes a new reference.
    static GObjectPtr ref(T* p) {
        if (p) g_object_ref(p);
        return GObjectPtr(p);
    }
    ~GObjectPtr() { reset(); }
    GObjectPtr(const GObjectPtr& o) : p_(o.p_) {
        if (p_) g_object_ref(p_);
    }
    GObjectPtr& operator=(const GObjectPtr& o) {
        // The temporary takes its reference before the move assignment drops the old one.
        if (this != &o) *this = ref(o.p_);
        return *this;
    }
    GObjectPtr(GObjectPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& o) noexcept {
        if (this != &o) {
            reset();
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T* release() { return std::exchange(p_, nullptr); }
    void reset() {
        // The member is cleared before the unref, so code run by the object's disposal finds null
        // here.
        if (auto* p = std::exchange(p_, nullptr)) g_object_unref(p);
    }

private:
    T* p_ = nullptr;
};

using GCharPtr = Handle<char, g_free>;
using GErrorPtr = Handle<GError, g_error_free>;

}  // namespace korvale::platform::gtk
