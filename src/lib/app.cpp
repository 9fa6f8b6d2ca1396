/*
 * Builds the run-time, taking the hardware's thread count when 0 is given, and shuts it down while
 * the services and states still exist.
 */
#include "lib/app.hpp"

#include <thread>

namespace korvale {

App::App(Services services, unsigned worker_threads)
    : services_(std::move(services)),
      runtime_(std::make_unique<Runtime>(worker_threads ? worker_threads : std::thread::hardware_concurrency())) {}

App::~App() { runtime_->shutdown(); }

}  // namespace korvale
