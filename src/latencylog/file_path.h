#pragma once

#include <string>
#include <string_view>

namespace latencylog {

// The directory holding `path`: "." for a bare file name.
std::string_view ParentDirectory(std::string_view path);

// `path` with the extension of its last element (from its last dot on; only "/"
// separates elements) replaced by `ext`, or with `ext` appended when it has none.
std::string replaceFileExt(std::string_view path, std::string_view ext);

}  // namespace latencylog
