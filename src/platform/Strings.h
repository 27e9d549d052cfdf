#pragma once
// Small text helpers that several layers share.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Longest file or folder name made from outside text (well under NAME_MAX of 255, so a
// suffix such as ".xml" still fits).
inline constexpr size_t MAX_PATH_COMPONENT_BYTES = 120;

// The text without the white space (spaces, tabs, line ends) at both ends.
std::string_view Trim(std::string_view text);

enum class HexCase { LOWER, UPPER };
// Bytes as hexadecimal text, two digits a byte (digests, fingerprints).
std::string HexEncode(const unsigned char* data, size_t size, HexCase letters = HexCase::LOWER);

// Download URLs on content-delivery hosts: "cdn." or "dl." anywhere, case-sensitive.
bool IsCdnUrl(std::string_view url);

// "%XX" escapes (two hexadecimal digits) decoded; a "%" not followed by two is kept.
std::string PercentDecoded(std::string_view text);

// The text with every byte that does not belong to a well-formed UTF-8 sequence
// (stray continuation bytes, cut sequences, overlong forms, surrogates, values past
// U+10FFFF) replaced by U+FFFD; replaced tells whether any was.
std::string ValidUtf8(std::string_view text, bool* replaced = nullptr);

// Text from outside (a server's reply, a layout) made fit to be exactly one file or
// folder name: separators ("/", "\\"), quotes and control characters become "_", a
// name of dots only (".", "..") becomes "_", and the result is cut to at most maxBytes
// without splitting a UTF-8 character. Empty text stays empty.
std::string SafePathComponent(std::string_view text, size_t maxBytes = MAX_PATH_COMPONENT_BYTES);

}  // namespace platform
