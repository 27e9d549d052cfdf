#pragma once
// Numbers in the wizard's texts: the decimal separator each language writes and
// the filler for the language files' one-number templates (the progress label
// "%0.f%%", the free space "%.1fGB").
#include <cstdint>
#include <string>
#include <string_view>

// ',' for the languages that write a decimal comma, '.' for the others and for
// an index outside the language table.
char DecimalSeparatorOf(int languageIndex);

// The template with every "%f"-style conversion (flags, width and precision
// allowed) replaced by `value`, written with `decimalSeparator`, and "%%" by "%".
// The template comes from the skin archive, so any other conversion is kept as
// literal text instead of being handed to printf with an argument it lacks, and
// widths and precisions are bounded.
std::string FormatNumberTemplate(std::string_view pattern, double value, char decimalSeparator = '.');

// "850 KB", "12.3 MB", "1.25 GB" (binary units), with the language's decimal separator.
std::string FormatByteSize(int64_t bytes, char decimalSeparator);
