// The shell's own local origin: serves the stored front-end files, decompressed on request.
#pragma once

#include "core/context.hpp"

#include <webkit2/webkit2.h>

namespace vesk::shell {

void register_local_scheme(WebKitWebContext* web_context, const AppContext& context);

// The MIME type sent for a stored file's key.
const char* content_type_for(std::string_view key);

} // namespace vesk::shell
