// How an address of the window's own scheme maps onto the page's embedded
// files (page/assets.h). Pure lookups, no GTK; callable from any thread.
#pragma once

#include <string_view>

#include "page/assets.h"

namespace ks {

// The scheme and host the page is served from: kestrune://app/index.html.
inline constexpr std::string_view kScheme = "kestrune";
inline constexpr std::string_view kOrigin = "kestrune://app";
inline constexpr std::string_view kStartURL = "kestrune://app/index.html";

// The embedded file an address of the app's origin names, or null (see
// findPageFile); any other origin names nothing.
const EmbeddedFile* findAsset(std::string_view uri);

}  // namespace ks
