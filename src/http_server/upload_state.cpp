/*
 * Keeps the received files in a map behind one mutex, hands out copies of them, and turns such a
 * copy into JSON without needing the lock.
 */
#include "http_server/upload_state.hpp"

#include "common/log.hpp"

namespace korvale::http_server {

void UploadedFilesRegistry::insert(const UploadedFile& file) {
    std::lock_guard lock(mutex_);
    // A record whose id is already present replaces the old one.
    files_.insert_or_assign(file.id, file);
    log::out("Added file " + file.id + " to uploaded files registry");
}

std::vector<UploadedFile> UploadedFilesRegistry::snapshot() const {
    std::lock_guard lock(mutex_);
    std::vector<UploadedFile> out;
    out.reserve(files_.size());
    for (const auto& [id, f] : files_) out.push_back(f);
    return out;
}

Json uploaded_files_json(const std::vector<UploadedFile>& files) { return record::encode(files); }

}  // namespace korvale::http_server
