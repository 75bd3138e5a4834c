#pragma once

#include <string>
#include <string_view>

// `bytes` as one gzip member, as `gzip -c` writes it.
std::string Gzip(std::string_view bytes);

// `bytes` as one zstd frame, as `zstd -c` writes it.
std::string Zstd(std::string_view bytes);
