#pragma once
// Small text helpers that several layers share.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// The text without the white space (spaces, tabs, line ends) at both ends.
std::string_view Trim(std::string_view text);

enum class HexCase { LOWER, UPPER };
// Bytes as hexadecimal text, two digits a byte (digests, fingerprints).
std::string HexEncode(const unsigned char* data, size_t size, HexCase letters = HexCase::LOWER);

// Download URLs on content-delivery hosts: "cdn." or "dl." anywhere, case-sensitive.
bool IsCdnUrl(std::string_view url);

}  // namespace platform
