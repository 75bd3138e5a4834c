#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// The first of `paths` that names the same existing file as one before it,
// with that earlier one, as indices; nothing when every file is named once.
std::optional<std::pair<std::size_t, std::size_t>> FindSameFileTwice(const std::vector<std::string>& paths);

}  // namespace latencylog
