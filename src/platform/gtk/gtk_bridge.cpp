// The native side of the page bridge: one script message handler per web
// view, JSON text both ways, answers on the main thread only.
#include <cstring>

#include "common/base64.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "platform/gtk/bridge_js.hpp"
#include "platform/gtk/gtk_internal.hpp"

namespace korvale::platform::gtk {
namespace {

std::string refusal(std::string_view cmd) { return "Command " + std::string(cmd) + " not allowed by ACL"; }

// Answers one message. Holds the reply and its script context; both are
// released on the main thread, and nothing is sent to a web view that is gone.
class PendingReply {
public:
    PendingReply(std::weak_ptr<GtkWindowImpl> window, WebKitScriptMessageReply* reply, JSCContext* context)
        : window_(std::move(window)), reply_(webkit_script_message_reply_ref(reply)),
          context_(GObjectPtr<JSCContext>::ref(context)) {}
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
    ~PendingReply() {
        if (reply_) webkit_script_message_reply_unref(reply_);
    }

    // Main thread.
    void send(bool ok, const std::string& json_text) {
        if (!reply_) return;
        auto w = window_.lock();
        if (w && w->alive()) {
            std::string envelope;
            envelope.reserve(json_text.size() + 8);
            envelope += ok ? "{\"ok\":" : "{\"err\":";
            envelope += json_text;
            envelope += '}';
            JSCValue* value = jsc_value_new_string(context_.get(), envelope.c_str());
            webkit_script_message_reply_return_value(reply_, value);
            g_object_unref(value);
        }
        webkit_script_message_reply_unref(std::exchange(reply_, nullptr));
        context_.reset();
    }

private:
    std::weak_ptr<GtkWindowImpl> window_;
    WebKitScriptMessageReply* reply_;
    GObjectPtr<JSCContext> context_;
};

// A reply function usable from any thread; the answer is sent on the main
// thread, and the handle is dropped there too if nobody answers.
std::function<void(bool, std::string)> make_reply(GtkShellImpl* shell, std::shared_ptr<GtkWindowImpl> window,
                                                  WebKitScriptMessageReply* reply, JSCContext* context) {
    struct Holder {
        GtkShellImpl* shell = nullptr;
        std::unique_ptr<PendingReply> pending;
        ~Holder() {
            if (!pending) return;
            if (shell->is_event_loop_thread()) return;  // pending's destructor runs here, on the main thread
            auto* raw = pending.release();
            shell->post([raw] { delete raw; });
        }
    };
    auto holder = std::make_shared<Holder>();
    holder->shell = shell;
    holder->pending = std::make_unique<PendingReply>(window, reply, context);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [holder, answered](bool ok, std::string text) {
        if (answered->exchange(true)) return;
        if (holder->shell->is_event_loop_thread()) {
            holder->pending->send(ok, text);
            return;
        }
        holder->shell->post([holder, ok, text = std::move(text)] { holder->pending->send(ok, text); });
    };
}

std::string error_json(const std::string& text) { return json::dump(Json(text)); }

// A message's flag: true only as JSON true (any other value must not throw here).
bool flag(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_boolean() && it->get<bool>();
}

// The bytes of an answer that is one JSON string of base64, as commands answer file contents.
// Base64 has no character JSON escapes, so the text between the quotes is the base64 itself.
std::optional<std::string> answered_bytes(std::string_view json_text) {
    if (json_text.size() < 2 || json_text.front() != '"' || json_text.back() != '"') return std::nullopt;
    return base64::decode(json_text.substr(1, json_text.size() - 2));
}

constexpr size_t kMaxTransfers = 2;

using Kept = std::deque<std::pair<std::string, std::string>>;

// Keeps the bytes under a new random token (32 hex digits); the oldest go past two.
std::string keep(Kept& kept, std::string bytes) {
    unsigned char random[16];
    fill_random(random, sizeof random);
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : random) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    if (kept.size() >= kMaxTransfers) kept.pop_front();
    kept.emplace_back(token, std::move(bytes));
    return token;
}

std::optional<std::string> take(Kept& kept, std::string_view token) {
    for (auto it = kept.begin(); it != kept.end(); ++it) {
        if (it->first != token) continue;
        std::string bytes = std::move(it->second);
        kept.erase(it);
        return bytes;
    }
    return std::nullopt;
}

}  // namespace

// Absolute on the app's origin: a <base> of the page does not send the token elsewhere.
std::string GtkWindowImpl::add_transfer(std::string bytes) {
    return std::string(kAppOrigin) + std::string(kTransferPath) + keep(transfers_, std::move(bytes));
}

std::optional<std::string> GtkWindowImpl::take_transfer(std::string_view token) { return take(transfers_, token); }

std::optional<size_t> GtkWindowImpl::transfer_size(std::string_view token) const {
    for (const auto& [kept_token, bytes] : transfers_)
        if (kept_token == token) return bytes.size();
    return std::nullopt;
}

std::string GtkWindowImpl::add_upload(std::string bytes) { return keep(uploads_, std::move(bytes)); }

std::optional<std::string> GtkWindowImpl::take_upload(std::string_view token) { return take(uploads_, token); }

size_t GtkWindowImpl::kept_upload_bytes() const {
    size_t total = 0;
    for (const auto& upload : uploads_) total += upload.second.size();
    return total;
}

std::string js_string(std::string_view text) {
    // JSON string syntax is valid JavaScript; escape the two line separators
    // that older engines do not accept inside string literals.
    std::string out = json::dump(Json(std::string(text)));
    std::string safe;
    safe.reserve(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 3, "\xE2\x80\xA8") == 0) {
            safe += "\\u2028";
            i += 2;
        } else if (out.compare(i, 3, "\xE2\x80\xA9") == 0) {
            safe += "\\u2029";
            i += 2;
        } else {
            safe += out[i];
        }
    }
    return safe;
}

std::string bridge_script(const std::string& key, const std::string& label) {
    std::string script = kBridgeScript;
    auto replace = [&script](std::string_view token, const std::string& value) {
        for (size_t at = script.find(token); at != std::string::npos; at = script.find(token, at + value.size()))
            script.replace(at, token.size(), value);
    };
    replace("__KORVALE_KEY__", js_string(key));
    replace("__KORVALE_LABEL__", js_string(label));
    return script;
}

void GtkWindowImpl::handle_message(JSCValue* value, WebKitScriptMessageReply* raw_reply) {
    auto reply = make_reply(shell_, shared_from_this(), raw_reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
        reply(false, error_json("invalid message"));
        return;
    }
    GCharPtr text(jsc_value_to_string(value));
    auto parsed = json::parse(text ? std::string_view(text.get()) : std::string_view());
    text.reset();
    if (!parsed || !parsed->is_object()) {
        reply(false, error_json("invalid message"));
        return;
    }
    Json& message = *parsed;
    const bool is_op = message.contains("op") && message["op"].is_string();
    std::string cmd = message.contains("cmd") && message["cmd"].is_string() ? message["cmd"].get<std::string>() : "";
    const std::string name = is_op ? message["op"].get<std::string>() : cmd;

    // Bytes posted for this message go with it whatever its fate: a refused call drops them.
    std::optional<std::string> uploaded;
    if (auto u = message.find("upload"); u != message.end() && u->is_object())
        if (auto t = u->find("token"); t != u->end() && t->is_string()) uploaded = take_upload(t->get<std::string>());

    // Application calls come only from a top-level page of the app's origin in
    // this web view, which alone knows the key.
    const bool key_ok = message.contains("key") && message["key"].is_string() &&
                        message["key"].get_ref<const std::string&>() == shell_->invoke_key();
    const std::string url = page_url();
    const bool local = is_app_origin(url);
    if (!key_ok || !local) {
        reply(false, error_json(refusal(name)));
        return;
    }

    if (is_op) {
        if (name == "start_drag") {
            start_drag();
        } else if (name == "toggle_maximize") {
            if (gtk_window_is_maximized(gtk_window()))
                gtk_window_unmaximize(gtk_window());
            else if (spec_.resizable && spec_.maximizable)
                gtk_window_maximize(gtk_window());
        } else {
            reply(false, error_json("unknown operation " + name));
            return;
        }
        reply(true, "null");
        return;
    }

    if (const auto& admit = shell_->options().admit) {
        Caller caller{cmd, spec_.label, spec_.label, local, url};
        if (auto refused = admit(caller)) {
            reply(false, error_json(*refused));
            return;
        }
    }

    Json args = Json::object();
    bool bytes = flag(message, "bytes");
    // Bytes this page posted earlier fill one argument, as the base64 text the command takes.
    std::optional<std::pair<std::string, std::string>> upload;  // argument, token
    if (!bytes && message.contains("upload")) {
        const Json& u = message["upload"];
        if (!u.is_object() || !u.contains("arg") || !u["arg"].is_string() || !u.contains("token") ||
            !u["token"].is_string()) {
            reply(false, error_json("command " + cmd + " expected an upload of {arg, token}"));
            return;
        }
        upload.emplace(u["arg"].get<std::string>(), u["token"].get<std::string>());
    }
    // The answer's bytes are fetched by the page from a one-time address instead of
    // crossing here as base64 text.
    const bool transfer = !bytes && flag(message, "transfer");
    if (!bytes && message.contains("args")) {
        if (!message["args"].is_object()) {
            reply(false, error_json("command " + cmd + " expected an object of arguments"));
            return;
        }
        args = std::move(message["args"]);
    }
    message = Json();  // drop the rest of a large message early
    if (upload) {
        if (!uploaded) {
            reply(false, error_json("Command " + cmd + " upload not found"));
            return;
        }
        args[upload->first] = base64::encode(*uploaded);
        uploaded.reset();
    }

    if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten" || cmd == "plugin:window|is_maximized") {
        answer_shell_plugin(cmd, args, reply);
        return;
    }
    const auto& invoke = shell_->options().invoke;
    if (!invoke) {
        reply(false, error_json("Command " + cmd + " not found"));
        return;
    }
    if (transfer) {
        auto answer = std::move(reply);
        reply = [shell = shell_, self = weak_from_this(), document = document_, cmd, answer](bool ok, std::string text) {
            if (!ok) return answer(false, std::move(text));
            auto decoded = answered_bytes(text);
            text = std::string();
            if (!decoded) return answer(false, error_json("Command " + cmd + " answered no bytes"));
            auto bytes = std::make_shared<std::string>(std::move(*decoded));
            shell->post([self, document, answer, bytes] {
                auto w = self.lock();
                // Nothing is kept for a page that has gone meanwhile.
                if (!w || !w->alive() || w->document() != document) return;
                // The first bytes too, so that the page can tell the kind without fetching.
                Json head = Json::array();
                for (size_t i = 0; i < std::min<size_t>(bytes->size(), 16); ++i)
                    head.push_back(static_cast<unsigned char>((*bytes)[i]));
                answer(true, json::dump(Json{{"url", w->add_transfer(std::move(*bytes))}, {"head", std::move(head)}}));
            });
        };
    }
    IpcRequest request;
    request.cmd = std::move(cmd);
    request.args = std::move(args);
    request.bytes_payload = bytes;
    request.window = spec_.label;
    request.reply = std::move(reply);
    invoke(std::move(request));
}

void GtkWindowImpl::answer_shell_plugin(const std::string& cmd, const Json& args,
                                        const std::function<void(bool, std::string)>& reply) {
    auto missing = [&](const char* key) { reply(false, error_json("command " + cmd + " missing required key " + key)); };
    auto invalid = [&](const char* key, const char* expected) {
        reply(false, error_json("invalid args `" + std::string(key) + "` for command `" + cmd +
                                "`: invalid type: " + json::describe(args[key]) + ", expected " + expected));
    };
    if (cmd == "plugin:event|listen") {
        if (!args.contains("event")) return missing("event");
        if (!args["event"].is_string()) return invalid("event", "a string");
        const uint64_t id = next_listener_++;
        listeners_[args["event"].get<std::string>()].insert(id);
        reply(true, std::to_string(id));
    } else if (cmd == "plugin:event|unlisten") {
        if (!args.contains("event")) return missing("event");
        if (!args["event"].is_string()) return invalid("event", "a string");
        if (!args.contains("eventId")) return missing("eventId");
        if (!args["eventId"].is_number_unsigned()) return invalid("eventId", "u32");
        auto it = listeners_.find(args["event"].get<std::string>());
        if (it != listeners_.end()) {
            it->second.erase(args["eventId"].get<uint64_t>());
            if (it->second.empty()) listeners_.erase(it);
        }
        reply(true, "null");
    } else {  // plugin:window|is_maximized
        if (!args.contains("label")) return missing("label");
        if (!args["label"].is_string()) return invalid("label", "a string");
        auto w = shell_->find(args["label"].get<std::string>());
        if (!w || !w->alive()) return reply(false, error_json("window not found"));
        reply(true, gtk_window_is_maximized(w->gtk_window()) ? "true" : "false");
    }
}

bool GtkWindowImpl::listens_to(const std::string& event) const { return listeners_.count(event) != 0; }

void GtkWindowImpl::deliver_event(const std::string& event, const std::string& payload_json) {
    std::string script = "window.__KORVALE_INTERNALS__&&window.__KORVALE_INTERNALS__.emit(" + js_string(event) + "," +
                         payload_json + ");";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkWindowImpl::emit_own(const char* event, const Json& payload) {
    if (listens_to(event)) deliver_event(event, json::dump(payload));
}

}  // namespace korvale::platform::gtk
