// One command call as the shell hands it over, and its reply channel.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvale {

class Responder {
public:
    virtual ~Responder() = default;
    // Each call is answered once; later answers are ignored.
    void resolve(const Json& value) {
        if (!answered_.exchange(true)) send(true, json::dump(value));
    }
    void reject(const std::string& error) {
        if (!answered_.exchange(true)) send(false, json::dump(Json(error)));
    }
    bool answered() const { return answered_.load(); }

protected:
    // json_text is the value (ok) or the JSON string of the error text.
    virtual void send(bool ok, std::string json_text) = 0;

private:
    std::atomic<bool> answered_{false};
};

struct Invocation {
    std::string cmd;
    Json args = Json::object();  // the call's arguments by key
    bool bytes_payload = false;  // the call carried raw bytes instead of an object
    std::string webview;         // label of the calling web view's window
    std::shared_ptr<Responder> responder;
};

// A command's answer: its JSON value or its error text.
using Answer = Result<Json>;

}  // namespace korvale
