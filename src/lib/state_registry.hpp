// Managed state: one value per exact type, living until the process ends.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace korvale {

std::string demangled_type_name(const std::type_info& type);

class StateRegistry {
public:
    // At assembly: a second registration of the same type is a fatal error.
    template <class T>
    void manage_at_assembly(std::shared_ptr<T> value) {
        if (!manage(std::move(value)))
            fatal_duplicate(demangled_type_name(typeid(T)));
    }

    // While running: answers whether the value was registered; when the type is
    // already registered the new value is dropped and the first one stays.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        return states_.emplace(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value))).second;
    }

    template <class T>
    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    [[noreturn]] static void fatal_duplicate(const std::string& type_name);
    mutable std::mutex mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace korvale
