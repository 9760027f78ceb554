/*
 * Serves the app's own URI scheme from the files that AppContext can read. Registration gives
 * WebKit the callback together with the context's address, so the context must outlive the web
 * context. Each request then turns its path into a key, reads that file and finishes with either a
 * not-found error or a 200 response typed by the key's suffix.
 */
#include "local_scheme.hpp"

#include "gobj.hpp"

#include "core/settings.hpp"

#include <string>

namespace vesk::shell {

const char* content_type_for(std::string_view key) {
    auto ends = [&](std::string_view s) {
        // The size test comes first because a key shorter than the suffix would wrap the offset
        // and make substr throw. Case counts: "/a.PNG" matches nothing and gets
        // application/octet-stream.
        return key.size() >= s.size() && key.substr(key.size() - s.size()) == s;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".js")) return "text/javascript; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    return "application/octet-stream";
}

namespace {

void request_cb(WebKitURISchemeRequest* request, gpointer data) {
    const auto* context = static_cast<const AppContext*>(data);
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    auto bytes = context->read_file(path);
    if (!bytes) {
        GError* error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    gsize size = bytes->size();
    // The stream may be read after this callback returns, so the contents move to the heap. The
    // GBytes points into that string without copying and deletes it with its last reference.
    auto* heap = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(
        heap->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
    auto stream = adopt(g_memory_input_stream_new_from_bytes(gbytes));
    // The stream holds its own reference, so the data outlives this one.
    g_bytes_unref(gbytes);
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    webkit_uri_scheme_response_set_content_type(response.get(), content_type_for(path));
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_local_scheme(WebKitWebContext* web_context, const AppContext& context) {
    std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), request_cb,
                                           const_cast<AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace vesk::shell
