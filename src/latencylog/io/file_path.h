#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace latencylog {

// The directory holding `path`: "." for a bare file name.
std::string_view ParentDirectory(std::string_view path);

// `path` with the extension of its last element (from its last dot on; only "/"
// separates elements) replaced by `ext`, or with `ext` appended when it has none.
std::string replaceFileExt(std::string_view path, std::string_view ext);

// Whether `path` names the same existing file (device and inode, so links and
// other spellings count) as any of the existing `others`.
bool IsSameFileAsAny(const std::string& path, const std::vector<std::string>& others);

}  // namespace latencylog
