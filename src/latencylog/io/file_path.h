#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace latencylog {

// The directory holding `path`: "." for a bare file name.
std::string_view ParentDirectory(std::string_view path);

// The last element of `path`, after its last "/".
std::string_view FileNameOf(std::string_view path);

// `path` with the extension of its last element (from its last dot on; only "/"
// separates elements) replaced by `ext`, or with `ext` appended when it has none.
std::string replaceFileExt(std::string_view path, std::string_view ext);

// Whether `path` names the same existing file (device and inode, so links and
// other spellings count) as any of the existing `others`.
bool IsSameFileAsAny(const std::string& path, const std::vector<std::string>& others);

// The first of `paths` that names the same existing file as one before it,
// with that earlier one, as indices; nothing when every file is named once.
std::optional<std::pair<std::size_t, std::size_t>> FindSameFileTwice(const std::vector<std::string>& paths);

// What tells one file from another before it is written: its device and inode
// where it exists (so links and other spellings count), else the path it would
// be made at with its folders resolved.
using FileIdentity = std::variant<std::pair<uint64_t, uint64_t>, std::string>;
FileIdentity IdentityOf(const std::string& path);
// That of the regular file `fd` is open on; none for a terminal, pipe or device.
std::optional<FileIdentity> IdentityOfRegularFile(int fd);

// Whether `path` lies directly in `folder`, however either is spelt.
bool IsInFolder(const std::string& path, const std::string& folder);

}  // namespace latencylog
