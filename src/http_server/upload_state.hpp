// What one running upload server shares with its requests: the event sink,
// the upload folder, the registry of received files and the access token.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"
#include "common/runtime.hpp"

namespace korvale::http_server {

// One received file.
struct UploadedFile {
    std::string id;
    std::string filename;
    std::string file_path;
    std::string upload_time;
};

// Every file one server has received, by id. Iteration order is unspecified.
class UploadedFilesRegistry {
public:
    // Inserts the record and writes the "Added file" line while holding the lock.
    void insert(const UploadedFile& file);
    std::vector<UploadedFile> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::string, UploadedFile> files_;
};

// Sends an event to the front end; failures are the sink's own business.
using EventSink = std::function<void(std::string_view event, const Json& payload)>;

struct UploadServerState {
    EventSink events;
    std::filesystem::path upload_dir;
    std::shared_ptr<UploadedFilesRegistry> uploaded_files;
    Runtime* runtime = nullptr;  // executor for connections, pool for file work
    std::string token;           // required by the upload and list routes
};

// Limits and timeouts of the HTTP side (tests shorten the timeouts).
struct ServerOptions {
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(60);    // between requests
    std::chrono::steady_clock::duration header_timeout = std::chrono::seconds(30);  // one request's header
    std::chrono::steady_clock::duration read_timeout = std::chrono::seconds(60);    // no body bytes for this long
    std::chrono::steady_clock::duration write_timeout = std::chrono::seconds(60);   // one answer
    std::chrono::steady_clock::duration linger_timeout = std::chrono::seconds(3);   // discarding input before a close
    uint32_t max_header_bytes = 16 * 1024;
};

constexpr uint64_t UPLOAD_BODY_LIMIT_BYTES = 67'108'864;
constexpr uint64_t UPLOAD_MAX_FILE_BYTES = 62'914'560;
constexpr int UPLOAD_LISTEN_BACKLOG = 128;

// JSON of the records, fields in declared order (list answers).
Json uploaded_files_json(const std::vector<UploadedFile>& files);

}  // namespace korvale::http_server

template <>
struct korvale::record::Traits<korvale::http_server::UploadedFile> {
    using F = korvale::http_server::UploadedFile;
    static constexpr const char* name = "UploadedFile";
    static constexpr auto fields = std::make_tuple(field("id", &F::id), field("filename", &F::filename),
                                                   field("file_path", &F::file_path),
                                                   field("upload_time", &F::upload_time));
};
