// Owner of a C handle: `Release` frees it on every path, as a unique_ptr
// does with its deleter (move-only; get, release, reset, explicit bool).
//
//     Handle<ipp_t, ippDelete> answer(cupsDoRequest(...));
//     Handle<char, g_free> text(g_strdup(...));
#pragma once

#include <memory>

namespace korvale {

template <auto Release>
struct ReleaseWith {
    template <class T>
    void operator()(T* p) const {
        Release(p);
    }
};

template <class T, auto Release>
using Handle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace korvale
