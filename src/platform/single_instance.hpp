// One running instance per user: a lock file and a Unix socket in a private
// folder. A later start hands its working directory and arguments to the
// running instance and ends.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace korvale::platform {

struct SecondStart {
    std::string cwd;
    std::vector<std::string> args;
};

struct InstanceLimits {
    size_t max_message_bytes = 1 << 20;
    std::chrono::milliseconds read_timeout{2000};
    // How long a later start keeps trying to reach an instance that holds the lock.
    std::chrono::milliseconds connect_wait{2000};
};

class InstanceGuard;

struct InstanceCheck {
    // Set for the running instance: holds the lock and answers later starts
    // until destroyed.
    std::unique_ptr<InstanceGuard> guard;
    // True when another instance runs and has been handed this start.
    bool forwarded = false;
};

// Checks for a running instance named `name` in `dir`. The first instance gets
// a guard whose listener calls on_second_start (on the guard's own thread)
// once for each later start, only for peers of this user. A later start
// sends only to a listener of this user; a lock file of another user counts
// as no instance and is replaced. When the lock is held but its owner cannot
// be reached, or the socket's listener is another user, the answer has
// neither guard nor forwarded set and start-up goes on unguarded.
Result<InstanceCheck> check_single_instance(const std::filesystem::path& dir, const std::string& name,
                                            const SecondStart& self,
                                            std::function<void(SecondStart)> on_second_start,
                                            InstanceLimits limits = {});

class InstanceGuard {
public:
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

private:
    friend Result<InstanceCheck> check_single_instance(const std::filesystem::path&, const std::string&,
                                                       const SecondStart&, std::function<void(SecondStart)>,
                                                       InstanceLimits);
    struct Impl;
    explicit InstanceGuard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvale::platform
